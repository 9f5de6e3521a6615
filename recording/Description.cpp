/*
 * Checks a caller's kavrix_rec_desc and copies it into the Description the writers use. It also
 * provides the text helpers the writers put into their headers: UTC time in ISO form, a serial
 * number in hex, and a Windows error code for a failed file call. MakeDescription has to succeed
 * before any writer is opened, because its checks keep the channel count above zero and the scan
 * rate positive, and the writers divide by both.
 */
#include "Description.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kavrix::record {

namespace {
[[noreturn]] void Bad(const std::string& what) { throw Failure{ERROR_INVALID_PARAMETER, what}; }
}  // namespace

Description MakeDescription(const kavrix_rec_desc& desc) {
  Description d;
  if (desc.kind != KAVRIX_REC_ANALOG && desc.kind != KAVRIX_REC_DIGITAL) Bad("unknown kind of recording");
  d.digital = desc.kind == KAVRIX_REC_DIGITAL;
  // The channel limit depends on the kind: digital words and analog channels have separate
  // maximums.
  const std::uint32_t limit = d.digital ? KAVRIX_REC_MAX_DIGITAL_WORDS : KAVRIX_REC_MAX_CHANNELS;
  if (desc.channel_count == 0 || desc.channel_count > limit)
    Bad("channel count must be 1 to " + std::to_string(limit));
  if (!d.digital && desc.channels == nullptr) Bad("an analog recording needs its channels");
  if (!std::isfinite(desc.scan_rate_hz) || desc.scan_rate_hz <= 0) Bad("scan rate must be finite and above 0");
  if (!std::isfinite(desc.start_time_unix)) Bad("start time must be finite");
  if (!std::isfinite(desc.start_time_uncertainty_s) || desc.start_time_uncertainty_s < 0)
    Bad("start time uncertainty must be finite and not negative");
  for (std::uint32_t i = 0; i < desc.channel_count; ++i) {
    Channel c;
    // Default names are "A0", "A1", … or "W0", "W1", …; a caller's name replaces the default only
    // when it is not null.
    c.name = (d.digital ? "W" : "A") + std::to_string(i);
    // A digital recording may pass null channels. Each channel then keeps its default name, range
    // code 0 and volts factors 1 and 0.
    if (desc.channels) {
      const kavrix_rec_channel& in = desc.channels[i];
      if (in.name) {
        c.name = in.name;
        // Names go unquoted into the CSV header row, so empty names and names with commas, quotes
        // or line breaks are refused.
        if (c.name.empty() || c.name.find_first_of(",\r\n\"") != std::string::npos)
          Bad("channel name must be non-empty, without commas, quotes or line breaks");
      }
      c.range_code = in.range_code;
      // Volts factors are read and checked only for analog recordings; a digital recording keeps
      // the defaults.
      if (!d.digital) {
        if (!std::isfinite(in.volts_per_count) || in.volts_per_count == 0 || !std::isfinite(in.volts_offset))
          Bad("channel " + std::to_string(i) + ": volts factors must be finite, volts per count nonzero");
        c.volts_per_count = in.volts_per_count;
        c.volts_offset = in.volts_offset;
      }
    }
    d.channels.push_back(std::move(c));
  }
  d.scan_rate_hz = desc.scan_rate_hz;
  d.product_id = desc.product_id;
  d.serial_number = desc.serial_number;
  // A null calibration leaves the string empty.
  if (desc.calibration) d.calibration = desc.calibration;
  d.start_time_unix = desc.start_time_unix;
  d.start_time_uncertainty_s = desc.start_time_uncertainty_s;
  return d;
}

std::string IsoTime(double unix_seconds) {
  // Rounding can carry into the next second: 1.9999996 gives whole 1 and micros 1000000, which
  // becomes whole 2 and micros 0. floor keeps the fraction non-negative for times before 1970.
  double whole = std::floor(unix_seconds);
  long long micros = std::llround((unix_seconds - whole) * 1e6);
  if (micros >= 1000000) {
    whole += 1;
    micros -= 1000000;
  }
  const std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  return text;
}

std::string SerialText(std::uint64_t serial) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(serial));
  return text;
}

// Any errno not listed here maps to ERROR_GEN_FAILURE.
std::uint32_t CodeOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace kavrix::record
