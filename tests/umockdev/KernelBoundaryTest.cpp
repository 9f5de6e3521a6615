// What only the real libusb does, met at the kernel's boundary (umockdev's sysfs, udev
// events and usbfs files): its own time limit on a request the device never answers,
// a device leaving the bus while a transfer waits, and the library in this process
// running on Debian's libusb rather than on the stand-in for it.
#include <dlfcn.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

using namespace std::chrono_literals;

class KernelBoundary : public SimTest {
 protected:
  void SetUp() override {
    if (!ThroughNativeBackend() || !std::getenv("UMOCKDEV_DIR"))
      GTEST_SKIP() << "runs through the real libusb over umockdev (ctest -L umockdev)";
  }
};

TEST_F(KernelBoundary, TheLibraryRunsOnTheSystemsLibusb) {
  void* init = dlsym(RTLD_DEFAULT, "libusb_init");
  ASSERT_NE(init, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(init, &info), 0);
  const std::string file = info.dli_fname;
  EXPECT_NE(file.find("libusb-1.0.so"), std::string::npos) << file;
  EXPECT_EQ(file.find("usb_double"), std::string::npos) << "the stand-in for libusb is loaded: " << file;
}

TEST_F(KernelBoundary, ControlRequestNeverAnsweredEndsAtLibusbsTimeLimit) {
  LoadBench({DeviceJson(0x8001, "winusb")});
  ASSERT_EQ(GetDevices(), 1u);
  // The device holds the next request longer than the control pipe's 5 s limit: libusb's
  // timer discards the URB and the call reports a time-out; the device stays usable.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"delay_ms": 8000})"), 0) << kavrix_sim_last_error();
  std::uint8_t buf[8] = {};
  std::uint32_t size = sizeof buf;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, buf), ERROR_SEM_TIMEOUT);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 7000ms);
  size = sizeof buf;
  EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, buf), 0u) << "the device still answers";
  EXPECT_EQ(GetDevices(), 1u);
}

TEST_F(KernelBoundary, UnplugEndsAWaitingBulkReadAndTheDeviceLeavesTheList) {
  LoadBench({DeviceJson(0x8001, "winusb")});
  ASSERT_EQ(GetDevices(), 1u);
  ASSERT_EQ(kavrix_sim_fail(0, R"({"hang": 1})"), 0) << kavrix_sim_last_error();
  auto read = std::async(std::launch::async, [] {
    std::uint8_t buf[512];
    std::uint32_t got = 0;
    return ZUM_GenericBulkIn(0, 0x86, buf, sizeof buf, &got);
  });
  EXPECT_EQ(read.wait_for(300ms), std::future_status::timeout) << "the read waits for the device";
  const auto unplugged = std::chrono::steady_clock::now();
  ASSERT_EQ(kavrix_sim_unplug(0), 0);
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready) << "the read still waits after the unplug";
  const std::uint32_t r = read.get();
  EXPECT_TRUE(r == ERROR_DEVICE_NOT_CONNECTED || r == ERROR_DEVICE_REMOVED) << r;
  EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 1s);
  // udev's remove event took the device off libusb's list.
  EXPECT_EQ(GetDevices(), 0u);
  std::uint8_t buf[8] = {};
  std::uint32_t size = sizeof buf;
  EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, buf), ERROR_DEVICE_REMOVED);
}

TEST_F(KernelBoundary, ADevicePluggedLaterIsAnnouncedByUdev) {
  LoadBench({});
  EXPECT_EQ(GetDevices(), 0u);
  ASSERT_GE(kavrix_sim_plug(DeviceJson(0x8001, "winusb").c_str()), 0) << kavrix_sim_last_error();
  EXPECT_EQ(GetDevices(), 1u);
  std::uint8_t buf[8] = {};
  std::uint32_t size = sizeof buf;
  ClearLog();
  EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, buf), 0u);
  const auto log = Log("control");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["request"], "0xA2") << "the request went through the device file to the device";
}

}  // namespace
}  // namespace kavrix::test
