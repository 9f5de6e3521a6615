// Test fixture over the simulator: load a bench, rediscover, read the transfer log and
// device state as JSON.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavrix/kavrix.h"
#include "kavrix/sim.h"

namespace kavrix::test {

using Json = nlohmann::json;

// True when the library reaches the simulator's devices through the native backend of
// Linux (KAVRIX_BACKEND=native: the libusb backend). Linux has no legacy driver, libusb
// is always there and passes no other system's error codes through, so tests of those
// Windows-only paths do not apply there. Windows' native backend has every one of these
// paths: there this is false.
bool ThroughNativeBackend();
#define KAVRIX_SKIP_THROUGH_NATIVE(why) \
  if (::kavrix::test::ThroughNativeBackend()) GTEST_SKIP() << "not through the native backend: " << why

// The default bench is loaded when the library loads with KAVRIX_BACKEND=sim only.
bool DefaultBenchAtLoad();
#define KAVRIX_SKIP_WITHOUT_DEFAULT_BENCH() \
  if (!::kavrix::test::DefaultBenchAtLoad()) GTEST_SKIP() << "the default bench comes with KAVRIX_BACKEND=sim"

// True when the libusb backend runs on the real libusb-1.0 over umockdev's emulated
// kernel (ctest -L umockdev): what libusb itself makes of a transfer applies there.
bool ThroughUmockdev();
#define KAVRIX_SKIP_THROUGH_UMOCKDEV(why) \
  if (::kavrix::test::ThroughUmockdev()) GTEST_SKIP() << "not through the real libusb over umockdev: " << why

// One device object of a bench: {"pid": pid, "driver": driver} plus `extra` keys.
std::string DeviceJson(std::uint32_t pid, const std::string& driver, const Json& extra = Json::object());

class SimTest : public ::testing::Test {
 protected:
  // Loads a bench of these device objects (winusb available unless said), closes
  // every slot and rediscovers, then clears the transfer log.
  void LoadBench(const std::vector<std::string>& devices, bool winusb = true);
  void LoadBenchText(const std::string& bench);
  // The transfer log since the last clear, parsed.
  static std::vector<Json> Log();
  // Only the entries of one kind ("control", "bulk", "ioctl").
  static std::vector<Json> Log(const std::string& kind);
  static void ClearLog() { kavrix_sim_log_clear(); }
  static Json State(int simId);
  void TearDown() override;
};

// "0A1B" -> bytes, and back.
std::vector<std::uint8_t> Bytes(const std::string& hex);
std::string HexOf(const void* data, std::size_t n);

}  // namespace kavrix::test
