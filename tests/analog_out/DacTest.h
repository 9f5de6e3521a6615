// Shared pieces of the analog-output suites: a bench of one D/A device at slot 0, the
// requests it saw, its analog_out state, and bounded waits for what its worker does.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "support/SimFixture.h"

namespace kavrix::test {

inline constexpr std::uint32_t kQueuedPid = 0x4002;     // 8 outputs, frames queued for the D/A worker
inline constexpr std::uint32_t kImmediatePid = 0x4003;  // 8 outputs, no stream
inline constexpr std::uint32_t kSlowWavePid = 0x8070;   // 16 outputs, flash tables, pipe 0x06 at the tick rate
inline constexpr std::uint32_t kDigitalPid = 0x800C;    // 1 output fed by the digital stream
inline constexpr std::uint32_t kAdcDacPid = 0x8140;     // 16 A/D inputs, 4 outputs, board range
inline constexpr std::uint32_t kNoDacPid = 0x8001;

class DacTest : public SimTest {
 protected:
  // One device at slot 0 (sim id 0), probed, with an empty log.
  // Through umockdev a device whose product ID has bit 15 clear is skipped: the test body
  // then ends at once (`if (IsSkipped()) return;` after a call in the body).
  void Bench(std::uint32_t pid, const Json& extra = Json::object()) {
    if ((pid & 0x8000) == 0) {
      KAVRIX_SKIP_THROUGH_UMOCKDEV("a product ID with bit 15 clear is a device waiting for its firmware on Linux");
    }
    LoadBench({DeviceJson(pid, "winusb", extra)});
    std::uint32_t size = 0;
    ASSERT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, nullptr), 0u);  // probe
    ClearLog();
  }
  // Stream flags live in the slot: end them as an application would before the next
  // bench takes the slot.
  void TearDown() override {
    DACOutputClose(0, 0);
    DIO_StreamClose(0);
    SimTest::TearDown();
  }
  static std::vector<Json> Requests(const std::string& code) {
    std::vector<Json> out;
    for (auto& e : Log("control"))
      if (e["request"] == code) out.push_back(e);
    return out;
  }
  // Every control request as "request/value/index" (and its data when it has any).
  static std::vector<std::string> RequestTrail() {
    std::vector<std::string> out;
    for (auto& e : Log("control")) {
      std::string s = e["request"].get<std::string>() + "/" + e["value"].get<std::string>() + "/" +
                      e["index"].get<std::string>();
      if (e["length"].get<int>() > 0) s += "/" + e["data"].get<std::string>();
      out.push_back(s);
    }
    return out;
  }
  static std::vector<std::uint32_t> BulkLengths(const std::string& ep) {
    std::vector<std::uint32_t> out;
    for (auto& e : Log("bulk"))
      if (e["ep"] == ep) out.push_back(e["length"].get<std::uint32_t>());
    return out;
  }
  static Json Out() { return State(0)["analog_out"]; }
  // Polls `done` until it holds; false (and a test failure) after `limit`.
  template <typename P>
  static bool WaitUntil(P done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "condition not met in time";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // 12-bit values 0, 1, 2, ... wrapping at 4096.
  static std::vector<std::uint16_t> Ramp(std::size_t n, std::uint16_t from = 0) {
    std::vector<std::uint16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>((from + i) & 0x0FFF);
    return v;
  }
};

}  // namespace kavrix::test
