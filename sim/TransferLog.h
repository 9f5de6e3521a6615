// Every request a simulated device sees, in order, as JSON lines: how tests prove what
// a device received. Keeps the newest entries only; streams may switch it off.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "sim/Types.h"

namespace kavrix::sim {

class TransferLog {
 public:
  static constexpr std::size_t kCapacity = 100000;

  void Control(int dev, const Setup& s, const std::uint8_t* data, std::size_t n, std::uint32_t error);
  void Bulk(int dev, std::uint8_t ep, std::uint32_t length, std::uint32_t transferred, std::uint32_t error);
  void Ioctl(int dev, std::uint32_t code);
  void Add(Json entry);

  std::string Text() const;
  void Clear();
  void SetEnabled(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }

 private:
  mutable std::mutex m_;
  std::deque<std::string> lines_;
  std::uint64_t seq_ = 0;
  std::atomic<bool> enabled_{true};
};

}  // namespace kavrix::sim
