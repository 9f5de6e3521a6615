#include "AnalogAcquisition.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "kavrix/kavrix.h"

namespace kavrix::panel {

namespace {

constexpr std::size_t kTriggerByte = 17, kChannelByte = 18, kOversampleByte = 19, kChannelHighByte = 20;
constexpr std::uint8_t kCounterStart = 0x01, kScanMode = 0x04;

// The callback names its acquisition by the device's slot (the library's Context). The
// lock is held while a buffer is handed over, so that once an acquisition has left the
// table no callback can reach it, even when the library could not end the stream (its
// device vanished) and a late buffer still arrives.
std::mutex gTableMutex;
std::array<AnalogAcquisition*, MAX_DEVICES> gTable{};

// Scans per second × bytes per scan, for about twenty buffers a second, in the 512-byte
// multiples the library asks for.
std::uint32_t BufferBytes(double hz, std::uint32_t channels) {
  const double bytes = hz * channels * 2 / 20;
  const auto packets = static_cast<std::uint32_t>(std::clamp(bytes / 512, 1.0, 256.0));
  return packets * 512;
}

}  // namespace

double CountsToVolts(double counts, std::uint8_t range) {
  double v = counts / 65536.0;
  if (range & 1) v = 2 * v - 1;
  if (!(range & 2)) v *= 2;
  if (!(range & 4)) v *= 5;
  return v;
}

void RangeVolts(std::uint8_t range, double& low, double& high) {
  low = CountsToVolts(0, range);
  high = CountsToVolts(65536, range);
}

std::uint32_t AnalogAcquisition::Start(AcquisitionSettings& s, std::string& what) {
  Stop();
  settings_ = s;
  std::vector<std::uint8_t>& block = settings_.config;
  if (block.size() < 2 || s.last < s.first) {
    what = "ADC_SetConfig";
    return ERROR_INVALID_PARAMETER;
  }
  channels_ = s.last - s.first + 1;
  const bool bulk = block.size() >= 20;
  if (bulk) {
    block[kTriggerByte] = kCounterStart | kScanMode;
    block[kChannelByte] = static_cast<std::uint8_t>((s.first & 0x0F) | (s.last & 0x0F) << 4);
    block[kOversampleByte] = 0;
    if (block.size() > kChannelHighByte)
      block[kChannelHighByte] = static_cast<std::uint8_t>((s.first >> 4 & 0x0F) | (s.last & 0xF0));
  }
  // Two seconds of scans between the acquisition and the window: a frame or two late
  // costs nothing.
  const double hz = std::max(s.hz, 1.0);
  ring_ = std::make_unique<SampleRing>(channels_, static_cast<std::size_t>(std::max(hz * 2, 4096.0)));
  scan_.assign(channels_, 0.0f);
  scanFill_ = 0;
  stop_ = false;
  ended_ = false;
  readerFailure_ = 0;

  std::uint32_t size = static_cast<std::uint32_t>(block.size());
  if (s.ring) {
    const std::uint32_t ringBytes = std::max<std::uint32_t>(
        65536, static_cast<std::uint32_t>(std::min(hz * channels_ * 2, 16.0 * 1024 * 1024)) / 512 * 512);
    double programmed = hz;
    what = "ADC_FullStartRing";
    if (std::uint32_t r = ADC_FullStartRing(s.device, block.data(), &size, nullptr, &programmed, ringBytes, 0))
      return r;
    s.hz = settings_.hz = programmed;
    running_ = true;
    reader_ = std::thread([this] { ReadRing(); });
    return 0;
  }
  what = "ADC_SetConfig";
  if (std::uint32_t r = ADC_SetConfig(s.device, block.data(), &size)) return r;
  {
    std::lock_guard lock(gTableMutex);
    gTable[s.device] = this;
  }
  double programmed = hz;
  what = "ADC_BulkContinuousCallbackStartClocked";
  const std::uint32_t r = ADC_BulkContinuousCallbackStartClocked(s.device, BufferBytes(hz, channels_), 8, s.device,
                                                                 &AnalogAcquisition::Callback, &programmed);
  if (r != 0) {
    std::lock_guard lock(gTableMutex);
    gTable[s.device] = nullptr;
    return r;
  }
  s.hz = settings_.hz = programmed;
  running_ = true;
  return 0;
}

std::uint32_t AnalogAcquisition::Stop(std::string* what) {
  if (!running_) return 0;
  running_ = false;
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  std::uint32_t status = 0;
  const std::uint32_t r = ADC_BulkContinuousEnd(settings_.device, &status);
  {
    std::lock_guard lock(gTableMutex);
    if (settings_.device < gTable.size() && gTable[settings_.device] == this) gTable[settings_.device] = nullptr;
  }
  if (what) *what = "ADC_BulkContinuousEnd";
  if (r != 0) return r;
  if (status != 0) {
    if (what) *what = settings_.ring ? "ADC_ReadData" : "ADC_BulkContinuousCallbackStartClocked";
    return status;
  }
  if (readerFailure_ != 0) {
    if (what) *what = "ADC_ReadData";
    return readerFailure_;
  }
  return 0;
}

void KAVRIX_CALL AnalogAcquisition::Callback(std::uint16_t* buf, std::uint32_t bytes, std::uint32_t flags,
                                             std::uint32_t context) {
  std::lock_guard lock(gTableMutex);
  AnalogAcquisition* self = context < gTable.size() ? gTable[context] : nullptr;
  if (!self) return;
  if (flags & 2) {
    self->ended_ = true;
    return;
  }
  if (buf && bytes >= 2) self->OnWords(buf, bytes / 2);
}

// Buffers do not end on scan boundaries: the scan in progress carries over to the next.
void AnalogAcquisition::OnWords(const std::uint16_t* words, std::size_t count) {
  const std::vector<std::uint8_t>& block = settings_.config;
  const bool bulk = block.size() >= 20;
  // The stream device delivers frames of four words: its two channels, then a 32-bit value.
  const std::size_t perScan = bulk ? channels_ : 4;
  batch_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = scanFill_;
    if (k < channels_) {
      const std::uint32_t channel = settings_.first + static_cast<std::uint32_t>(k);
      const std::uint8_t range = block[std::min<std::size_t>(channel, bulk ? 15 : 1)];
      scan_[k] = static_cast<float>(CountsToVolts(words[i], range));
    }
    if (++scanFill_ == perScan) {
      batch_.insert(batch_.end(), scan_.begin(), scan_.end());
      scanFill_ = 0;
    }
  }
  if (!batch_.empty()) ring_->Push(batch_.data(), batch_.size() / channels_);
}

void AnalogAcquisition::ReadRing() {
  using Clock = std::chrono::steady_clock;
  const bool bulk = settings_.config.size() >= 20;
  const std::size_t perScan = bulk ? channels_ : 3;  // the stream device adds its 32-bit value
  const std::uint32_t want = static_cast<std::uint32_t>(std::clamp(settings_.hz / 20, 1.0, 65536.0));
  std::vector<double> data(static_cast<std::size_t>(want) * perScan);
  std::vector<float> scans;
  auto lastData = Clock::now();
  while (!stop_) {
    std::uint32_t got = want;
    const std::uint32_t r = ADC_ReadData(settings_.device, settings_.config.data(), &got, data.data(), 0.05);
    if (r == ERROR_TIMEOUT) {
      // A ring whose device stopped delivering says nothing more than that: after a
      // few seconds without a scan the acquisition counts as ended.
      if (Clock::now() - lastData > std::chrono::seconds(3)) {
        readerFailure_ = r;
        ended_ = true;
        return;
      }
      continue;
    }
    if (r != 0) {
      readerFailure_ = r;
      ended_ = true;
      return;
    }
    lastData = Clock::now();
    scans.clear();
    for (std::uint32_t k = 0; k < got; ++k)
      for (std::size_t c = 0; c < channels_; ++c) scans.push_back(static_cast<float>(data[k * perScan + c]));
    ring_->Push(scans.data(), got);
  }
}

}  // namespace kavrix::panel
