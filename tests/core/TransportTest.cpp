// Vendor control transfers and bulk pipes on both driver paths.
#include <thread>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "support/Platform.h"
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

// The tests run once per driver name given in INSTANTIATE_TEST_SUITE_P. Every name other than
// "winusb" takes the legacy path.
class TransportTest : public SimTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    // Through the native backend the legacy cases are skipped before any bench is loaded.
    if (Legacy()) KAVRIX_SKIP_THROUGH_NATIVE("the legacy driver");
    LoadBench({DeviceJson(0x8001, GetParam(), {{"serial", "0x1122334455667788"}})});
    // The probe is run here, and the log cleared after it, so each test sees only its own
    // transfers.
    ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);  // probe
    ClearLog();
  }
  bool Legacy() const { return std::string(GetParam()) != "winusb"; }
};

TEST_P(TransportTest, VendorWriteAndReadMoveTheBytes) {
  std::uint8_t out[4] = {0xFF, 0x00, 0xA5, 0x01};
  ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, sizeof out, out), 0u);
  std::uint8_t in[4] = {};
  std::uint32_t size = sizeof in;
  // The simulated device answers a read of the same request and value with the bytes just written
  // to it.
  ASSERT_EQ(VBGenericVendorRead(0, 0xA2, 0x1E00, 0, &size, in), 0u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(HexOf(in, 4), "FF00A501");
  auto log = Log("control");
  ASSERT_EQ(log.size(), 2u);
  // Type 0x40 is a vendor host-to-device request and 0xC0 a vendor device-to-host request, per the
  // USB bmRequestType encoding.
  EXPECT_EQ(log[0]["type"], "0x40");
  EXPECT_EQ(log[0]["value"], "0x1E00");
  EXPECT_EQ(log[0]["data"], "FF00A501");
  EXPECT_EQ(log[1]["type"], "0xC0");
  EXPECT_EQ(log[1]["length"], 4);
}

TEST_P(TransportTest, ShortControlInReportsWhatCameAndWritesNoMore) {
  ASSERT_EQ(kavrix_sim_fail(0, R"({"short": 10})"), 0);
  std::uint8_t buf[64];
  std::memset(buf, 0xEE, sizeof buf);
  std::uint32_t size = 64;
  // The read starts at 0x1DF0, 8 bytes before the serial. The serial 0x1122334455667788 is stored
  // low byte first, so buf[8] and buf[9] hold 88 and 77.
  ASSERT_EQ(GenericVendorRead(0, 0xA2, 0x1DF0, 0, &size, buf), 0u);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(HexOf(buf + 8, 2), "8877") << "serial bytes start at 0x1DF8";
  // The bytes past the 10 the device sent still hold the 0xEE fill, so the call writes nothing
  // beyond the reported size.
  for (int i = 10; i < 64; ++i) ASSERT_EQ(buf[i], 0xEE) << i;
}

TEST_P(TransportTest, ZeroLengthTransfersCarryNoData) {
  std::uint32_t size = 0;
  // A zero size with a null buffer is accepted on both paths and still sends a request, of zero
  // length.
  ASSERT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, nullptr), 0u);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
  auto log = Log("control");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["length"], 0);
  EXPECT_EQ(log[1]["length"], 0);
}

TEST_P(TransportTest, UnreadableCallerMemoryIsRefusedWithNothingSent) {
  TestPage page(TestPage::Access::NoAccess);
  void* p = page.get();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 4, p), ERROR_NOACCESS);
  std::uint32_t size = 4;
  EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, p), ERROR_NOACCESS);
  // A null buffer with a non-zero length is refused the same way as unreadable memory.
  EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 4, nullptr), ERROR_NOACCESS);
  EXPECT_TRUE(Log("control").empty());
}

#ifndef _WIN32
// GenericVendorRead's length and buffer where pages end: a buffer is usable only when
// every page it spans is; the length must be readable before the request and writable
// after it. What reaches the device, and what the caller's memory holds after, per case.
TEST_P(TransportTest, VendorReadArgumentsAtPageEdges) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  enum Page { Good, ReadOnly, Gone };
  struct Case {
    const char* name;
    Page lengthPage;       // the page after the buffer's page holds the length
    Page bufferNextPage;   // the page the buffer runs into
    // A request for 2 bytes fits in the buffer's own page, while 4 bytes cross into the next page.
    std::uint32_t wanted;  // bytes asked; the buffer starts 2 bytes before its page's end
    std::uint32_t code;
    bool sent;
    std::uint32_t lengthAfter;
  };
  // "sent" is whether the request reached the device. A read-only buffer page is found only when
  // the answer is copied back, so the request was already sent. An unmapped page is refused before
  // anything is sent. A read-only length cannot take the size written back and keeps 4.
  const Case cases[] = {
      {"buffer within its page", Good, Gone, 2, 0, true, 2},
      {"buffer into an unmapped page", Good, Gone, 4, ERROR_NOACCESS, false, 4},
      {"buffer into a read-only page", Good, ReadOnly, 4, ERROR_NOACCESS, true, 4},
      {"buffer over two good pages", Good, Good, 4, 0, true, 4},
      {"length read-only", ReadOnly, Good, 4, ERROR_NOACCESS, true, 4},
      {"length unmapped", Gone, Good, 4, ERROR_NOACCESS, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    // Page 0 and 1: the buffer at the end of page 0 runs into page 1. Page 2: the length.
    void* m = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    auto* base = static_cast<std::uint8_t*>(m);
    // Only the two buffer pages are filled. The length page is set through *length just below.
    std::memset(base, 0xEE, 2 * page);
    std::uint8_t* buffer = base + page - 2;
    auto* length = reinterpret_cast<std::uint32_t*>(base + 2 * page);
    *length = c.wanted;
    auto protect = [&](std::uint8_t* at, Page how) {
      ASSERT_EQ(mprotect(at, page, how == Good ? PROT_READ | PROT_WRITE : how == ReadOnly ? PROT_READ : PROT_NONE), 0);
    };
    protect(base + page, c.bufferNextPage);
    protect(base + 2 * page, c.lengthPage);
    // The read starts at 0x1DF8, where the serial begins, so a successful read of 2 bytes yields
    // "8877" and one of 4 bytes yields "88776655".
    EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 0, length, buffer), c.code);
    EXPECT_EQ(Log("control").size(), c.sent ? 1u : 0u);
    // An unmapped length page cannot be read by the test, so the lengthAfter of that case is never
    // checked.
    if (c.lengthPage != Gone) {
      EXPECT_EQ(*length, c.lengthAfter);
    }
    if (c.code == 0) {
      EXPECT_EQ(HexOf(buffer, c.wanted), std::string("88776655").substr(0, 2 * c.wanted)) << "the serial";
    }
    // Each case maps fresh pages, so the protections set for one case do not carry into the next.
    munmap(m, 3 * page);
  }
}
#endif

TEST_P(TransportTest, StalledRequestFailsWithGenFailure) {
  // Request 0x77 is stalled by the simulated device. The next request still succeeds, so a stall
  // does not leave the device unusable.
  EXPECT_EQ(GenericVendorWrite(0, 0x77, 0, 0, 0, nullptr), ERROR_GEN_FAILURE);
  EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u) << "the device stays usable";
}

TEST_P(TransportTest, InjectedErrorsPassThrough) {
  // Two transfers fail. The vendor write uses the first, and the bulk-out below uses the second.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 2, "error": 121})"), 0);
  EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 121u);
  KAVRIX_SKIP_THROUGH_UMOCKDEV("a URB has no time-out status: a bulk transfer the device does not answer waits for "
                               "libusb's own limit (42 s), and one it answers late succeeds");
  std::uint8_t b = 0;
  EXPECT_EQ(ZUM_GenericBulkOut(0, 2, &b, 1, nullptr), 121u);
  // With both injected failures used up, this third transfer succeeds.
  EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
}

TEST_P(TransportTest, BulkPipesWithoutAModelStallAndNeverCrash) {
  std::uint8_t buf[16] = {};
  std::uint32_t n = 123;
  // With no bulk model the simulated device stalls the pipe. n is not checked after the failure.
  EXPECT_EQ(ZUM_GenericBulkIn(0, 6, buf, sizeof buf, &n), ERROR_GEN_FAILURE);
  auto log = Log("bulk");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["ep"], "0x86") << "bulk-in sets bit 0x80 of the pipe";
  // The logged length is the whole 16-byte buffer that was passed.
  EXPECT_EQ(log[0]["length"], 16);
  EXPECT_EQ(DEB_BulkOut(0, 0x82, buf, 4), ERROR_GEN_FAILURE);
  EXPECT_EQ(Log("bulk").back()["ep"], "0x02") << "bulk-out clears it";
  // DEB_BulkIn and DEB_SetInterface are refused on every driver path. For an empty slot, index 7,
  // the missing device is reported first.
  EXPECT_EQ(DEB_BulkIn(0, 0x86, buf, 4), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(DEB_SetInterface(0, 1), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(DEB_SetInterface(7, 1), ERROR_FILE_NOT_FOUND);
}

TEST_P(TransportTest, PipesOnlyOnWinUsb) {
  std::uint32_t pipes[4] = {7, 7, 7, 7};
  // count goes in as the array's capacity and comes back as the total number of pipes, even when
  // that total is more than fits.
  std::uint32_t count = 2;
  if (Legacy()) {
    EXPECT_EQ(GetPipes(0, &count, pipes), ERROR_NOT_SUPPORTED);
    return;
  }
  ASSERT_EQ(GetPipes(0, &count, pipes), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(pipes[0], 0x202u);
  EXPECT_EQ(pipes[1], 0x206u);
  EXPECT_EQ(pipes[2], 7u) << "only the capacity is filled";
  count = 4;
  ASSERT_EQ(GetPipes(0, &count, pipes), 0u);
  EXPECT_EQ(pipes[2], 0x282u);
  EXPECT_EQ(pipes[3], 0x286u);
}

// Two calls on the same thread get the same handle. A second thread gets its own handle on the
// legacy path and the shared one on WinUSB.
TEST_P(TransportTest, LegacyHandlesArePerThreadWinUsbHandleIsShared) {
  void* mine = nullptr;
  void* other = nullptr;
  ASSERT_EQ(GetDeviceHandle(0, &mine), 0u);
  std::uint32_t r = 1;
  std::thread([&] { r = GetDeviceHandle(0, &other); }).join();
  ASSERT_EQ(r, 0u);
  void* again = nullptr;
  ASSERT_EQ(GetDeviceHandle(0, &again), 0u);
  EXPECT_EQ(mine, again);
  if (Legacy()) {
    EXPECT_NE(mine, other);
  } else {
    EXPECT_EQ(mine, other);
  }
  // The other thread's handle works for its transfers too.
  std::thread([&] { r = GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr); }).join();
  EXPECT_EQ(r, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, TransportTest, ::testing::Values("winusb", "legacy", "legacy3"));

}  // namespace
}  // namespace kavrix::test
