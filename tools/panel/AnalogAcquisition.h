// An analog-input acquisition that feeds a SampleRing in volts, off the window's thread:
// either the library's continuous acquisition (its callback converts each buffer and
// pushes the scans) or its ring acquisition (a reader thread of ours pulls scans in volts
// with ADC_ReadData).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SampleRing.h"
#include "kavrix/kavrix.h"

namespace kavrix::panel {

struct AcquisitionSettings {
  std::uint32_t device = 0;
  std::vector<std::uint8_t> config;  // the A/D configuration block as the device holds it
  std::uint32_t first = 0, last = 0; // channels scanned
  double hz = 1000;                  // scans per second wanted
  bool ring = false;                 // ring acquisition instead of the callback
};

// The volts of a count on a channel whose range code is `range` (bit 0 bipolar, bit 1
// clear doubles, bit 2 clear multiplies by five: the span of the range).
double CountsToVolts(double counts, std::uint8_t range);
// The lowest and highest volts of a range code.
void RangeVolts(std::uint8_t range, double& low, double& high);

class AnalogAcquisition {
 public:
  AnalogAcquisition() = default;
  AnalogAcquisition(const AnalogAcquisition&) = delete;
  AnalogAcquisition& operator=(const AnalogAcquisition&) = delete;
  ~AnalogAcquisition() { Stop(); }

  // Writes the configuration and starts. 0, or the code of the library function named in
  // `what`. The settings' rate is rewritten with the rate programmed.
  std::uint32_t Start(AcquisitionSettings& settings, std::string& what);
  // Ends the acquisition and waits for its threads; returns the code that ended it by
  // itself (a transfer failure), 0 when it ran until now. Safe to call twice.
  std::uint32_t Stop(std::string* what = nullptr);

  bool Running() const { return running_; }
  // The acquisition ended by itself (the device failed or vanished); Stop tells why.
  bool Ended() const { return ended_; }
  SampleRing* Ring() const { return ring_.get(); }
  std::uint32_t Channels() const { return channels_; }

 private:
  static void KAVRIX_CALL Callback(std::uint16_t* buf, std::uint32_t bytes, std::uint32_t flags, std::uint32_t context);
  void OnWords(const std::uint16_t* words, std::size_t count);
  void ReadRing();

  AcquisitionSettings settings_;
  std::uint32_t channels_ = 0;
  std::unique_ptr<SampleRing> ring_;
  std::vector<float> scan_;      // the scan being assembled from the callback's words
  std::size_t scanFill_ = 0;
  std::vector<float> batch_;     // whole scans of one buffer, pushed at once
  std::thread reader_;           // the ring's reader
  std::atomic<bool> stop_{false}, ended_{false};
  std::atomic<std::uint32_t> readerFailure_{0};
  bool running_ = false;
};

}  // namespace kavrix::panel
