/*
 * Maps product IDs to the A/D converter layouts the simulator models, and parses the analog_in
 * bench section into an AdcBench. ParseAdcBench starts from the product's power-on block; each
 * JSON key then sets a channel's signal, counting pattern or sequence flag, or one device-wide
 * setting. Unknown keys are refused. ConvertVolts turns an input voltage into converter counts for
 * a range code.
 */
#include "sim/analog_in/AdcBench.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kavrix::sim {

std::optional<AdcProduct> AdcProductOf(std::uint16_t pid) {
  // Bit 0x100 is ignored for the bulk families, so 0x8140 matches as 0x8040. The immediate and
  // stream products below match on the full pid.
  const std::uint32_t base = pid & ~0x100u;
  AdcProduct p;
  if ((base >= 0x8040 && base <= 0x8044) || base == 0x805F) {
    p.configBytes = 20, p.muxChannels = 16, p.rangeShift = 0;
  } else if (base >= 0x8045 && base <= 0x8049) {
    p.configBytes = 21, p.muxChannels = 64, p.rangeShift = 2;
  } else if (base >= 0x804A && base <= 0x805E) {
    // Each five IDs add 32 channels: 0x804A gives 32, 0x804F gives 64 and 0x805E gives 160.
    p.configBytes = 21, p.muxChannels = 32 * ((base - 0x804A) / 5 + 1), p.rangeShift = 3;
  } else if (pid == 0x8036 || pid == 0x8037 || ((pid == 0x8060 || (pid >= 0x8070 && pid <= 0x807F)) && !(pid & 1))) {
    p.kind = AdcProduct::Kind::Immediate, p.immChannels = 2;
  } else if (pid == 0x8180) {
    p.kind = AdcProduct::Kind::Stream, p.configBytes = 2, p.muxChannels = 2;
  } else {
    return std::nullopt;
  }
  return p;
}

double AdcBench::InputVolts(std::uint32_t channel, double t, double noise) const {
  auto it = inputs.find(channel);
  return it == inputs.end() ? DefaultLevel(channel) : it->second.Volts(t, noise);
}

namespace {

ExternalTrigger ParseTrigger(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("analog_in trigger: expected {\"delay_ms\": d, \"hz\": f}");
  ExternalTrigger t;
  for (const auto& [k, v] : j.items()) {
    if (k == "delay_ms") t.delayMs = JsonNumber(v, "analog_in trigger delay_ms");
    else if (k == "hz") t.hz = JsonNumber(v, "analog_in trigger hz");
    else throw std::invalid_argument("analog_in trigger: unknown key \"" + k + "\"");
  }
  if (t.delayMs < 0 || t.hz < 0) throw std::invalid_argument("analog_in trigger: delay_ms and hz must not be negative");
  return t;
}

std::vector<std::uint16_t> ParsePattern(const Json& j, const std::string& what) {
  const Json& counts = j.at("counts");
  // Reached only when counts is present. The size test refuses any key beside it.
  if (j.size() != 1 || !counts.is_array() || counts.empty())
    throw std::invalid_argument(what + ": expected {\"counts\": [c0, c1, ...]}");
  std::vector<std::uint16_t> out;
  for (const auto& c : counts) {
    const auto n = ParseNumber(c, what + " counts");
    if (n > 0xFFFF) throw std::invalid_argument(what + " counts: above 65535");
    out.push_back(static_cast<std::uint16_t>(n));
  }
  return out;
}

}  // namespace

AdcBench ParseAdcBench(const Json& j, const AdcProduct& product) {
  AdcBench b;
  // Only bulk products get power-on values; the other kinds keep zeros unless config is given.
  b.config.assign(product.configBytes, 0);
  if (product.kind == AdcProduct::Kind::Bulk) {
    // Power-on block: every channel in one scan, 0 to 10 V, software start.
    const std::uint32_t last = product.muxChannels - 1;
    // The last channel goes in byte 18's high nibble and, on 21-byte blocks, its upper bits in
    // byte 20. For 64 channels the last is 0x3F, so byte 18 is 0xF0 (the cast drops the 3) and
    // byte 20 is 0x30.
    b.config[17] = 0x04;
    b.config[18] = static_cast<std::uint8_t>(last << 4);
    if (product.configBytes > 20) b.config[20] = static_cast<std::uint8_t>(last & 0xF0);
  }
  // A null section leaves the device in its power-on state.
  if (j.is_null()) return b;
  if (!j.is_object()) throw std::invalid_argument("analog_in: expected an object");
  for (const auto& [k, v] : j.items()) {
    // A digits-only key names a channel. Its value is a counting pattern, a sequence flag, or
    // otherwise an input signal.
    if (!k.empty() && std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const auto channel = static_cast<std::uint32_t>(std::stoul(k));
      const std::uint32_t channels = std::max(product.muxChannels, product.immChannels);
      if (channel >= channels)
        throw std::invalid_argument("analog_in: channel " + k + " beyond the device's " + std::to_string(channels));
      if (v.is_object() && v.contains("counts")) b.patterns[channel] = ParsePattern(v, "analog_in " + k);
      else if (v.is_object() && v.contains("sequence")) {
        if (v.size() != 1 || v.at("sequence") != true)
          throw std::invalid_argument("analog_in " + k + ": expected {\"sequence\": true}");
        b.sequences.insert(channel);
      }
      else b.inputs.insert_or_assign(channel, InputSignal::Parse(v, "analog_in " + k));
    } else if (k == "reference") b.reference = JsonNumber(v, "analog_in reference");
    else if (k == "gain_error") b.gainError = JsonNumber(v, "analog_in gain_error");
    else if (k == "offset_error") b.offsetError = JsonNumber(v, "analog_in offset_error");
    else if (k == "calibration") {
      if (!v.is_boolean()) throw std::invalid_argument("analog_in calibration: expected true or false");
      b.calibration = v.get<bool>();
    }
    else if (k == "trigger") b.trigger = ParseTrigger(v);
    else if (k == "frame_hz") {
      b.frameHz = JsonNumber(v, "analog_in frame_hz");
      if (b.frameHz <= 0) throw std::invalid_argument("analog_in frame_hz: must be above 0");
    } else if (k == "pipe_timeout_ms") b.pipeTimeoutMs = static_cast<std::uint32_t>(ParseNumber(v, "analog_in pipe_timeout_ms"));
    else if (k == "fifo_samples") {
      const auto n = ParseNumber(v, "analog_in fifo_samples");
      if (n < 1 || n > AdcBench::kMaxFifoSamples)
        throw std::invalid_argument("analog_in fifo_samples: 1 to " + std::to_string(AdcBench::kMaxFifoSamples));
      b.fifoSamples = static_cast<std::uint32_t>(n);
    } else if (k == "instant") {
      if (!v.is_boolean()) throw std::invalid_argument("analog_in instant: expected true or false");
      b.instant = v.get<bool>();
    } else if (k == "config") {
      if (!v.is_string()) throw std::invalid_argument("analog_in config: expected hex bytes");
      Bytes bytes = ParseHexBytes(v.get<std::string>(), "analog_in config");
      if (bytes.size() != product.configBytes)
        throw std::invalid_argument("analog_in config: the block has " + std::to_string(product.configBytes) + " bytes");
      // Replaces the power-on block whole.
      b.config = std::move(bytes);
    } else {
      throw std::invalid_argument("analog_in: unknown key \"" + k + "\"");
    }
  }
  return b;
}

std::uint16_t ConvertVolts(double volts, std::uint8_t rangeCode, const AdcBench& bench) {
  // Reduces volts to the unit range: divide by 5 without bit 0x04 and by 2 without bit 0x02; bit
  // 0x01 maps -1..1 onto 0..1. With gain_error 1 and offset_error 0, code 0x07 at 5 V gives 0.75,
  // which is 49152 counts.
  double v = volts;
  if (!(rangeCode & 0x04)) v /= 5.0;
  if (!(rangeCode & 0x02)) v /= 2.0;
  const double zero = (rangeCode & 0x01) ? 0.5 : 0.0;
  if (rangeCode & 0x01) v = (v + 1.0) / 2.0;
  // Gain scales about the range's zero point (mid-scale when bipolar), so a bipolar 0 V stays at
  // 32768 whatever the gain. Offset adds raw counts, and the result is clamped to 0..65535.
  const double counts = std::round(((v - zero) * bench.gainError + zero) * 65536.0 + bench.offsetError);
  return static_cast<std::uint16_t>(std::clamp(counts, 0.0, 65535.0));
}

}  // namespace kavrix::sim
