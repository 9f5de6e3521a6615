/*
 * Implements the simulator fixture: a bench is JSON text handed to kavrix_sim_load_bench, then
 * KAVRIX_ReloadDeviceLinks makes the library discover its devices again, and only then is the log
 * cleared, so a test's log starts at its own first transfer. Log and State read the simulator's
 * text into buffers that grow until the answer fits, then parse it as JSON, the log as one object
 * per line. TearDown loads an empty bench so that no device is left for the next test.
 */
#include "support/SimFixture.h"

#include <cstdlib>
#include <sstream>

namespace kavrix::test {

namespace {
bool BackendIs(const char* name) {
  const char* backend = std::getenv("KAVRIX_BACKEND");
  return backend && std::string(backend) == name;
}
}  // namespace

bool ThroughNativeBackend() {
#ifdef _WIN32
  return false;
#else
  return BackendIs("native");
#endif
}

// A missing variable counts as not "sim", so the default bench is assumed absent.
bool DefaultBenchAtLoad() { return BackendIs("sim"); }

bool ThroughUmockdev() { return ThroughNativeBackend() && std::getenv("KAVRIX_UMOCKDEV_SELECTED") != nullptr; }

std::string DeviceJson(std::uint32_t pid, const std::string& driver, const Json& extra) {
  Json d = extra;
  char buf[16];
  // The pid becomes four upper-case hex digits after "0x", and pid and driver overwrite any keys
  // of the same name in `extra`.
  std::snprintf(buf, sizeof buf, "0x%04X", pid);
  d["pid"] = buf;
  d["driver"] = driver;
  return d.dump();
}

void SimTest::LoadBenchText(const std::string& bench) {
  ASSERT_EQ(kavrix_sim_load_bench(bench.c_str()), 0) << kavrix_sim_last_error();
  ASSERT_EQ(KAVRIX_ReloadDeviceLinks(), 0u);
  kavrix_sim_log_clear();
}

void SimTest::LoadBench(const std::vector<std::string>& devices, bool winusb) {
  std::string text = std::string("{\"winusb\": ") + (winusb ? "true" : "false") + ", \"devices\": [";
  // A comma goes before every device object but the first, so an empty list gives "devices": [].
  for (std::size_t i = 0; i < devices.size(); ++i) text += (i ? "," : "") + devices[i];
  text += "]}";
  LoadBenchText(text);
}

std::vector<Json> SimTest::Log() {
  std::string text(4096, '\0');
  // kavrix_sim_log answers with the size it needs; while that exceeds the buffer, the buffer grows
  // to that size plus 4096 and the call is repeated. Reading through c_str below stops at the
  // first NUL, so the unused padding is ignored.
  for (std::size_t n; (n = kavrix_sim_log(text.data(), text.size())) > text.size();) text.assign(n + 4096, '\0');
  std::vector<Json> out;
  std::istringstream in(text.c_str());
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

std::vector<Json> SimTest::Log(const std::string& kind) {
  std::vector<Json> out;
  for (auto& e : Log())
    if (e["kind"] == kind) out.push_back(e);
  return out;
}

Json SimTest::State(int simId) {
  // A running model's state can grow between the size query and the read: ask again
  // until it fits.
  std::string text(256, '\0');
  for (;;) {
    const std::size_t n = kavrix_sim_state(simId, text.data(), text.size());
    // A zero answer gives a null Json.
    if (n == 0) return Json();
    if (n <= text.size()) return Json::parse(text.c_str());
    text.assign(n + 256, '\0');
  }
}

void SimTest::TearDown() {
  // Leave no device behind for the next test.
  kavrix_sim_load_bench("{\"devices\": []}");
  KAVRIX_ReloadDeviceLinks();
}

std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Two hex digits make one byte, so an odd trailing digit is dropped: "0A1" gives one byte, 0x0A.
  // stoul throws on characters that are not hex.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string HexOf(const void* data, std::size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    // High nibble first, in upper case, the same form Bytes reads back.
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

}  // namespace kavrix::test
