// One simulated device: the requests every device of the family answers (descriptors,
// name, firmware probe, plug-and-play record, EEPROM), the faults a test can arm, and
// the models of its product ID.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/Model.h"
#include "sim/TransferLog.h"
#include "sim/Types.h"

namespace kavrix::sim {

class Device {
 public:
  static constexpr std::size_t kEepromSize = 0x2000;
  static constexpr std::uint16_t kSerialAddress = 0x1DF8;

  Device(int simId, DeviceSpec desc, TransferLog& log);
  ~Device();

  int SimId() const { return simId_; }
  const DeviceSpec& Spec() const { return spec_; }
  std::uint16_t Pid() const { return pid_; }
  Driver AttachedDriver() const { return spec_.driver; }

  // The device descriptor, as GET_DESCRIPTOR answers it (a host's cached copy: reading it
  // is no transfer).
  Bytes DeviceDescriptor() const;
  // The endpoints of interface 0, alternate setting 0, in descriptor order; all bulk.
  struct Endpoint {
    std::uint8_t address;
    std::uint16_t maxPacketSize;
  };
  std::vector<Endpoint> Endpoints() const;

  // The host's entry points. `buffer` is the data stage: OUT data, or room for the
  // IN answer (setup.length bytes). `owner` names the host's handle the transfer was made
  // on, so that the host can cancel that handle's requests (0: none in particular).
  Outcome Control(const Setup& setup, std::uint8_t* buffer, std::uint64_t owner = 0);
  Outcome Bulk(std::uint8_t pipe, std::span<std::uint8_t> buffer, bool out, std::uint64_t owner = 0);

  // The host aborts a pipe (0x00: the control pipe), or cancels the requests made on one
  // of its handles: the transfers held back there at this moment (an armed hang or
  // delay) end with ERROR_OPERATION_ABORTED, as aborted transfers do. Later transfers are
  // not touched. False when there was nothing to end.
  bool AbortPipe(std::uint8_t pipe);
  bool CancelOwner(std::uint64_t owner);

  // Pulses the external trigger input `edges` times.
  void Trigger(std::uint32_t edges);
  // Arms a fault (see kavrix_sim_fail); throws std::invalid_argument on bad JSON.
  void ArmFault(const Json& fault);
  Json State() const;

  bool Plugged() const { return plugged_; }
  void MarkUnplugged();

  // For models.
  std::mutex& Lock() const { return m_; }
  std::condition_variable& Changed() { return changed_; }
  std::uint8_t* Eeprom() { return eeprom_.data(); }
  const std::uint8_t* Eeprom() const { return eeprom_.data(); }
  TransferLog& Log() { return log_; }
  template <typename T>
  T* Find() const {
    for (auto& m : models_)
      if (auto* p = dynamic_cast<T*>(m.get())) return p;
    return nullptr;
  }
  void SetPid(std::uint16_t pid) { pid_ = pid; }
  // For models, with the device lock held: once the present transfer has completed the
  // device leaves the bus and comes back as a new device of `next` (a restarted
  // microcontroller); `carry` then hands over what survives the restart.
  using Carry = std::function<void(Device& before, Device& after)>;
  void Reenumerate(DeviceSpec next, Carry carry);

 private:
  // Applies armed faults to the next transfer; returns an error to fail it with.
  std::optional<std::uint32_t> TakeFault();
  // Holds the transfer back as an armed delay or hang says (lock held; released while it
  // waits): 0 to go on, else the error it ends with (the device left, or the host aborted it).
  std::uint32_t TakeStall(std::unique_lock<std::mutex>& lock, std::uint8_t pipe, std::uint64_t owner, bool bulk);
  // Ends the held transfers that `match` picks; lock not held.
  template <typename Match>
  bool AbortHeld(Match match);
  Handled BaseControl(const Setup& s, std::span<const std::uint8_t> data, Bytes& reply);

  const int simId_;
  DeviceSpec spec_;
  TransferLog& log_;
  std::uint16_t pid_;
  mutable std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Model>> models_;
  Bytes eeprom_;
  std::atomic<bool> plugged_{true};

  // Faults, guarded by m_.
  std::uint32_t failCount_ = 0;
  std::uint32_t failError_ = 31;
  std::uint32_t failAfter_ = 0;
  std::optional<std::uint32_t> shortReply_;
  std::uint32_t shortCount_ = 0;
  std::optional<std::uint32_t> unplugAfter_;
  bool unplugNow_ = false;
  // Hostile replies: control-in answers of nonsense bytes, counts reported beyond the
  // buffer, answers held back, bulk transfers capped in size, bulk transfers that never
  // answer until the device leaves.
  std::uint32_t garbageCount_ = 0;
  std::uint32_t garbageSeed_ = 0x2545F491;
  std::uint32_t longBy_ = 0, longCount_ = 0;
  std::uint32_t delayMs_ = 0, delayCount_ = 0;
  std::optional<std::uint32_t> bulkCap_;
  std::uint32_t bulkCapCount_ = 0;
  std::uint32_t hangCount_ = 0;
  std::uint32_t hangControlCount_ = 0;
  // The transfers held back now, each waiting for its end, an abort or the unplug.
  struct Held {
    std::uint8_t pipe;
    std::uint64_t owner;
    bool aborted = false;
  };
  std::vector<Held*> held_;
  std::optional<Bytes> reply_;  // the next control-in answers exactly these bytes
  std::optional<std::uint8_t> replyRequest_;  // ... the next one of this request code
  std::optional<std::pair<DeviceSpec, Carry>> reenumerate_;

  friend class Simulator;
 public:
  // Called by the simulator when the unplug_after fault fires.
  std::function<void(int)> onSelfUnplug;
  // Called by the device when it re-enumerates: unplugs it and plugs `next`.
  std::function<std::shared_ptr<Device>(int, const DeviceSpec&)> onReenumerate;
};

}  // namespace kavrix::sim
