// 8254 counter/timers: addressing, control words, reads, gates, and frequency output.
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "DigitalFixture.h"

namespace kavrix::test {
namespace {

// The block counts match the counters column of the probe table in ProbeTest.
constexpr std::uint32_t kThreeBlocks = 0x8001;  // 3 MHz block clock
constexpr std::uint32_t kTwoBlocks = 0x8006;    // 10 MHz block clock
constexpr std::uint32_t kOneBlock = 0x8040;     // 10 MHz block clock
constexpr std::uint32_t kFiveBlocks = 0x8020;   // gate selectable

class CounterTest : public DigitalTest {};

struct AddressCase {
  const char* name;
  std::uint32_t pid, block, counter, mode;
  std::uint32_t result;
  // The expected request value has the 8254 control word in its high byte and the block in its low
  // byte. For 0x7401, the 0x74 selects counter 1, low byte then high byte, mode 2, binary, and the
  // 01 is block 1.
  std::uint32_t value;  // of the request, when sent
};

TEST_F(CounterTest, AddressingAndControlWords) {
  const AddressCase cases[] = {
      {"flat 4 is block 1 counter 1", kTwoBlocks, 0, 4, 2, 0, 0x7401},
      {"flat 4 on one block", kOneBlock, 0, 4, 2, ERROR_INVALID_ADDRESS, 0},
      {"block 1 counter 3", kTwoBlocks, 1, 3, 2, ERROR_INVALID_ADDRESS, 0},
      {"block 2 of two", kTwoBlocks, 2, 0, 0, ERROR_INVALID_ADDRESS, 0},
      {"block 2 counter 0 of three", kThreeBlocks, 2, 0, 0, 0, 0x3002},
      {"mode 5 counter 2 block 0", kTwoBlocks, 0, 2, 5, 0, 0xBA00},
      {"mode 6", kTwoBlocks, 0, 2, 6, ERROR_INVALID_ADDRESS, 0},
      {"flat 8 of three blocks", kThreeBlocks, 0, 8, 3, 0, 0xB602},
      {"flat 9 of three blocks", kThreeBlocks, 0, 9, 0, ERROR_INVALID_ADDRESS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.pid);
    EXPECT_EQ(CTR_8254Mode(0, c.block, c.counter, c.mode), c.result);
    // CTR_8254ModeLoad must accept or refuse exactly what CTR_8254Mode does. It sends request 0x23
    // with the load in the index, while CTR_8254Mode sends 0x21 with an index of 0.
    EXPECT_EQ(CTR_8254ModeLoad(0, c.block, c.counter, c.mode, 0x0102), c.result);
    auto sent = Sent();
    if (c.result != 0) {
      // A refused address sends nothing for either call.
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 2u);
    ExpectRequest(sent[0], "out", 0x21, c.value, 0, 0);
    ExpectRequest(sent[1], "out", 0x23, c.value, 0x0102, 0);
  }
}

TEST_F(CounterTest, LoadSendsOnlyTheCounterSelect) {
  Use(kTwoBlocks);
  ASSERT_EQ(CTR_8254Mode(0, 0, 2, 0), 0u);
  ASSERT_EQ(CTR_8254Load(0, 0, 2, 0x1234), 0u);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // Value 0x8000 carries only the counter-select bits for counter 2 (binary 10 in bits 7–6) and
  // block 0, with no read/write or mode bits.
  ExpectRequest(sent[1], "out", 0x22, 0x8000, 0x1234, 0);
  auto counter = State(0)["counters"]["blocks"][0][2];
  EXPECT_EQ(counter["mode"], 0) << "the load kept the mode";
  EXPECT_EQ(counter["load"], 0x1234);
}

TEST_F(CounterTest, ReadAllAndLatchedCoverEveryBlock) {
  // The bench holds that counter's gate low after its first clock, so the count it reads
  // back does not depend on how long the requests take.
  Use(kFiveBlocks, "winusb", {{"counter_gates", Json::array({{{"block", 4}, {"counter", 1}, {"low_after", 1}}})}});
  std::uint16_t all[15];
  std::uint8_t latched[31];
  // Flat 13 is 4 × 3 + 1, which is block 4 counter 1.
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 13, 0, 0x4321), 0u);  // block 4, counter 1
  ASSERT_EQ(CTR_8254ReadAll(0, all), 0u);
  ASSERT_EQ(CTR_8254ReadLatched(0, latched), 0u);
  auto sent = Sent();
  // Fifteen counters of 2 bytes each make the 30-byte ReadAll. The latched read asks for 31 bytes.
  ASSERT_EQ(sent.size(), 3u);
  ExpectRequest(sent[1], "in", 0x25, 0, 0, 30);
  ExpectRequest(sent[2], "in", 0x26, 0, 0, 31);
  EXPECT_EQ(all[13], 0x4321) << "flat position 13 is block 4 counter 1";
  // Block 4 counter 0 was never loaded, so it reads 0.
  EXPECT_EQ(all[12], 0);
}

TEST_F(CounterTest, GateSelection) {
  Use(kFiveBlocks);
  // The five-block device accepts gate selections up to 14 and refuses 15 before anything is sent.
  EXPECT_EQ(CTR_8254SelectGate(0, 14), 0u);
  EXPECT_EQ(CTR_8254SelectGate(0, 15), ERROR_INVALID_ADDRESS);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  ExpectRequest(sent[0], "out", 0x24, 14, 0, 0);
  EXPECT_EQ(State(0)["counters"]["gate"], 14);
  Use(kThreeBlocks);
  // Devices without a selectable gate, or without counters at all, refuse with
  // ERROR_BAD_TOKEN_TYPE and send nothing.
  EXPECT_EQ(CTR_8254SelectGate(0, 0), ERROR_BAD_TOKEN_TYPE);
  Use(0x8004);  // no counters at all
  std::uint16_t v = 0;
  EXPECT_EQ(CTR_8254Read(0, 0, 0, &v), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(CTR_8254SelectGate(0, 0), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(CTR_StartOutputFreq(0, 0, nullptr), ERROR_BAD_TOKEN_TYPE);
  EXPECT_TRUE(Sent().empty());
}

// Counter 1 divides the 3 MHz clock by 3000; counter 2 counts its 1 kHz output.
TEST_F(CounterTest, TheCountersCountInRealTime) {
  Use(kThreeBlocks);
  // 3 MHz divided by 3000 gives 1 kHz, so the mode-0 counter 2 counts down about once a
  // millisecond from 10000.
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 1, 2, 3000), 0u);
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 2, 0, 10000), 0u);
  // Waiting 5 ms lets counter 2 start moving before the first read, so first is already below
  // 10000.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::uint16_t first = 0, second = 0;
  std::uint8_t status = 0;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(CTR_8254ReadStatus(0, 0, 2, &first, &status), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(CTR_8254Read(0, 0, 2, &second), 0u);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(first, 10000);
  EXPECT_LT(second, first);
  // Over at least 50 ms the count drops by at least 45 and by no more than the measured
  // milliseconds plus 2, at one count per millisecond.
  EXPECT_GE(first - second, 45);
  EXPECT_LE(first - second, ms + 2);
  EXPECT_EQ(status, 0x30) << "OUT low before terminal count, count loaded, both bytes, mode 0";
  // Sent()[0] and Sent()[1] are the two loads. The status read asks for 3 bytes (the count and the
  // status byte), and the plain read asks for 2.
  ExpectRequest(Sent()[2], "in", 0x20, 0x0200, 0, 3);
  ExpectRequest(Sent()[3], "in", 0x20, 0x0200, 0, 2);
}

TEST_F(CounterTest, StatusShowsAControlWordWaitingForItsCount) {
  Use(kTwoBlocks);
  ASSERT_EQ(CTR_8254Mode(0, 1, 0, 3), 0u);
  std::uint16_t v = 0;
  std::uint8_t status = 0;
  ASSERT_EQ(CTR_8254ReadStatus(0, 1, 0, &v, &status), 0u);
  // In the 8254 status byte the mode sits in bits 3–1, hence 3 << 1. Bits 5–4 are the read/write
  // setting.
  EXPECT_EQ(status, 0x80 | 0x40 | 0x30 | 3 << 1) << "OUT high, null count, mode 3";
}

TEST_F(CounterTest, ReadModeLoadAnswersTheCountBeforeReprogramming) {
  Use(kThreeBlocks);
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 1, 2, 3000), 0u);
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 2, 0, 50000), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::uint16_t before = 0;
  ASSERT_EQ(CTR_8254ReadModeLoad(0, 0, 2, 0, 60000, &before), 0u);
  // After about 20 ms at 1 kHz the count has fallen by roughly 20, and the bounds allow wide slack
  // around that.
  EXPECT_LT(before, 50000 - 10);
  EXPECT_GT(before, 50000 - 5000);
  // One request both returns the old count in 2 bytes and writes the new control word 0xB0
  // (counter 2, both bytes, mode 0) with the load 60000 in its index.
  ExpectRequest(Sent()[2], "in", 0x23, 0x3000 | 0x8000, 60000, 2);
  EXPECT_EQ(State(0)["counters"]["blocks"][0][2]["load"], 60000);
}

TEST_F(CounterTest, ReadStatusZeroesOutputsWhenTheReadFails) {
  Use(kTwoBlocks);
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31})"), 0);
  std::uint16_t v = 0xEEEE;
  std::uint8_t status = 0xEE;
  // The injected failure comes back as ERROR_GEN_FAILURE. Both outputs are zeroed rather than left
  // at their 0xEE fill.
  EXPECT_EQ(CTR_8254ReadStatus(0, 0, 0, &v, &status), ERROR_GEN_FAILURE);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(status, 0);
}

struct FreqCase {
  const char* name;
  double wanted;
  // The two loads divide the 10 MHz block clock in turn, so the programmed rate is 1e7 / (a × b).
  std::uint32_t a, b;  // loads of counters 1 and 2
  double programmed;
};

class OutputFreqTest : public DigitalTest, public ::testing::WithParamInterface<FreqCase> {};

TEST_P(OutputFreqTest, ProgramsTheDivisorPair) {
  const FreqCase& c = GetParam();
  Use(kTwoBlocks);
  double hz = c.wanted;
  // Block 1 takes the requested rate and writes the rate it actually programmed back into hz.
  ASSERT_EQ(CTR_StartOutputFreq(0, 1, &hz), 0u);
  EXPECT_DOUBLE_EQ(hz, c.programmed);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // Counter 1 runs in mode 2 (0x74) with the larger divisor, and counter 2 in mode 3 (0xB6) with
  // the one at or below the square root.
  ExpectRequest(sent[0], "out", 0x23, 0x7401, c.a, 0);
  ExpectRequest(sent[1], "out", 0x23, 0xB601, c.b, 0);
  auto block = State(0)["counters"]["blocks"][1];
  EXPECT_DOUBLE_EQ(block[2]["output_hz"].get<double>(), c.programmed);
}

INSTANTIATE_TEST_SUITE_P(
    RootClock10MHz, OutputFreqTest,
    ::testing::Values(FreqCase{"exact square", 1000, 100, 100, 1000},
                      FreqCase{"above a quarter of the clock", 3e6, 2, 2, 2.5e6},
                      FreqCase{"a quarter of the clock", 2.5e6, 2, 2, 2.5e6},
                      // 9991 = 97 x 103: below sqrt, the first exact pair
                      FreqCase{"exact pair below sqrt", 1e7 / 9991, 103, 97, 1e7 / 9991},
                      // 30030 has exact pairs 165 x 182, 154 x 195 ...: the first one down from 173 wins
                      FreqCase{"first exact pair wins", 1e7 / 30030, 182, 165, 1e7 / 30030},
                      // no exact pair: the smallest error found walking down
                      FreqCase{"inexact", 7, 18797, 76, 1e7 / (18797.0 * 76.0)},
                      FreqCase{"lowest that fits", 1e7 / (65535.0 * 65535.0), 65535, 65535,
                               1e7 / (65535.0 * 65535.0)}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in parameter names, so every other
      // character becomes '_'.
      std::string n = info.param.name;
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(CounterTest, OutputFreqOnBlockZeroIsTheConverterClock) {
  Use(kTwoBlocks);
  double hz = 1000;
  ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
  EXPECT_DOUBLE_EQ(State(0)["counters"]["counter2_output_hz"].get<double>(), 1000.0);
  // On block 0 the rate goes into counter2_output_hz. The first load is 100 with control word
  // 0x74, and 100 × 100 divides 10 MHz down to 1 kHz.
  ExpectRequest(Sent()[0], "out", 0x23, 0x7400, 100, 0);
  // Zero stops it: two control words without counts, rate untouched.
  ClearLog();
  hz = 0;
  ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
  EXPECT_EQ(hz, 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  ExpectRequest(sent[0], "out", 0x21, 0x7400, 0, 0);
  ExpectRequest(sent[1], "out", 0x21, 0xB600, 0, 0);
  EXPECT_EQ(State(0)["counters"]["counter2_output_hz"].get<double>(), 0.0);
}

TEST_F(CounterTest, OutputFreqRefusals) {
  Use(kTwoBlocks);
  struct Case {
    const char* name;
    std::uint32_t block;
    double hz;
    bool nullHz;
    std::uint32_t result;
  } cases[] = {
      {"block = Counters, before the pointer", 2, 0, true, ERROR_INVALID_ADDRESS},
      {"null pointer", 1, 0, true, ERROR_INVALID_PARAMETER},
      {"not a number", 0, std::numeric_limits<double>::quiet_NaN(), false, ERROR_INVALID_DATA},
      {"too low for 16-bit divisors", 0, 1e-3, false, ERROR_INVALID_PARAMETER},
      {"so low the quotient overflows", 0, 1e-300, false, ERROR_INVALID_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double hz = c.hz;
    EXPECT_EQ(CTR_StartOutputFreq(0, c.block, c.nullHz ? nullptr : &hz), c.result);
    // On every refusal hz is left as passed. NaN is compared with isnan because NaN never equals
    // itself.
    if (!c.nullHz) { EXPECT_TRUE(std::isnan(c.hz) ? std::isnan(hz) : hz == c.hz) << "rate unchanged"; }
    EXPECT_TRUE(Sent().empty());
  }
  // Negative rates stop the output like zero.
  double hz = -5;
  EXPECT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
  EXPECT_EQ(Sent().size(), 2u);
  // The stop sends its two control words and leaves the negative value in hz.
  EXPECT_EQ(hz, -5);
}

TEST_F(CounterTest, OutputFreqReturnsTheSecondRequestsResult) {
  Use(kTwoBlocks);
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 121})"), 0);
  double hz = 1000;
  // Only the first of the two requests fails here, and the call still returns 0.
  EXPECT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u) << "the first request's failure is not reported";
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 2, "error": 121})"), 0);
  EXPECT_EQ(CTR_StartOutputFreq(0, 0, &hz), 121u);
  // Both calls are logged with two requests each, the failed ones included.
  EXPECT_EQ(Sent().size(), 4u);
}

}  // namespace
}  // namespace kavrix::test
