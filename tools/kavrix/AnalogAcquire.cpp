// kavrix adc acquire DEV --bytes N --out FILE [--hz F]: one bulk acquisition into a
// file, with a progress bar while the device delivers.
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "Cli.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

constexpr std::uint32_t kPipeTimedOut = 121;  // the pipe waited in vain for samples

struct AcquireArgs {
  std::string device;
  std::uint32_t bytes = 0;
  std::string out;
  double hz = 0.0;
};

// Conversions paced by the counter clock: the trigger byte's counter start with scan
// mode, and counter 2 of block 0 running at `hz`.
int StartCounterClock(std::uint32_t dev, double& hz) {
  std::uint8_t block[64] = {};
  std::uint32_t size = sizeof block;
  if (std::uint32_t e = ADC_GetConfig(dev, block, &size)) return Fail("ADC_GetConfig", e);
  if (size < 20) {
    std::cerr << "kavrix: --hz needs a device with the counter-started A/D\n";
    return 1;
  }
  block[17] = static_cast<std::uint8_t>((block[17] & ~0x02) | 0x05);
  if (std::uint32_t e = ADC_SetConfig(dev, block, &size)) return Fail("ADC_SetConfig", e);
  if (std::uint32_t e = CTR_StartOutputFreq(dev, 0, &hz)) return Fail("CTR_StartOutputFreq", e);
  std::cerr << "counter clock: " << hz << " Hz\n";
  return 0;
}

int Acquire(const AcquireArgs& a) {
  const std::uint32_t dev = ParseDeviceIndex(a.device);
  std::ofstream file(a.out, std::ios::binary);
  if (!file) {
    std::cerr << "kavrix: cannot write " << a.out << "\n";
    return 1;
  }
  double hz = a.hz;
  if (hz > 0)
    if (int r = StartCounterClock(dev, hz)) return r;
  std::vector<char> buf(a.bytes);
  if (std::uint32_t e = ADC_BulkAcquire(dev, a.bytes, buf.data())) return Fail("ADC_BulkAcquire", e);
  ProgressLine progress;
  for (;;) {
    std::uint32_t left = 0;
    if (std::uint32_t e = ADC_BulkPoll(dev, &left)) {
      progress.Finish();
      if (e == kPipeTimedOut) std::cerr << "kavrix: no samples came: is a start source set (--hz, or the trigger byte)?\n";
      return Fail("ADC_BulkPoll", e);
    }
    if (left == 0) break;
    if (progress.Due()) progress.Draw(ProgressBar(a.bytes - left, a.bytes));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  progress.Finish(ProgressBar(a.bytes, a.bytes));
  file.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (!file) {
    std::cerr << "kavrix: cannot write " << a.out << "\n";
    return 1;
  }
  std::cout << a.bytes << " bytes (" << a.bytes / 2 << " samples) written to " << a.out << "\n";
  return 0;
}

}  // namespace

void AddAcquireCommand(CLI::App& adc, Registry& r) {
  static AcquireArgs a;
  auto* sub = adc.add_subcommand("acquire", "Bulk acquisition of N bytes of samples into a file");
  sub->add_option("DEV", a.device, "Device index, first or only")->required();
  sub->add_option("--bytes", a.bytes, "Bytes to acquire (2 per sample)")->required();
  sub->add_option("--out", a.out, "File for the samples (little-endian 16-bit words)")->required();
  sub->add_option("--hz", a.hz, "Start the conversions with the counter clock at this rate");
  r.Add(sub, [] { return Acquire(a); });
}

}  // namespace kavrix::cli
