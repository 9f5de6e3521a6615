/*
 * Keeps the bench text the tool loaded, reads a simulated device's state as text, and finds a
 * device slot's sim id by searching the state of each id below 64 for the slot's serial number.
 */
#include "SimDevices.h"

#include <cstdio>

#include "kavrix/kavrix.h"
#include "kavrix/sim.h"

namespace kavrix::cli {

namespace {
std::string g_benchText;
constexpr int kMaxSimIds = 64;
}  // namespace

void SetBenchText(const std::string& text) { g_benchText = text; }
const std::string& BenchText() { return g_benchText; }

std::string SimState(int id) {
  std::string text(4096, '\0');
  std::size_t n = 0;
  while ((n = kavrix_sim_state(id, text.data(), text.size())) > text.size()) text.assign(n, '\0');
  text.resize(n ? n - 1 : 0);  // n counts the terminator
  return text;
}

int SimIdOf(std::uint32_t dev) {
  std::uint64_t serial = 0;
  if (GetDeviceSerialNumber(dev, &serial) != 0) return -1;
  std::string want = "\"eeprom_serial\":\"";
  for (int i = 0; i < 8; ++i) {
    char b[4];
    // Bytes go least significant first, two upper-case hex digits each: serial 0x0102 gives
    // 0201000000000000.
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>(serial >> (8 * i) & 0xFF));
    want += b;
  }
  want += "\"";
  for (int id = 0; id < kMaxSimIds; ++id)
    if (SimState(id).find(want) != std::string::npos) return id;
  return -1;
}

}  // namespace kavrix::cli
