// Sizes at the edges: 0, 1, an odd size, the largest a function takes and one more,
// for every kind of size argument. Each answers its code and moves exactly the bytes
// it reports, never more than the caller's buffer holds.
#include <vector>

#include "FaultTable.h"

namespace kavrix::test::size_table {
namespace {

struct Row {
  const char* name;
  std::uint32_t pid;
  std::uint32_t size;
  std::uint32_t code;
  std::uint32_t reported;  // the size written back, where the function writes one
  std::function<std::uint32_t(std::uint32_t size, std::uint32_t& reported, std::vector<std::uint8_t>& buffer)> call;
};

// The plug-and-play record: 15 bytes, whatever is asked.
std::uint32_t ReadPnp(std::uint32_t size, std::uint32_t& reported, std::vector<std::uint8_t>& buffer) {
  reported = size;
  return GenericVendorRead(0, 0x3F, 0, 0, &reported, buffer.data());
}
std::uint32_t WriteEeprom(std::uint32_t size, std::uint32_t& reported, std::vector<std::uint8_t>& buffer) {
  reported = size;
  return CustomEEPROMWrite(0, 0, size, buffer.data());
}
std::uint32_t ReadEeprom(std::uint32_t size, std::uint32_t& reported, std::vector<std::uint8_t>& buffer) {
  reported = size;
  return CustomEEPROMRead(0, 0, &reported, buffer.data());
}
std::uint32_t DacFrame(std::uint32_t size, std::uint32_t& reported, std::vector<std::uint8_t>& buffer) {
  reported = size;
  double clock = 100000;
  std::uint32_t r = DACOutputOpen(0, &clock);
  if (r == 0) r = DACOutputFrame(0, size, reinterpret_cast<std::uint16_t*>(buffer.data()));
  DACOutputClose(0, 0);
  return r;
}
std::uint32_t StreamFrame(std::uint32_t size, std::uint32_t& reported, std::vector<std::uint8_t>& buffer) {
  std::uint32_t r = DIO_StreamOpen(0, 0);
  reported = 0;
  if (r == 0) r = DIO_StreamFrame(0, size, reinterpret_cast<std::uint16_t*>(buffer.data()), &reported);
  DIO_StreamClose(0);
  return r;
}
std::uint32_t ContinuousBuffer(std::uint32_t size, std::uint32_t& reported, std::vector<std::uint8_t>&) {
  reported = size;
  std::uint32_t r = ADC_BulkContinuousCallbackStart(0, size, 2, 0, &Sink::Callback);
  if (r == 0) r = ADC_BulkContinuousEnd(0, nullptr);
  return r;
}

std::vector<Row> Rows() {
  // A control transfer's length is 16 bits: a read of 65,536 bytes asks for 0.
  return {
      {"ControlIn_0", kPlainPid, 0, 0, 0, ReadPnp},
      {"ControlIn_1", kPlainPid, 1, 0, 1, ReadPnp},
      {"ControlIn_Odd", kPlainPid, 7, 0, 7, ReadPnp},
      {"ControlIn_Max", kPlainPid, 0xFFFF, 0, 15, ReadPnp},
      {"ControlIn_MaxPlus1", kPlainPid, 0x10000, 0, 0, ReadPnp},
      {"EepromRead_0", kPlainPid, 0, 0, 0, ReadEeprom},
      {"EepromRead_1", kPlainPid, 1, 0, 1, ReadEeprom},
      {"EepromRead_Odd", kPlainPid, 33, 0, 33, ReadEeprom},
      {"EepromRead_Max", kPlainPid, 256, 0, 256, ReadEeprom},
      {"EepromRead_MaxPlus1", kPlainPid, 257, ERROR_BAD_LENGTH, 257, ReadEeprom},
      {"EepromWrite_0", kPlainPid, 0, 0, 0, WriteEeprom},
      {"EepromWrite_Odd", kPlainPid, 33, 0, 33, WriteEeprom},
      {"EepromWrite_Max", kPlainPid, 256, 0, 256, WriteEeprom},
      {"EepromWrite_MaxPlus1", kPlainPid, 257, ERROR_BAD_LENGTH, 257, WriteEeprom},
      {"DacFrame_0", kDacPid, 0, ERROR_INVALID_PARAMETER, 0, DacFrame},
      {"DacFrame_1", kDacPid, 1, 0, 1, DacFrame},
      {"DacFrame_Odd", kDacPid, 4097, 0, 4097, DacFrame},
      {"DacFrame_Max", kDacPid, 6400, 0, 6400, DacFrame},
      {"DacFrame_MaxPlus1", kDacPid, 6401, ERROR_OUTOFMEMORY, 6401, DacFrame},
      {"StreamFrame_0", kStreamPid, 0, ERROR_INVALID_PARAMETER, 0, StreamFrame},
      {"StreamFrame_1", kStreamPid, 1, 0, 2, StreamFrame},
      {"StreamFrame_Odd", kStreamPid, 31745, 0, 63490, StreamFrame},
      {"ContinuousBuffer_0", kBulkAdcPid, 0, ERROR_INVALID_USER_BUFFER, 0, ContinuousBuffer},
      {"ContinuousBuffer_1", kBulkAdcPid, 1, ERROR_INVALID_USER_BUFFER, 1, ContinuousBuffer},
      {"ContinuousBuffer_Odd", kBulkAdcPid, 513, ERROR_INVALID_USER_BUFFER, 513, ContinuousBuffer},
      {"ContinuousBuffer_OnePacket", kBulkAdcPid, 512, 0, 512, ContinuousBuffer},
  };
}

class SizeTable : public FaultTest, public ::testing::WithParamInterface<Row> {};

TEST_P(SizeTable, AnswersItsCodeAndKeepsToTheBuffer) {
  const Row& row = GetParam();
  Use(DeviceJson(row.pid, "winusb"));
  // The buffer holds exactly what the size names (two bytes a point for frames), with a
  // guard behind it that nothing may touch.
  const std::size_t bytes = row.pid == kDacPid || row.pid == kStreamPid ? 2 * std::size_t{row.size} : row.size;
  std::vector<std::uint8_t> buffer(bytes + 64, 0x5A);
  std::uint32_t reported = 0;
  EXPECT_EQ(Bounded(row.name, [&] { return row.call(row.size, reported, buffer); }), row.code);
  EXPECT_EQ(reported, row.reported);
  for (std::size_t i = bytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x5A) << "byte " << i << " behind the buffer";
  ExpectNoWorkerLeft();
}

INSTANTIATE_TEST_SUITE_P(Faults, SizeTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrix::test::size_table
