// Shared pieces of the stream suites: a bench with one streaming device, probed, and
// the bulk entries of the transfer log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/SimFixture.h"

namespace kavrix::test {

inline constexpr std::uint32_t kStreamPid = 0x800C;   // digital stream, FIFO controls
inline constexpr std::uint32_t kPlainPid = 0x8001;    // neither
inline constexpr std::uint32_t kDefaultBlock = 31744;  // points

class StreamDeviceTest : public SimTest {
 protected:
  // One device at slot 0, probed, with an empty log.
  void Bench(std::uint32_t pid, const std::string& driver = "winusb", const Json& extra = Json::object()) {
    LoadBench({DeviceJson(pid, driver, extra)});
    std::uint32_t size = 0;
    ASSERT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, nullptr), 0u);  // probe
    ClearLog();
  }
  // The stream's open flag lives in the slot, not the simulated device: end it as an
  // application would before the next bench takes the slot.
  void TearDown() override {
    DIO_StreamClose(0);
    SimTest::TearDown();
  }
  // Lengths of the bulk transfers since the last clear, and what they moved.
  static std::vector<std::uint32_t> BulkLengths() {
    std::vector<std::uint32_t> out;
    for (auto& e : Log("bulk")) out.push_back(e["length"].get<std::uint32_t>());
    return out;
  }
  static std::uint32_t BulkMoved() {
    std::uint32_t n = 0;
    for (auto& e : Log("bulk")) n += e["transferred"].get<std::uint32_t>();
    return n;
  }
};

// FNV-1a over the points' little-endian bytes, as the simulated device sums a write stream.
inline std::string Checksum(const std::vector<std::uint16_t>& points) {
  std::uint32_t h = 2166136261u;
  for (std::uint16_t p : points)
    for (std::uint8_t b : {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8)}) h = (h ^ b) * 16777619u;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", h);
  return buf;
}

}  // namespace kavrix::test
