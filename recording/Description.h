// The recording's description as the writers use it: validated, with names filled in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavrix/record.h"

namespace kavrix::record {

struct Channel {
  std::string name;
  std::uint32_t range_code = 0;
  double volts_per_count = 1.0;
  double volts_offset = 0.0;
};

struct Description {
  bool digital = false;
  std::vector<Channel> channels;
  double scan_rate_hz = 0.0;
  std::uint32_t product_id = 0;
  std::uint64_t serial_number = 0;
  std::string calibration;
  double start_time_unix = 0.0;
  double start_time_uncertainty_s = 0.0;

  std::size_t Width() const { return channels.size(); }
  double Volts(std::size_t channel, std::uint16_t count) const {
    return channels[channel].volts_offset + channels[channel].volts_per_count * count;
  }
};

// A failure inside a writer: a Windows error code and its text.
struct Failure {
  std::uint32_t code;
  std::string message;
};

// Checks the caller's description and copies it; throws Failure (87) when it is wrong.
Description MakeDescription(const kavrix_rec_desc& desc);

// "2026-12-14T20:35:28.123456Z" for seconds since 1970 (UTC).
std::string IsoTime(double unix_seconds);

// "0x00000000DEADBEEF"
std::string SerialText(std::uint64_t serial);

// The error code for an errno of a failed create or write.
std::uint32_t CodeOfErrno(int err);

}  // namespace kavrix::record
