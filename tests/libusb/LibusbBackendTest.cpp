// The libusb backend over the stand-in for libusb: what a failed transfer becomes, how
// devices are chosen by the settings, and what the tool says when none are configured.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "kavrix/usb.h"
#include "support/SimFixture.h"
#include "support/ToolRunner.h"

namespace kavrix::test {
namespace {

class LibusbBackendTest : public SimTest {
 protected:
  void SetUp() override {
    if (!ThroughNativeBackend()) GTEST_SKIP() << "runs with KAVRIX_BACKEND=native over the stand-in for libusb";
  }
};

// A fault the device shows, and the code the library returns for it after libusb and
// the backend's table have carried it.
struct FaultCase {
  // Also the source of the test's name.
  const char* what;
  const char* fault;  // kavrix_sim_fail JSON; null: the device is unplugged
  // What the library call is expected to return for this fault.
  std::uint32_t code;
  // True when the fault removes the slot, so GetDevices no longer counts it.
  bool vanished;
};

class TransferFaults : public LibusbBackendTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TransferFaults, ControlAndBulkTransfersReportTheTablesCode) {
  const FaultCase& c = GetParam();
  if (c.code == ERROR_SEM_TIMEOUT)
    KAVRIX_SKIP_THROUGH_UMOCKDEV("a URB has no time-out status: libusb's own limit gives it (5 s, 42 s)");
  // Each case runs twice, a control read and then a bulk read, and the bench is loaded afresh each
  // pass so the first pass's fault or unplug does not carry into the second.
  for (const bool bulk : {false, true}) {
    LoadBench({DeviceJson(0x8001, "winusb")});
    ASSERT_EQ(GetDevices(), 1u);
    // The fault is set only after discovery has filled slot 0, so it meets the transfer below.
    if (c.fault) ASSERT_EQ(kavrix_sim_fail(0, c.fault), 0) << kavrix_sim_last_error();
    else ASSERT_EQ(kavrix_sim_unplug(0), 0);
    std::uint8_t buf[64] = {};
    std::uint32_t size = 8, got = 0;
    const std::uint32_t r = bulk ? ZUM_GenericBulkIn(0, 0x86, buf, sizeof buf, &got)
                                 : GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, buf);
    EXPECT_EQ(r, c.code) << c.what << (bulk ? " (bulk)" : " (control)");
    // GetDevices returns a mask of filled slots, so 1 is slot 0 alone and 0 is none.
    EXPECT_EQ(GetDevices(), c.vanished ? 0u : 1u) << c.what;
    if (c.vanished) {
      EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, buf), ERROR_DEVICE_REMOVED) << "the slot stays Vanished";
    } else if (!bulk) {
      size = 8;
      EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, buf), 0u) << c.what << ": the device still answers";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransferFaults,
    ::testing::Values(FaultCase{"gone", nullptr, ERROR_DEVICE_REMOVED, true},
                      FaultCase{"gone mid-transfer", R"({"unplug_after": 0})", ERROR_DEVICE_REMOVED, true},
                      FaultCase{"stall", R"({"transfers": 1, "error": 31})", ERROR_GEN_FAILURE, false},
                      FaultCase{"time-out", R"({"transfers": 1, "error": 121})", ERROR_SEM_TIMEOUT, false},
                      // A code of another system's driver has no libusb form: an I/O error.
                      FaultCase{"other", R"({"transfers": 1, "error": 87})", ERROR_GEN_FAILURE, false}),
    [](const auto& info) {
      // Non-alphanumerics become underscores because gtest accepts only letters, digits and
      // underscores in names: "gone mid-transfer" becomes gone_mid_transfer.
      std::string n = info.param.what;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(LibusbBackendTest, UnknownRequestStallsWithoutLosingTheDevice) {
  LoadBench({DeviceJson(0x8001, "winusb")});
  // Querying first makes the device's first-use transfers happen before the log is cleared, so the
  // log holds only the request below.
  ASSERT_EQ(QueryDeviceInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  ClearLog();
  std::uint8_t buf[4] = {};
  std::uint32_t size = sizeof buf;
  EXPECT_EQ(GenericVendorRead(0, 0x7E, 0, 0, &size, buf), ERROR_GEN_FAILURE);
  const auto log = Log("control");
  ASSERT_EQ(log.size(), 1u) << "the request reached the device";
  EXPECT_EQ(log[0]["request"], "0x7E");
  EXPECT_EQ(GetDevices(), 1u);
}

TEST_F(LibusbBackendTest, LegacyDriverRequestsReachEveryDevice) {
  // The firmware probe and the plug-and-play record travel as the legacy driver's
  // control request; through libusb they reach a device on the WinUSB path too.
  LoadBench({DeviceJson(0x8001, "winusb", {{"pnp", "0F0102030405060708090A0B0C0D0E"}})});
  ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
  std::vector<std::string> requests;
  for (auto& e : Log("control")) requests.push_back(e["type"].get<std::string>() + " " + e["request"].get<std::string>());
  // The first use sends a standard descriptor read and two vendor IN requests before the write
  // itself.
  EXPECT_EQ(requests, (std::vector<std::string>{"0x80 0x06", "0xC0 0xA3", "0xC0 0x3F", "0x40 0xA2"}));
  std::uint8_t pnp[32] = {};
  std::uint32_t size = sizeof pnp;
  ASSERT_EQ(KAVRIX_QuerySimplePNPData(0, pnp, &size), 0u);
  // The configured record begins 0F, yet the query returns 01 02 03 as its first bytes.
  EXPECT_EQ(HexOf(pnp, 3), "010203");
}

TEST_F(LibusbBackendTest, PipesComeFromTheActiveConfiguration) {
  LoadBench({DeviceJson(0x8001, "winusb", {{"speed", "full"}})});
  ASSERT_EQ(QueryDeviceInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  ClearLog();
  std::uint32_t count = 8, pipes[8] = {};
  // count goes in as the room in pipes and comes back as the number filled.
  ASSERT_EQ(GetPipes(0, &count, pipes), 0u);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(pipes[0], 0x0202u);
  EXPECT_EQ(pipes[3], 0x0286u);
  EXPECT_TRUE(Log().empty()) << "the configuration is the host's cached copy";
}

TEST_F(LibusbBackendTest, DeviceHeldByTheLibraryIsNotClaimedTwice) {
  LoadBench({DeviceJson(0x8001, "winusb"), DeviceJson(0x8002, "winusb")});
  // Two devices fill slots 0 and 1, mask 3; the plugged third takes slot 2, mask 7.
  EXPECT_EQ(GetDevices(), 3u);
  // The held devices refuse the second claim, so a new discovery adds nothing, and a
  // device plugged meanwhile is the only one it takes.
  const int id = kavrix_sim_plug(DeviceJson(0x8003, "winusb").c_str());
  ASSERT_GE(id, 0);
  EXPECT_EQ(GetDevices(), 7u);
  std::uint32_t pid = 0;
  ASSERT_EQ(QueryDeviceInfo(2, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(pid, 0x8003u);
  // Once slot 0 is closed its device is free for the next discovery again.
  ASSERT_EQ(KAVRIX_CloseDevice(0), 0u);
  // The freed device is found again and fills slot 0, so the mask stays 7.
  EXPECT_EQ(GetDevices(), 7u);
}

TEST_F(LibusbBackendTest, WaitingDeviceIsNotInTheTableButIsLoadedThroughLibusb) {
  LoadBench({DeviceJson(0x0040, "firmware")});
  // The firmware device reports 0x0040, and the list below names it 8040: its product ID once
  // loaded, with bit 15 set.
  EXPECT_EQ(GetDevices(), 0u) << "bit 15 clear: the loader's class, not the table";
  const std::string list = "8040=" KAVRIX_FIXTURES "/firmware/small.hex";
  EXPECT_EQ(KAVRIX_UploadD15LoFirmwaresByPID(list.c_str()), 1u);
  std::vector<std::string> values;
  for (auto& e : Log("control")) values.push_back(e["value"].get<std::string>() + ":" + e["data"].get<std::string>());
  // Writes at 0xE600, first 01 and then 00, bracket the image's two data records, sent at their
  // own addresses.
  EXPECT_EQ(values, (std::vector<std::string>{"0xE600:01", "0x0000:02000603", "0x0100:AABBCC", "0xE600:00"}));
  EXPECT_EQ(GetDevices(), 1u) << "it came back with bit 15 set, on the WinUSB path";
}

// The tool in a process of its own, with these settings in its environment.
class Settings : public LibusbBackendTest {
 protected:
  void SetUp() override {
    LibusbBackendTest::SetUp();
    // A skipped suite makes no folder and leaves the environment alone; TearDown skips removal
    // while home_ is empty.
    if (IsSkipped()) return;
    // The process ID keeps the folders of runs in parallel apart.
    home_ = std::filesystem::temp_directory_path() / ("kavrix-usb-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_ / ".config/kavrix");
    bench_ = home_ / "bench.json";
    std::ofstream(bench_) << R"({"devices": [{"pid": "0x8001", "name": "one"}, {"pid": "0x8002", "name": "two"}]})";
    // Each variable is saved and cleared so the outer environment cannot name a vendor or a
    // settings file; HOME then points at the temporary folder, where the tool reads
    // .config/kavrix/usb.conf.
    for (const char* name : {"KAVRIX_USB_VID", "KAVRIX_USB_PIDS", "HOME", "XDG_CONFIG_HOME", "KAVRIX_SIM_BENCH"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("KAVRIX_SIM_BENCH", bench_.c_str(), 1);
  }
  void TearDown() override {
    // Variables absent before the test are unset again rather than set to empty.
    for (auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    if (!home_.empty()) std::filesystem::remove_all(home_);
    LibusbBackendTest::TearDown();
  }
  // Replaces any earlier usb.conf.
  void UserConfig(const std::string& text) { std::ofstream(home_ / ".config/kavrix/usb.conf") << text; }
  // `kavrix list`; it exits 3 when it finds no device.
  static std::string List(bool expectDevices) {
    std::string out;
    // Exit 0 when devices are expected and 3 when none are.
    EXPECT_EQ(RunTool("list", out), expectDevices ? 0 : 3) << out;
    return out;
  }

  std::filesystem::path home_, bench_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Settings, WithoutAVendorIdNothingIsSearchedAndListSaysSo) {
  const std::string out = List(false);
  // The message must be the output's very first text.
  EXPECT_EQ(out.find("libusb: no USB vendor ID configured"), 0u) << out;
  EXPECT_NE(out.find("\nno devices\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << "one line about it, then the list";
}

TEST_F(Settings, EnvironmentAndFilesNameTheVendorAndProducts) {
  struct Case {
    const char* what;
    const char* vid;
    const char* pids;
    const char* file;
    bool one, two;
  };
  // Hexadecimal is read in either case and with or without 0x; product IDs match on their low 15
  // bits, so 0x0002 selects 0x8002; a file allows comment lines and comma lists, and the
  // environment's vendor overrides the file's.
  for (const Case& c : {Case{"environment", "4b58", nullptr, nullptr, true, true},
                        Case{"environment with 0x", "0x4B58", nullptr, nullptr, true, true},
                        Case{"products by low 15 bits", "4B58", "0x0002", nullptr, false, true},
                        Case{"other vendor", "1234", nullptr, nullptr, false, false},
                        Case{"user file", nullptr, nullptr, "# ours\nvid = 0x4B58\npids = 8001, 8003\n", true, false},
                        Case{"environment before file", "1234", nullptr, "vid = 4B58\n", false, false}}) {
    if (c.vid) ::setenv("KAVRIX_USB_VID", c.vid, 1);
    else ::unsetenv("KAVRIX_USB_VID");
    if (c.pids) ::setenv("KAVRIX_USB_PIDS", c.pids, 1);
    else ::unsetenv("KAVRIX_USB_PIDS");
    // Removing the file each pass keeps one case's file from reaching the next.
    std::filesystem::remove(home_ / ".config/kavrix/usb.conf");
    if (c.file) UserConfig(c.file);
    const std::string out = List(c.one || c.two);
    EXPECT_EQ(out.find("  0x8001  one") != std::string::npos, c.one) << c.what << "\n" << out;
    EXPECT_EQ(out.find("  0x8002  two") != std::string::npos, c.two) << c.what << "\n" << out;
    // A usable setting gives no libusb: line at all.
    EXPECT_EQ(out.find("libusb:"), std::string::npos) << c.what << "\n" << out;
  }
}

TEST_F(Settings, UnreadableSettingIsNamedInTheLine) {
  // The bad pids line makes the search find nothing, and the message names the file's line number
  // and quotes its text.
  UserConfig("vid = 4B58\npids = 80x1\n");
  std::string out = List(false);
  EXPECT_NE(out.find("usb.conf line 2: cannot read \"pids = 80x1\""), std::string::npos) << out;
  EXPECT_NE(out.find("no devices"), std::string::npos) << out;
  ::setenv("KAVRIX_USB_VID", "not-hex", 1);
  // An unreadable environment variable is named after the libusb: prefix.
  out = List(false);
  EXPECT_NE(out.find("libusb: KAVRIX_USB_VID"), std::string::npos) << out;
}

}  // namespace
}  // namespace kavrix::test
