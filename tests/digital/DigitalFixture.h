// A bench of one device, already probed, with helpers to read what it was sent.
#pragma once

#include <string>
#include <vector>

#include "support/SimFixture.h"

namespace kavrix::test {

class DigitalTest : public SimTest {
 protected:
  // Plugs one device and probes it, so that the log holds only what a test sends.
  void Use(std::uint32_t pid, const std::string& driver = "winusb", const Json& extra = Json::object()) {
    LoadBench({DeviceJson(pid, driver, extra)});
    ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
    // The slot's output copy outlives the device that was in it before: start from zeros.
    std::uint8_t zeros[64] = {};
    DIO_WriteAll(0, zeros);
    ClearLog();
  }
  // The device state. Counter values move between the size query and the read, so
  // the buffer has room to spare.
  static Json State(int simId) {
    std::string text(kavrix_sim_state(simId, nullptr, 0) + 4096, '\0');
    kavrix_sim_state(simId, text.data(), text.size());
    return Json::parse(text.c_str());
  }
  // The control requests sent since the last clear.
  static std::vector<Json> Sent() { return Log("control"); }
  static std::string Word(std::uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
  }
  static void ExpectRequest(const Json& e, const char* dir, int request, std::uint32_t value, std::uint32_t index,
                            int length) {
    char req[8];
    std::snprintf(req, sizeof req, "0x%02X", request);
    EXPECT_EQ(e["dir"], dir) << e;
    EXPECT_EQ(e["request"], req) << e;
    EXPECT_EQ(e["value"], Word(value)) << e;
    EXPECT_EQ(e["index"], Word(index)) << e;
    EXPECT_EQ(e["length"], length) << e;
  }
};

// A plug-and-play record of full size whose last byte offers single-bit writes.
inline const std::string kPnpWithWrite1 = "0F" + std::string(26, '0') + "01";

}  // namespace kavrix::test
