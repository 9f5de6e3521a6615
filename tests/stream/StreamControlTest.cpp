// Opening and closing the digital stream, its clocks, and the FIFO controls.
#include "StreamTestSupport.h"

namespace kavrix::test {
namespace {

using StreamControlTest = StreamDeviceTest;

TEST_F(StreamControlTest, DevicesWithoutAStreamRefuseEveryCall) {
  // On a board without a stream, all six calls return ERROR_BAD_TOKEN_TYPE and nothing reaches the
  // device.
  Bench(kPlainPid);
  double r = 1000, w = 1000;
  std::uint16_t p[1] = {};
  // bytes starts at 0xDEAD so that the check that follows shows the refused frame still writes 0
  // to it.
  std::uint32_t bytes = 0xDEAD, status = 0;
  EXPECT_EQ(DIO_StreamOpen(0, 1), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(DIO_StreamSetClocks(0, &r, &w), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(DIO_StreamFrame(0, 1, p, &bytes), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(DIO_StreamClose(0), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(KAVRIX_ClearFIFO(0, 0), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(KAVRIX_GetStreamStatus(0, &status), ERROR_BAD_TOKEN_TYPE);
  EXPECT_TRUE(Log().empty());
}

TEST_F(StreamControlTest, OpenCloseLifecycle) {
  Bench(kStreamPid);
  std::uint16_t p[4] = {};
  std::uint32_t bytes = 0xDEAD;
  EXPECT_EQ(DIO_StreamFrame(0, 4, p, &bytes), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(DIO_StreamClose(0), ERROR_FILE_NOT_FOUND);

  // Argument 1 opens the stream for reading and 0 for writing, as the device's mode shows below.
  ASSERT_EQ(DIO_StreamOpen(0, 1), 0u);
  // A second open while one is open is refused on the host. The control log shows no third
  // request.
  EXPECT_EQ(DIO_StreamOpen(0, 0), ERROR_TOO_MANY_OPEN_FILES);
  // Zero points is refused, and so is a null byte-count pointer, with a different error.
  EXPECT_EQ(DIO_StreamFrame(0, 0, p, &bytes), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DIO_StreamFrame(0, 4, p, nullptr), ERROR_INTERNAL_ERROR);
  EXPECT_EQ(DIO_StreamClose(0), 0u);
  EXPECT_EQ(DIO_StreamClose(0), ERROR_FILE_NOT_FOUND);
  // The mode stays "read" because the close sends nothing to the device.
  EXPECT_EQ(State(0)["dio_stream"]["mode"], "read") << "closing does not tell the device";

  ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);
  auto log = Log("control");
  ASSERT_EQ(log.size(), 2u) << "only the two opens reach the device";
  // The read open sends 0xBC and the write open sends 0xBB. Both are vendor OUT requests (0x40)
  // with no data stage.
  EXPECT_EQ(log[0]["request"], "0xBC");
  EXPECT_EQ(log[1]["request"], "0xBB");
  for (auto& e : log) {
    EXPECT_EQ(e["type"], "0x40");
    EXPECT_EQ(e["length"], 0);
  }
  EXPECT_EQ(State(0)["dio_stream"]["mode"], "write");
}

TEST_F(StreamControlTest, RefusedOpenLeavesTheStreamClosed) {
  Bench(kStreamPid);
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31})"), 0);
  // The device's error 31 is returned as it is. The stream stays closed, so the open that follows
  // succeeds rather than giving ERROR_TOO_MANY_OPEN_FILES.
  EXPECT_EQ(DIO_StreamOpen(0, 1), 31u);
  std::uint16_t p[1];
  std::uint32_t bytes = 0;
  EXPECT_EQ(DIO_StreamFrame(0, 1, p, &bytes), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DIO_StreamOpen(0, 1), 0u);
}

// A requested read and write clock, the 0xBD payload as hex, and the clock values the call writes
// back.
struct ClockCase {
  double read, write;
  std::string payload;  // the 0xBD data
  double readAfter, writeAfter;
};

TEST_F(StreamControlTest, ClocksSendFlagsAndOscillatorCodes) {
  Bench(kStreamPid);
  // 1,000,000 Hz becomes 2078 × 512 / (2 − 959/1024) ≈ 1,000,432 Hz. A clock of 0 stays 0. A 500
  // Hz read clock is raised to 1039 Hz.
  const ClockCase cases[] = {
      {0, 0, "0300000000", 0, 0},
      {0, 1000000, "029EFC0000", 0, 2078.0 * 512 / (2 - 959.0 / 1024)},
      {1000000, 0, "0100009EFC", 2078.0 * 512 / (2 - 959.0 / 1024), 0},
      {500, 2078, "0010000000", 1039, 2078},  // limited to the slowest setting, then rewritten
  };
  for (const auto& c : cases) {
    ClearLog();
    double read = c.read, write = c.write;
    ASSERT_EQ(DIO_StreamSetClocks(0, &read, &write), 0u) << "stream need not be open";
    auto log = Log("control");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["request"], "0xBD");
    EXPECT_EQ(log[0]["data"], c.payload) << c.read << " / " << c.write;
    EXPECT_NEAR(read, c.readAfter, 1e-6);
    EXPECT_NEAR(write, c.writeAfter, 1e-6);
    // The device holds the same values the caller gets back, so the rewritten figure is the rate
    // actually used.
    const Json s = State(0)["dio_stream"];
    EXPECT_NEAR(s["read_clock_hz"].get<double>(), c.readAfter, 1e-6);
    EXPECT_NEAR(s["write_clock_hz"].get<double>(), c.writeAfter, 1e-6);
  }
}

TEST_F(StreamControlTest, ClocksAreRewrittenEvenWhenTheDeviceRefuses) {
  Bench(kStreamPid);
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31})"), 0);
  double read = 500, write = 1000000;
  // Even when the device refuses, both clocks are rewritten. A null read pointer gives
  // ERROR_INTERNAL_ERROR.
  EXPECT_EQ(DIO_StreamSetClocks(0, &read, &write), 31u);
  EXPECT_NEAR(read, 1039, 1e-6);
  EXPECT_NEAR(write, 1000432, 1);
  EXPECT_EQ(DIO_StreamSetClocks(0, nullptr, &write), ERROR_INTERNAL_ERROR);
}

TEST_F(StreamControlTest, ClearFifoMethods) {
  Bench(kStreamPid);
  // Methods 0, 1, 5 and 86 each send their own request. Methods 2, 4 and 0xFFFFFFFF are refused
  // before any transfer.
  const std::pair<std::uint32_t, const char*> methods[] = {
      {0, "0x35"}, {1, "0x34"}, {5, "0x38"}, {86, "0x36"}, {2, nullptr}, {4, nullptr}, {0xFFFFFFFF, nullptr}};
  Json sent = Json::array();
  for (auto [method, request] : methods) {
    ClearLog();
    if (!request) {
      EXPECT_EQ(KAVRIX_ClearFIFO(0, method), ERROR_INVALID_PARAMETER) << method;
      EXPECT_TRUE(Log().empty()) << method;
      continue;
    }
    ASSERT_EQ(KAVRIX_ClearFIFO(0, method), 0u) << method;
    auto log = Log("control");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["request"], request);
    EXPECT_EQ(log[0]["type"], "0x40");
    EXPECT_EQ(log[0]["length"], 0);
    sent.push_back(request);
  }
  // The device's list of clears must equal the accepted requests in order, so refused methods
  // leave no trace.
  EXPECT_EQ(State(0)["dio_stream"]["fifo_clears"], sent);
}

TEST_F(StreamControlTest, StreamStatusIsTheDevicesFourBytes) {
  Bench(kStreamPid);
  ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);
  std::uint32_t status = 0xDEADBEEF;
  ASSERT_EQ(KAVRIX_GetStreamStatus(0, &status), 0u);
  EXPECT_EQ(status, 0x00020000u) << "write stream flag, empty FIFO";
  auto log = Log("control");
  ASSERT_FALSE(log.empty());
  // The status is one vendor IN request (0xC0) asking for four bytes.
  EXPECT_EQ(log.back()["request"], "0xB4");
  EXPECT_EQ(log.back()["type"], "0xC0");
  EXPECT_EQ(log.back()["length"], 4);

  // A short answer leaves zeros behind it, not whatever the caller had.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"short": 2})"), 0);
  // After a two-byte answer the status reads 0, not the 0xDEADBEEF set here. The value is zeroed
  // before the copy.
  status = 0xDEADBEEF;
  ASSERT_EQ(KAVRIX_GetStreamStatus(0, &status), 0u);
  EXPECT_EQ(status, 0u);

  // A failed read leaves the caller's value alone.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31})"), 0);
  status = 0xDEADBEEF;
  EXPECT_EQ(KAVRIX_GetStreamStatus(0, &status), 31u);
  EXPECT_EQ(status, 0xDEADBEEFu);
  // A null status pointer gives ERROR_INTERNAL_ERROR.
  EXPECT_EQ(KAVRIX_GetStreamStatus(0, nullptr), ERROR_INTERNAL_ERROR);
}

}  // namespace
}  // namespace kavrix::test
