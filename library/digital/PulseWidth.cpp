// Pulse-width measurement: one monitor thread per device, started, read and stopped by
// the application.
//
// The record's CtrMonitorThread pointer is what the rest of the library sees; ownership
// sits in a shared table beside it, so that a measurement read that overlaps a stop or a
// restart on the same device keeps the monitor it found alive until it is done with it.
// The table's lock covers only taking or swapping a pointer, never a wait.
#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "digital/CounterAddress.h"
#include "digital/CtrMonitorThread.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

class MonitorTable {
 public:
  // Stops whatever still runs when the library goes away.
  ~MonitorTable() { StopAll(); }

  std::shared_ptr<TCtrMonitorThread> Get(std::uint32_t slot) {
    std::lock_guard lock(m_);
    return monitors_[slot];
  }
  // Installs `next` (null to remove) and hands back the monitor it replaces.
  std::shared_ptr<TCtrMonitorThread> Swap(std::uint32_t slot, std::shared_ptr<TCtrMonitorThread> next) {
    std::lock_guard lock(m_);
    DeviceTable[slot].CtrMonitorThread = next.get();
    std::swap(monitors_[slot], next);
    return next;
  }
  void StopAll() {
    std::array<std::shared_ptr<TCtrMonitorThread>, kSlotCount> all;
    {
      std::lock_guard lock(m_);
      all.swap(monitors_);
    }
    for (auto& m : all)
      if (m) m->TerminateAndWait();
  }

 private:
  std::mutex m_;
  std::array<std::shared_ptr<TCtrMonitorThread>, kSlotCount> monitors_;
};

MonitorTable& Monitors() {
  // Made on first use, after the device table, so it is also gone before it.
  static MonitorTable table;
  return table;
}

// Takes the device's monitor out and ends it; false when there was none.
bool StopMonitor(std::uint32_t slot) {
  std::shared_ptr<TCtrMonitorThread> m = Monitors().Swap(slot, nullptr);
  if (!m) return false;
  // Ends with the current pass; a reader still holding it frees it when done.
  m->TerminateAndWait();
  return true;
}

}  // namespace

void StopPulseWidthMonitors() { Monitors().StopAll(); }

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_StartMeasuringPulseWidth(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
    StopMonitor(DeviceIndex);
    try {
      auto m = std::make_shared<TCtrMonitorThread>();
      m->DI = DeviceIndex;
      m->MeasuredPulseWidth.assign(3 * static_cast<std::size_t>(DeviceTable[DeviceIndex].Counters), 0);
      // Another thread may have started one meanwhile: it is replaced, and ended here.
      if (auto raced = Monitors().Swap(DeviceIndex, m)) raced->TerminateAndWait();
      m->Start();
    } catch (...) {
      StopMonitor(DeviceIndex);
      return ERROR_INTERNAL_ERROR;
    }
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_StopMeasuringPulseWidth(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) {
      // A device that has gone leaves its monitor polling a slot that answers every call
      // with "removed", this one included: the stop still ends it, or nothing ever would
      // and it would poll whichever device the slot holds next.
      if (r == ERROR_DEVICE_REMOVED && DeviceIndex < kSlotCount) StopMonitor(DeviceIndex);
      return r;
    }
    return StopMonitor(DeviceIndex) ? 0 : ERROR_FILE_NOT_FOUND;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_GetPulseWidthMeasurement(std::uint32_t DeviceIndex,
                                                                     std::uint32_t BlockIndex,
                                                                     std::uint32_t CounterIndex,
                                                                     std::uint16_t* pReadValue) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
    CounterAddress a;
    if (std::uint32_t r = ResolveCounter(DeviceTable[DeviceIndex], BlockIndex, CounterIndex, a)) return r;
    const std::shared_ptr<TCtrMonitorThread> m = Monitors().Get(DeviceIndex);
    if (!m) return ERROR_FILE_NOT_FOUND;
    if (!CallerMemory::WriteValue(pReadValue, std::uint16_t{0})) return ERROR_NOACCESS;
    std::uint16_t value = 0;
    {
      std::lock_guard lock(m->hListMutex);
      // The monitor sized its list when it started; the device's counters cannot have grown since.
      if (a.Flat() < m->MeasuredPulseWidth.size()) value = std::exchange(m->MeasuredPulseWidth[a.Flat()], 0);
    }
    if (value == 0) return ERROR_NO_DATA_DETECTED;
    if (!CallerMemory::WriteValue(pReadValue, value)) return ERROR_NOACCESS;
    return 0;
  });
}

}  // namespace kavrix
