// The bench of simulated devices: what is plugged in, under which sim ids, whether the
// host "has" WinUSB.dll, and the transfer log they all write to.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Bench.h"
#include "sim/Device.h"
#include "sim/TransferLog.h"

namespace kavrix::sim {

class Simulator {
 public:
  static Simulator& Instance();
  // Frees the instance and every device of it, when the library is unloaded with no
  // thread left that could be inside it. A later Instance() makes a fresh one.
  static void Release();

  // All throw std::invalid_argument with a clear message on bad input.
  void LoadBench(const Bench& bench);
  int Plug(const DeviceSpec& desc);
  void Unplug(int id);
  void Fail(int id, const Json& fault);
  void Trigger(int id, std::uint32_t edges);
  Json State(int id) const;

  // Plugged devices in plug order, with their unique path tags.
  struct Entry {
    std::shared_ptr<Device> device;
    std::uint64_t instance;  // unique for the life of the process: paths never repeat
  };
  std::vector<Entry> Plugged() const;

  bool WinUsbAvailable() const;
  void SetWinUsbAvailable(bool on);
  TransferLog& Log() { return log_; }

 private:
  Simulator();
  std::shared_ptr<Device> Find(int id) const;
  std::shared_ptr<Device> Reenumerate(int id, const DeviceSpec& next);

  mutable std::mutex m_;
  std::vector<Entry> all_;  // every device ever plugged since the last bench load
  int nextId_ = 0;
  std::uint64_t nextInstance_ = 1;
  bool winusb_ = true;
  TransferLog log_;
};

}  // namespace kavrix::sim
