// QueryDeviceInfo: product ID, name, ports and counters of a device.
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

class DeviceInfoTest : public SimTest {
 protected:
  // Each test starts with one legacy device in slot 0, named with the three bytes "ABC".
  void SetUp() override { LoadBench({DeviceJson(0x8001, "legacy", {{"name", "ABC"}})}); }
};

TEST_F(DeviceInfoTest, NameFitsOrIsCutWithoutTerminator) {
  struct Case {
    std::uint32_t size;
    const char* expect;  // bytes written, the rest must stay untouched
    std::size_t written;
  };
  // Traced: size 10 gets "ABC" and a terminator (4 bytes); size 4 just fits the terminator; size 3
  // gets the letters with no terminator; size 2 is cut to "AB"; size 0 writes nothing.
  const Case cases[] = {{10, "ABC", 4}, {4, "ABC", 4}, {3, "ABC", 3}, {2, "AB", 2}, {0, "", 0}};
  for (const auto& c : cases) {
    char name[12];
    // The '#' fill shows any byte the call writes past its limit.
    std::memset(name, '#', sizeof name);
    std::uint32_t size = c.size;
    ASSERT_EQ(QueryDeviceInfo(0, nullptr, &size, name, nullptr, nullptr), 0u) << c.size;
    // The size comes back as the full name length, 3, whatever buffer size was given.
    EXPECT_EQ(size, 3u) << c.size;
    EXPECT_EQ(std::string(name, std::strlen(c.expect)), c.expect) << c.size;
    // Only the cases with room for a terminator check for one.
    if (c.written > std::strlen(c.expect)) {
      EXPECT_EQ(name[std::strlen(c.expect)], '\0') << c.size;
    }
    EXPECT_EQ(name[c.written], '#') << "nothing past " << c.written << " bytes for size " << c.size;
    // The name read asks for (size + 1) UTF-16 units.
    auto log = Log("control");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["value"], "0x0302");
    // For size 10 that is 11 units, a length of 22 bytes.
    EXPECT_EQ(log.back()["length"], 2 * (c.size + 1));
    ClearLog();
  }
}

TEST_F(DeviceInfoTest, AllPointersNilSendsOnlyTheProbe) {
  ASSERT_EQ(QueryDeviceInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  // With no outputs asked for, the first call still sends its probe transfers, but none of them
  // reads the name.
  for (const auto& e : Log("control")) EXPECT_NE(e["value"], "0x0302") << "no name read";
  ClearLog();
  ASSERT_EQ(QueryDeviceInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  // Repeated with the same null pointers, the call sends no transfer at all.
  EXPECT_TRUE(Log().empty());
}

TEST_F(DeviceInfoTest, UnoccupiedSlotRunsDiscovery) {
  // The plugged device sits in no slot yet; querying the empty slot 1 runs discovery, which places
  // it there.
  ASSERT_GE(kavrix_sim_plug(DeviceJson(0x8005, "winusb").c_str()), 0);
  std::uint32_t pid = 0, dio = 0;
  ASSERT_EQ(QueryDeviceInfo(1, &pid, nullptr, nullptr, &dio, nullptr), 0u);
  EXPECT_EQ(pid, 0x8005u);
  EXPECT_EQ(dio, 3u);
  // Slot 2 stays empty after that discovery, so it answers not-found.
  EXPECT_EQ(QueryDeviceInfo(2, &pid, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceInfoTest, BadPointersEndInTheGuardNotACrash) {
  // Address 8 is not usable memory; the call must report ERROR_INTERNAL_ERROR rather than crash.
  std::uint32_t size = 8;
  EXPECT_EQ(QueryDeviceInfo(0, reinterpret_cast<std::uint32_t*>(8), &size, nullptr, nullptr, nullptr),
            ERROR_INTERNAL_ERROR);
}

}  // namespace
}  // namespace kavrix::test
