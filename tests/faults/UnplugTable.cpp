// A device that leaves in the middle of each kind of work: the call that meets the
// vanished device answers ERROR_DEVICE_REMOVED (or the code its function documents for a
// failed stream) within its time limit, every worker the work started ends by itself,
// and the slot answers as a device that is gone until the table lets it go.
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

#include "FaultTable.h"

namespace kavrix::test::unplug_table {
namespace {

// A bulk acquisition of 100,000 samples at 20 kHz: five seconds of work.
std::vector<std::uint16_t>& BulkBuffer() {
  static std::vector<std::uint16_t> b(100000);
  return b;
}
void StartBulk() {
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 0), 0u);
  ASSERT_EQ(ADC_SetOversample(0, 0), 0u);
  ASSERT_EQ(ADC_ADMode(0, 0x05, 0), 0u);  // counter-started
  ASSERT_EQ(ADC_BulkAcquire(0, 200000, BulkBuffer().data()), 0u);
  double hz = 20000;
  ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
}
// Polls the acquisition until it stops reporting progress; its last code.
std::uint32_t PollToTheEnd() {
  for (;;) {
    std::uint32_t left = 0;
    const std::uint32_t r = ADC_BulkPoll(0, &left);
    if (r != 0 || left == 0) return r;
    std::this_thread::sleep_for(1ms);
  }
}

void StartRing() {
  std::vector<std::uint8_t> block(20, 0);
  block[17] = 0x05;
  std::uint32_t size = 20;
  double rate = 1000;
  ASSERT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, &rate, 65536, 0), 0u);
}
std::uint32_t ReadRingForever() {
  std::vector<std::uint8_t> block(20, 0);
  std::uint32_t scans = 1000000;
  std::vector<double> out(scans);
  // What arrived before the failure is delivered; after it, the wait gives up.
  std::uint32_t r = ADC_ReadData(0, block.data(), &scans, out.data(), std::numeric_limits<double>::infinity());
  if (r == 0) {
    scans = 1;
    r = ADC_ReadData(0, block.data(), &scans, out.data(), std::numeric_limits<double>::infinity());
  }
  return r;
}

void StartDacStream() {
  double clock = 200000.0;
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
  std::vector<std::uint16_t> frame(4096);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint16_t>(i * 16);
  for (int queued = 0; queued < 45;) {
    const std::uint32_t r = DACOutputFrame(0, 4096, frame.data());
    if (r == ERROR_NOT_READY) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    ASSERT_EQ(r, 0u);
    ++queued;
  }
  ASSERT_TRUE(WaitUntil([] { return FaultTest::DeviceState(0)["analog_out"]["started"] == true; })) << "the worker streams";
}

std::uint32_t ReadStreamFrame() {
  std::vector<std::uint16_t> points(200000);
  std::uint32_t bytes = 0;
  return DIO_StreamFrame(0, static_cast<std::uint32_t>(points.size()), points.data(), &bytes);
}

void StartMonitor() {
  ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
  ASSERT_TRUE(WaitUntil([] { return FaultTest::Transfers("control") > 3; })) << "the monitor polls";
}

// When the device goes: at once (before the call), or after this many more transfers.
enum class When { Now, AfterTransfers };

struct Row {
  const char* name;
  std::string device;
  std::function<void()> start;          // brings the work into the phase the row names
  When when;
  std::uint32_t transfers;              // for AfterTransfers
  std::function<std::uint32_t()> call;  // meets the vanished device
  std::vector<std::uint32_t> codes;     // ... and answers one of these
  std::function<void()> after;          // what else the row proves, and the end of the work
};

std::string ControlDevice() { return DeviceJson(kPlainPid, "winusb"); }

std::vector<Row> Rows() {
  std::vector<Row> rows;
  rows.push_back({"ControlIn", ControlDevice(), [] {}, When::AfterTransfers, 0,
                  [] {
                    std::uint8_t data[8] = {};
                    std::uint32_t size = sizeof data;
                    return GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, data);
                  },
                  {ERROR_DEVICE_REMOVED}, [] {}});
  rows.push_back({"ControlOut", ControlDevice(), [] {}, When::AfterTransfers, 0,
                  [] {
                    std::uint8_t data[4] = {1, 2, 3, 4};
                    return GenericVendorWrite(0, 0xA2, 0x1E00, 0, sizeof data, data);
                  },
                  {ERROR_DEVICE_REMOVED}, [] {}});
  rows.push_back({"BulkAcquisitionMidRead", SequenceAdc(), StartBulk, When::AfterTransfers, 3, PollToTheEnd,
                  {ERROR_DEVICE_REMOVED}, [] { EXPECT_EQ(ADC_BulkAbort(0), ERROR_DEVICE_REMOVED); }});
  rows.push_back({"ContinuousAcquisitionThreadMidRead", SequenceAdc(), [] { StartContinuous(); }, When::Now, 0,
                  [] {
                    EXPECT_TRUE(WaitUntil([] { return Sink::Instance().Ends() > 0; })) << "the stream's end is told";
                    return ADC_BulkContinuousEnd(0, nullptr);
                  },
                  {ERROR_DEVICE_REMOVED}, [] {
                    EXPECT_EQ(Sink::Instance().Ends(), 1u);
                    EXPECT_EQ(Sink::Instance().afterEnd, 0u);
                  }});
  rows.push_back({"ContinuousBufferThreadMidCallback", SequenceAdc(),
                  [] {
                    StartContinuous();
                    Sink::Instance().napMs = 300;
                    ASSERT_TRUE(WaitUntil([] { return Sink::Instance().inCallback.load(); }));
                  },
                  When::Now, 0,
                  [] {
                    EXPECT_TRUE(WaitUntil([] { return Sink::Instance().Ends() > 0; })) << "the stream's end is told";
                    return ADC_BulkContinuousEnd(0, nullptr);
                  },
                  {ERROR_DEVICE_REMOVED}, [] { EXPECT_EQ(Sink::Instance().Ends(), 1u); }});
  rows.push_back({"ContinuousEnd", SequenceAdc(), [] { StartContinuous(); }, When::AfterTransfers, 0,
                  [] {
                    std::uint32_t status = 0;
                    return ADC_BulkContinuousEnd(0, &status);
                  },
                  // The next transfer is the end's stop, or the acquisition thread's read
                  // just before it, which leaves the slot gone before the end looks.
                  {0, ERROR_DEVICE_REMOVED}, [] {}});
  rows.push_back({"RingReadBackWaitingForever", SequenceAdc(),
                  [] {
                    StartRing();
                  },
                  // The wait ends, as a timeout, or as the vanished slot when the first read
                  // delivered what came before the failure.
                  When::AfterTransfers, 2, ReadRingForever, {ERROR_TIMEOUT, ERROR_DEVICE_REMOVED},
                  [] { EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), ERROR_DEVICE_REMOVED); }});
  rows.push_back({"DacStreamWorkerMidWrite", DeviceJson(kDacPid, "winusb"), StartDacStream, When::Now, 0,
                  // The close races the worker to the vanished device: it finds the slot gone,
                  // or ends a worker that meets the device's absence itself.
                  [] { return DACOutputClose(0, 0); }, {0, ERROR_DEVICE_REMOVED}, [] {}});
  rows.push_back({"DacStreamClose", DeviceJson(kDacPid, "winusb"), StartDacStream, When::AfterTransfers, 2,
                  // The device leaves while the close waits for the worker: the close answers
                  // as the worker found it, done or gone.
                  [] { return DACOutputClose(0, 1); }, {0, ERROR_DEVICE_REMOVED}, [] {}});
  rows.push_back({"DigitalStreamFrame", DeviceJson(kStreamPid, "winusb", {{"dio_stream", {{"window_ms", 100}}}}),
                  [] { ASSERT_EQ(DIO_StreamOpen(0, 1), 0u); }, When::AfterTransfers, 2, ReadStreamFrame,
                  // A frame cut short ends in ERROR_HANDLE_EOF whatever the transfer said; the
                  // slot is gone, and so is its stream.
                  {ERROR_HANDLE_EOF}, [] { EXPECT_EQ(DIO_StreamClose(0), ERROR_DEVICE_REMOVED); }});
  rows.push_back({"DigitalStreamClose", DeviceJson(kStreamPid, "winusb"), [] { ASSERT_EQ(DIO_StreamOpen(0, 0), 0u); },
                  // The close sends nothing, so it meets no device.
                  When::AfterTransfers, 0, [] { return DIO_StreamClose(0); }, {0}, [] {}});
  rows.push_back({"PulseWidthMonitor", DeviceJson(kCounterPid, "winusb"), StartMonitor, When::Now, 0,
                  [] {
                    // Once the monitor has met the vanished device the slot answers as gone;
                    // the stop still ends the monitor.
                    std::uint16_t v = 0;
                    EXPECT_TRUE(WaitUntil([&] { return CTR_GetPulseWidthMeasurement(0, 0, 0, &v) == ERROR_DEVICE_REMOVED; }));
                    return CTR_StopMeasuringPulseWidth(0);
                  },
                  {ERROR_DEVICE_REMOVED}, [] {}});
  rows.push_back({"DeviceClose", SequenceAdc(), [] { StartContinuous(); }, When::Now, 0,
                  [] {
                    EXPECT_TRUE(WaitUntil([] { return Sink::Instance().Ends() > 0; }));
                    ADC_BulkContinuousEnd(0, nullptr);
                    return KAVRIX_CloseDevice(0);
                  },
                  {0}, [] {}});
  return rows;
}

class UnplugTable : public FaultTest, public ::testing::WithParamInterface<Row> {};

TEST_P(UnplugTable, EndsInTheDocumentedCodeWithoutHangOrLeftoverWorker) {
  const Row& row = GetParam();
  if ((std::stoul(Json::parse(row.device)["pid"].get<std::string>(), nullptr, 16) & 0x8000) == 0)
    KAVRIX_SKIP_THROUGH_UMOCKDEV("a product ID with bit 15 clear is a device waiting for its firmware on Linux");
  Sink::Instance().Reset();
  Use(row.device);
  row.start();
  if (HasFatalFailure()) return;
  if (row.when == When::Now) {
    ASSERT_EQ(kavrix_sim_unplug(0), 0);
  } else {
    const std::string fault = "{\"unplug_after\": " + std::to_string(row.transfers) + "}";
    ASSERT_EQ(kavrix_sim_fail(0, fault.c_str()), 0);
  }
  const std::uint32_t r = Bounded(row.name, row.call);
  EXPECT_NE(std::find(row.codes.begin(), row.codes.end(), r), row.codes.end()) << "answered " << r;
  Bounded(row.name, [&] {
    row.after();
    return 0;
  });
  ExpectNoWorkerLeft();
  // The slot is let go; a new device takes it and works.
  EXPECT_EQ(Bounded("ClearDevices", [] { return ClearDevices(); }), 0u);
  Use(ControlDevice());
  std::uint8_t data[8] = {};
  std::uint32_t size = sizeof data;
  EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, data), 0u) << "the slot works again";
}

INSTANTIATE_TEST_SUITE_P(Faults, UnplugTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrix::test::unplug_table
