/*
 * Holds the immediate D/A output counts and the board range, applies the write, range and
 * calibration-cleared requests the product supports, and turns an output's count into volts for an
 * A/D input wired to it. Control() routes each request by the product's flags, and DrivenVolts()
 * reads the counts Control() stored.
 */
#include "sim/analog_out/DacModel.h"

namespace kavrix::sim {

namespace {
constexpr std::uint8_t kWrite = 0xB3, kRange = 0xB7, kCalCleared = 0xF0;
// One multi-direct block: a mask byte, then eight little-endian counts, 1 + 16 bytes.
constexpr std::size_t kBlock = 17;
}  // namespace

DacModel::DacModel(DacProduct product, DacBench bench)
    : product_(product), bench_(std::move(bench)), counts_(product_.channels, 0) {}

double DacModel::Volts(std::uint16_t counts, std::uint16_t range) {
  // Range 3 gives span 10 and low -10, so 49152 counts give -10 + 20 * 0.75 = 5 V; range 0 with
  // the same counts gives 3.75 V.
  const double span = (range & 2) ? 10.0 : 5.0;
  const double low = (range & 1) ? -span : 0.0;
  const double high = span;
  // Divides by 65536, so the top count 65535 stays one step below the high end.
  return low + (high - low) * counts / 65536.0;
}

Handled DacModel::MultiDirect(std::span<const std::uint8_t> data) {
  if (data.size() % kBlock != 0) return Handled::Stall;
  // Every channel named must exist before any output changes.
  for (std::size_t b = 0; b * kBlock < data.size(); ++b)
    for (unsigned k = 0; k < 8; ++k)
      if ((data[b * kBlock] >> k & 1) && 8 * b + k >= counts_.size()) return Handled::Stall;
  for (std::size_t b = 0; b * kBlock < data.size(); ++b)
    for (unsigned k = 0; k < 8; ++k)
      if (data[b * kBlock] >> k & 1)
        counts_[8 * b + k] = static_cast<std::uint16_t>(data[b * kBlock + 1 + 2 * k] | data[b * kBlock + 2 + 2 * k] << 8);
  return Handled::Yes;
}

Handled DacModel::Control(Device&, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  // The digital-stream boards take no 0xB3 write here.
  const bool direct = product_.stream != DacProduct::Stream::Digital;
  if (s.request == kWrite && !s.In() && direct) {
    // A request with data is a multi-direct write; with none, value is the count and index the
    // channel.
    if (s.length != 0) return MultiDirect(data);
    if (s.index >= counts_.size()) return Handled::Stall;
    counts_[s.index] = s.value;
    return Handled::Yes;
  }
  if (s.request == kRange && product_.rangeAnswer) {
    // On the boards that report their range, a read returns the bench's two bytes and a write is
    // only counted.
    if (s.In()) reply = bench_.rangeAnswer;
    else ++rangeAcks_;
    return Handled::Yes;
  }
  if (s.request == kRange && !s.In() && product_.boardRange) {
    range_ = s.value;
    return Handled::Yes;
  }
  if (s.request == kCalCleared && !s.In() && product_.channelCal) {
    if (s.index >= counts_.size()) return Handled::Stall;
    calCleared_.push_back(s.index);
    return Handled::Yes;
  }
  return Handled::No;
}

std::optional<double> DacModel::DrivenVolts(std::uint32_t adChannel) const {
  for (const auto& [dac, input] : bench_.loopback)
    if (input == adChannel) return Volts(counts_[dac], range_);
  return std::nullopt;
}

void DacModel::State(const Device&, Json& state) const {
  Json& s = state["analog_out"];
  s["channels"] = counts_;
  if (product_.boardRange) s["range"] = range_;
  if (product_.rangeAnswer) s["range_acks"] = rangeAcks_;
  if (product_.channelCal) s["cal_cleared"] = calCleared_;
  Json loop = Json::object();
  for (const auto& [dac, input] : bench_.loopback) loop[std::to_string(dac)] = input;
  s["loopback"] = loop;
}

}  // namespace kavrix::sim
