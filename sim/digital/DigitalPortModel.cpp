/*
 * Simulates the digital port: an output latch, an output mask, an optional tristate mask and fixed
 * input levels, with D_, M_ and T_ their sizes in bytes. Port derives each line's level from
 * these: the latch where a line is an output, the input level otherwise. Every request that
 * changes the latch or the masks runs inside Change, which compares Port before and after and ORs
 * the differences into rising_ and falling_ until a latched read returns and clears them. Control
 * sends IN requests to the read cases and OUT requests to the write and configure methods;
 * requests it does not know it leaves to other models.
 */
#include "sim/digital/DigitalPortModel.h"

#include <algorithm>

namespace kavrix::sim {

namespace {
constexpr std::uint8_t kWritePort = 0x10, kReadPort = 0x11, kConfigure = 0x12, kQuery = 0x13;
constexpr std::uint8_t kLatchRead = 0x14, kDebouncedRead = 0x15, kDebounce = 0x18, kMasked = 0x1F;
constexpr std::uint8_t kDACDIO = 0x8C;

// Bit n of a byte array, least significant bit of byte n / 8 first.
bool Bit(const Bytes& b, std::uint32_t n) { return (b[n / 8] >> (n % 8)) & 1; }

// Takes the bits of `values` where `mask` is set.
void Merge(Bytes& target, std::span<const std::uint8_t> mask, std::span<const std::uint8_t> values) {
  // Runs over the target's length; mask and values must be at least as long.
  for (std::size_t i = 0; i < target.size(); ++i)
    target[i] = static_cast<std::uint8_t>((target[i] & ~mask[i]) | (values[i] & mask[i]));
}
}  // namespace

DigitalPortModel::DigitalPortModel(const DigitalShape& shape, Bytes inputs)
    : shape_(shape),
      D_(shape.dioBytes),
      M_((shape.configBits + 7) / 8),
      T_((shape.tristates + 7) / 8),
      outputs_(D_, 0),
      outMask_(M_, 0),
      triMask_(T_, 0),
      inputs_(std::move(inputs)),
      rising_(D_, 0),
      falling_(D_, 0) {
  // Inputs given short are padded with low lines, and longer ones cut to the port's size.
  inputs_.resize(D_, 0);
}

// A mask bit covers an equal share of the lines: one byte per bit when the mask has a
// bit per byte, one line per bit when it has a bit per line.
bool DigitalPortModel::IsOutput(std::uint32_t line) const {
  const std::uint32_t lines = 8 * D_;
  const bool output = Bit(outMask_, line * shape_.configBits / lines);
  // A port without a tristate mask never tristates a line.
  const bool tristated = T_ > 0 && Bit(triMask_, line * shape_.tristates / lines);
  return output && !tristated;
}

Bytes DigitalPortModel::Port() const {
  Bytes port(D_, 0);
  for (std::uint32_t line = 0; line < 8 * D_; ++line)
    if (IsOutput(line) ? Bit(outputs_, line) : Bit(inputs_, line))
      port[line / 8] = static_cast<std::uint8_t>(port[line / 8] | 1u << (line % 8));
  return port;
}

template <typename F>
void DigitalPortModel::Change(F&& f) {
  // Edges are judged on port levels, so a mask change that turns a line from input to output also
  // latches an edge when the levels differ.
  const Bytes before = Port();
  f();
  const Bytes after = Port();
  for (std::uint32_t i = 0; i < D_; ++i) {
    rising_[i] = static_cast<std::uint8_t>(rising_[i] | (after[i] & ~before[i]));
    falling_[i] = static_cast<std::uint8_t>(falling_[i] | (before[i] & ~after[i]));
  }
}

Handled DigitalPortModel::Control(Device&, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  if (s.In()) {
    switch (s.request) {
      case kReadPort:
      // A debounced read therefore returns the same levels as a plain one.
      case kDebouncedRead:  // the simulated lines never bounce
        reply = Port();
        return Handled::Yes;
      case kQuery:
        reply = outMask_;
        reply.insert(reply.end(), triMask_.begin(), triMask_.end());
        return Handled::Yes;
      case kLatchRead:
        // Current levels, then the lines that rose and the lines that fell since the
        // last read, which clears them.
        reply = Port();
        reply.insert(reply.end(), rising_.begin(), rising_.end());
        reply.insert(reply.end(), falling_.begin(), falling_.end());
        std::fill(rising_.begin(), rising_.end(), 0);
        std::fill(falling_.begin(), falling_.end(), 0);
        return Handled::Yes;
      case kDebounce:
        if (!shape_.debounce) return Handled::No;
        // The read form needs index 0x0101 and the write form 0x0100.
        if (s.index != 0x0101) return Handled::Stall;
        reply = Port();  // debounced levels, then the raw ones
        // Without bounce the raw levels equal the debounced ones, so Port is sent twice.
        for (auto b : Port()) reply.push_back(b);
        return Handled::Yes;
      default: return Handled::No;
    }
  }
  switch (s.request) {
    case kWritePort: return Write(s, data);
    case kConfigure: return Configure(s, data);
    case kMasked: return ConfigureMasked(data);
    case kDACDIO: return WriteWithDACs(data);
    case kDebounce:
      if (!shape_.debounce) return Handled::No;
      if (s.index != 0x0100) return Handled::Stall;
      debounce_ = s.value;
      debounceSet_ = true;
      return Handled::Yes;
    default: return Handled::No;
  }
}

Handled DigitalPortModel::Write(const Setup& s, std::span<const std::uint8_t> data) {
  // Without data, the index names a line and a nonzero value sets it; an index past the last line
  // stalls.
  if (data.empty() && shape_.singleBitWrites) {
    if (s.index >= 8 * D_) return Handled::Stall;
    Change([&] {
      const auto bit = static_cast<std::uint8_t>(1u << (s.index % 8));
      std::uint8_t& byte = outputs_[s.index / 8];
      byte = s.value ? (byte | bit) : (byte & ~bit);
    });
    return Handled::Yes;
  }
  // Otherwise the data must be exactly one byte per port byte.
  if (data.size() != D_) return Handled::Stall;
  Change([&] { std::copy(data.begin(), data.end(), outputs_.begin()); });
  return Handled::Yes;
}

Handled DigitalPortModel::Configure(const Setup& s, std::span<const std::uint8_t> data) {
  // The short form: D_ bytes of latch, M_ of output mask, then M_ bytes that are ignored; with D_
  // = 3 and M_ = 1, five bytes.
  if (s.index == 0) {
    // Data, output mask, reserved; the value switches every output to tristate.
    if (data.size() != D_ + 2 * M_) return Handled::Stall;
    Change([&] {
      std::copy(data.begin(), data.begin() + D_, outputs_.begin());
      std::copy(data.begin() + D_, data.begin() + D_ + M_, outMask_.begin());
      // A nonzero value tristates every line, zero clears the whole mask.
      std::fill(triMask_.begin(), triMask_.end(), s.value ? 0xFF : 0x00);
    });
    return Handled::Yes;
  }
  // The long form is named by index D_ and also carries the tristate mask, so it stalls on a port
  // without one.
  if (s.index != D_ || T_ == 0 || data.size() != D_ + M_ + T_) return Handled::Stall;
  Change([&] {
    std::copy(data.begin(), data.begin() + D_, outputs_.begin());
    std::copy(data.begin() + D_, data.begin() + D_ + M_, outMask_.begin());
    std::copy(data.begin() + D_ + M_, data.end(), triMask_.begin());
  });
  return Handled::Yes;
}

Handled DigitalPortModel::ConfigureMasked(std::span<const std::uint8_t> data) {
  // Three pairs of which-bits mask then new bits, for output mask (M_), latch (D_) and tristate
  // mask (T_); with M_ = 1, D_ = 3, T_ = 1, ten bytes.
  if (T_ == 0 || data.size() != 2 * (M_ + D_ + T_)) return Handled::Stall;
  Change([&] {
    Merge(outMask_, data.subspan(0, M_), data.subspan(M_, M_));
    Merge(outputs_, data.subspan(2 * M_, D_), data.subspan(2 * M_ + D_, D_));
    Merge(triMask_, data.subspan(2 * M_ + 2 * D_, T_), data.subspan(2 * M_ + 2 * D_ + T_, T_));
  });
  return Handled::Yes;
}

Handled DigitalPortModel::WriteWithDACs(std::span<const std::uint8_t> data) {
  const std::size_t words = shape_.dacs;
  // Stalls when the device has no D/A outputs or they are carried on the stream instead.
  if (words == 0 || shape_.dacOnStream || data.size() != D_ + 2 + 2 * words) return Handled::Stall;
  // The data gives its own section sizes: with D_ = 3 and two D/A outputs, nine bytes, data[0] = 3
  // and data[4] = 4.
  if (data[0] != static_cast<std::uint8_t>(D_) || data[D_ + 1] != static_cast<std::uint8_t>(2 * words))
    return Handled::Stall;
  Change([&] { std::copy(data.begin() + 1, data.begin() + 1 + D_, outputs_.begin()); });
  dacCounts_.assign(words, 0);
  for (std::size_t i = 0; i < words; ++i)
    dacCounts_[i] = static_cast<std::uint16_t>(data[D_ + 2 + 2 * i] | data[D_ + 3 + 2 * i] << 8);
  return Handled::Yes;
}

void DigitalPortModel::State(const Device&, Json& state) const {
  Json dio = {{"bytes", D_},
              {"outputs", Hex(outputs_.data(), D_)},
              {"output_mask", Hex(outMask_.data(), M_)},
              {"tristate_mask", Hex(triMask_.data(), T_)},
              {"inputs", Hex(inputs_.data(), D_)},
              {"port", Hex(Port().data(), D_)},
              {"latched_rising", Hex(rising_.data(), D_)},
              {"latched_falling", Hex(falling_.data(), D_)}};
  // The debounce setting and the D/A counts appear only once a request has set them.
  if (debounceSet_) dio["debounce"] = debounce_;
  if (!dacCounts_.empty()) dio["dac_counts"] = dacCounts_;
  state["dio"] = dio;
}

}  // namespace kavrix::sim
