// Caller memory that cannot be used: a null pointer, a page the process may not touch,
// and a page it may only read, handed to every class of pointer argument. Each call
// answers its code and the process goes on; nothing is sent to a device for a call
// refused before its request.
#include <array>
#include <vector>

#include "FaultTable.h"

namespace kavrix::test::caller_buffer_table {
namespace {

enum Kind { Null, NoAccess, ReadOnly };
const char* KindName(Kind k) { return k == Null ? "null" : k == NoAccess ? "unmapped" : "read-only"; }

struct Row {
  const char* name;      // the argument's class and the function that takes it
  std::uint32_t pid;
  std::function<std::uint32_t(void*)> call;
  std::array<std::uint32_t, 3> codes;  // for a null, an unmapped and a read-only pointer
};

std::vector<Row> Rows() {
  constexpr std::uint32_t kNoAccess = ERROR_NOACCESS;
  constexpr std::uint32_t kGuard = ERROR_INTERNAL_ERROR;
  return {
      // Values the library writes.
      {"OutWord_ADC_BulkPoll", kBulkAdcPid,
       [](void* p) { return ADC_BulkPoll(0, static_cast<std::uint32_t*>(p)); },
       {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND}},
      {"OutWord_CTR_8254Read", kCounterPid, [](void* p) { return CTR_8254Read(0, 0, 0, static_cast<std::uint16_t*>(p)); },
       {kNoAccess, kNoAccess, kNoAccess}},
      {"OutQuad_GetDeviceSerialNumber", kPlainPid,
       [](void* p) { return GetDeviceSerialNumber(0, static_cast<std::uint64_t*>(p)); }, {kGuard, kGuard, kGuard}},
      {"OutDouble_ADC_GetChannelV", kBulkAdcPid, [](void* p) { return ADC_GetChannelV(0, 0, static_cast<double*>(p)); },
       {kGuard, kGuard, kGuard}},
      // Values the library reads and writes back.
      {"InOutRate_CTR_StartOutputFreq", kCounterPid,
       // A rate of 0 Hz (the read-only page's) stops the output and writes nothing back.
       [](void* p) { return CTR_StartOutputFreq(0, 0, static_cast<double*>(p)); },
       {ERROR_INVALID_PARAMETER, kGuard, 0}},
      {"InOutLength_CustomEEPROMRead", kPlainPid,
       [](void* p) {
         std::uint8_t data[8];
         return CustomEEPROMRead(0, 0, static_cast<std::uint32_t*>(p), data);
       },
       {kNoAccess, kNoAccess, kNoAccess}},
      // Blocks the library reads.
      {"InBlock_GenericVendorWrite", kPlainPid, [](void* p) { return GenericVendorWrite(0, 0xA2, 0x1E00, 0, 16, p); },
       {kNoAccess, kNoAccess, 0}},
      // The port writes take no null check: a fault is a failure like any other.
      {"InBlock_DIO_WriteAll", kPlainPid, [](void* p) { return DIO_WriteAll(0, p); }, {kGuard, kGuard, 0}},
      {"InBlock_DACOutputFrame", kDacPid,
       [](void* p) {
         double clock = 100000;
         std::uint32_t r = DACOutputOpen(0, &clock);
         if (r == 0) r = DACOutputFrame(0, 64, static_cast<std::uint16_t*>(p));
         DACOutputClose(0, 0);
         return r;
       },
       {kNoAccess, kNoAccess, 0}},
      // Blocks the library writes.
      {"OutBlock_GenericVendorRead", kPlainPid,
       [](void* p) {
         std::uint32_t size = 16;
         return GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, p);
       },
       {kNoAccess, kNoAccess, kNoAccess}},
      {"OutBlock_DIO_ReadAll", kPlainPid, [](void* p) { return DIO_ReadAll(0, p); }, {kNoAccess, kNoAccess, kNoAccess}},
      {"OutBlock_CTR_8254ReadAll", kCounterPid, [](void* p) { return CTR_8254ReadAll(0, static_cast<std::uint16_t*>(p)); },
       {kNoAccess, kNoAccess, kNoAccess}},
      {"OutBlock_ADC_GetScan", kBulkAdcPid, [](void* p) { return ADC_GetScan(0, static_cast<std::uint16_t*>(p)); },
       {kGuard, kGuard, kGuard}},
      {"StreamBlock_DIO_StreamFrame", kStreamPid,
       [](void* p) {
         std::uint32_t r = DIO_StreamOpen(0, 1);
         std::uint32_t bytes = 0;
         if (r == 0) r = DIO_StreamFrame(0, 64, static_cast<std::uint16_t*>(p), &bytes);
         DIO_StreamClose(0);
         return r;
       },
       {kNoAccess, kNoAccess, kNoAccess}},
      // A buffer a worker fills after the call has returned.
      {"WorkerBlock_ADC_BulkAcquire", kBulkAdcPid,
       [](void* p) {
         std::uint32_t r = ADC_ADMode(0, 0x05, 0);  // counter-started
         if (r == 0) r = ADC_BulkAcquire(0, 1024, p);
         if (r != 0) return r;
         double hz = 20000;
         CTR_StartOutputFreq(0, 0, &hz);
         for (;;) {
           std::uint32_t left = 0;
           r = ADC_BulkPoll(0, &left);
           if (r != 0 || left == 0) return r;
           std::this_thread::sleep_for(1ms);
         }
       },
       {kNoAccess, kNoAccess, kNoAccess}},
      // Texts. The read-only page holds zeros: an empty file name.
      {"Text_ADC_SetCal", kBulkAdcPid, [](void* p) { return ADC_SetCal(0, static_cast<const char*>(p)); },
       {kGuard, kGuard, kEmptyFileNameError}},
      {"Text_DACSetChannelCal", 0x8070, [](void* p) { return DACSetChannelCal(0, 0, static_cast<const char*>(p)); },
       {kGuard, kGuard, kEmptyFileNameError}},
      {"Text_UploadFirmwares", kPlainPid,
       // The upload answers a count of devices and reports through the last error.
       [](void* p) {
         const std::uint32_t count = KAVRIX_UploadD15LoFirmwaresByPID(static_cast<const char*>(p));
         EXPECT_EQ(count, 0u);
         return GetLastError();
       },
       {kGuard, kGuard, 0}},
  };
}

class CallerBufferTable : public FaultTest, public ::testing::WithParamInterface<Row> {};

TEST_P(CallerBufferTable, AnswersItsCodeForEveryKindOfBadPointer) {
  const Row& row = GetParam();
  for (Kind kind : {Null, NoAccess, ReadOnly}) {
    SCOPED_TRACE(KindName(kind));
    Use(DeviceJson(row.pid, "winusb"));
    TestPage noAccess(TestPage::Access::NoAccess);
    TestPage readOnly(TestPage::Access::ReadOnly);
    ASSERT_TRUE(noAccess && readOnly);
    void* p = kind == Null ? nullptr : kind == NoAccess ? noAccess.get() : readOnly.get();
    EXPECT_EQ(Bounded(row.name, [&] { return row.call(p); }), row.codes[kind]);
    ExpectNoWorkerLeft();
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, CallerBufferTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrix::test::caller_buffer_table
