// Shared pieces of the analog-input tests: the device block as the simulator holds
// it, and a wait that proves a bulk acquisition's worker has ended.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "support/SimFixture.h"

namespace kavrix::test {

constexpr std::uint32_t kBulk16 = 0x8040;    // 16 channels, 20-byte block
constexpr std::uint32_t kBulk64 = 0x8045;    // 64 channels, one range byte per 4
constexpr std::uint32_t kBulk32 = 0x804A;    // 32 channels, 21-byte block, one range byte per 8
constexpr std::uint32_t kImmediate = 0x8036;  // two immediate channels
constexpr std::uint32_t kStream = 0x8180;    // A/D frames on the digital stream
constexpr std::uint32_t kNoADC = 0x8001;

class AdcTest : public SimTest {
 protected:
  // The device's configuration block, from the simulator.
  static std::vector<std::uint8_t> DeviceBlock(int simId = 0) {
    return Bytes(State(simId)["analog_in"]["config"].get<std::string>());
  }
  static void WriteBlock(std::uint32_t dev, std::vector<std::uint8_t> block) {
    std::uint32_t size = static_cast<std::uint32_t>(block.size());
    ASSERT_EQ(ADC_SetConfig(dev, block.data(), &size), 0u);
  }
  // Control requests of one code in the log.
  static std::vector<Json> Requests(const std::string& code) {
    std::vector<Json> out;
    for (auto& e : Log("control"))
      if (e["request"] == code) out.push_back(e);
    return out;
  }
  static bool StopSent() {
    for (auto& e : Requests("0xBC"))
      if (e["value"] == "0x0000" && e["length"] == 0) return true;
    return false;
  }
  // Polls until the acquisition has ended: an error (its thread has returned), or no
  // bytes left and the stop the worker sends last. Fails the test when the worker does
  // not end in time, so no test leaves a worker behind to talk to the next bench.
  static std::uint32_t WaitForBulkEnd(std::uint32_t dev, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::uint32_t left = 0xFFFFFFFF;
      const std::uint32_t r = ADC_BulkPoll(dev, &left);
      if (r != 0 || (left == 0 && StopSent())) return r;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "bulk acquisition not ended: " << left << " bytes left";
        ADC_BulkAbort(dev);
        return 0xFFFFFFFF;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

}  // namespace kavrix::test
