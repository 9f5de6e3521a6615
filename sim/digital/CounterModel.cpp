/*
 * Answers the counter requests 0x20 to 0x26 from a vector of Chip8254 blocks, one per counter
 * block of the shape, each counting the shape's root clock. Control decodes the setup packet
 * (block in the value's low byte, control word or counter number in its high byte, count in the
 * index) and drives the chip at one instant taken from the steady clock. The mutex m_ is taken by
 * Control, State and Counter2OutputHz, so the output rate read from other threads never sees a
 * half-programmed chip. When block 0's counter 2 goes from low to high through a mode 1 control
 * word, a CounterEdgeSink found on the device is told of the edge.
 */
#include "sim/digital/CounterModel.h"

#include <chrono>
#include <stdexcept>

#include "sim/Device.h"

namespace kavrix::sim {

namespace {
// Control claims only requests from kRead to kReadLatched; every other request is left to other
// models.
constexpr std::uint8_t kRead = 0x20, kMode = 0x21, kLoad = 0x22, kModeLoad = 0x23;
constexpr std::uint8_t kSelectGate = 0x24, kReadAll = 0x25, kReadLatched = 0x26;

void PutWord(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
}  // namespace

// Every block starts as a copy of the same unprogrammed chip.
CounterModel::CounterModel(const DigitalShape& shape)
    : shape_(shape), blocks_(shape.counterBlocks, Chip8254(shape.rootClock)) {}

void CounterModel::ApplyGateScript(const Json& gates) {
  if (!gates.is_array()) throw std::invalid_argument("counter_gates: expected an array");
  for (const auto& g : gates) {
    if (!g.is_object()) throw std::invalid_argument("counter_gates: expected objects");
    std::uint64_t block = 0, counter = 0;
    // A negative default makes a missing "low_after" fail the check below; block and counter
    // default to 0.
    double after = -1;
    for (auto& [k, v] : g.items()) {
      if (k == "block") block = ParseNumber(v, "counter_gates block");
      else if (k == "counter") counter = ParseNumber(v, "counter_gates counter");
      else if (k == "low_after") after = static_cast<double>(ParseNumber(v, "counter_gates low_after"));
      else throw std::invalid_argument("counter_gates: unknown key \"" + k + "\"");
    }
    // Counters are numbered 0 to 2 within a block.
    if (block >= blocks_.size() || counter > 2 || after < 0)
      throw std::invalid_argument("counter_gates: needs a block and counter of the device and \"low_after\"");
    blocks_[block].HoldGateLowAfter(static_cast<int>(counter), after);
  }
}

// Seconds since the steady clock's epoch, the scale Chip8254 takes its times on.
double CounterModel::Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CounterModel::Counter2OutputHz() const {
  std::lock_guard lock(m_);
  return blocks_.empty() ? 0.0 : blocks_[0].OutputHz(2);
}

Handled CounterModel::ReadCounters(std::uint32_t extra, Bytes& reply) {
  // One instant for every counter: the firmware latches them together.
  const double now = Now();
  // Block by block, counters 0 to 2, each value two bytes low first: two blocks give 12 bytes.
  for (auto& chip : blocks_)
    for (int c = 0; c < 3; ++c) PutWord(reply, chip.Value(c, now));
  if (extra) {
    // The latched read ends with the outputs of block 0's counters, bit c for counter c.
    std::uint8_t outs = 0;
    for (int c = 0; c < 3; ++c) outs = static_cast<std::uint8_t>(outs | (blocks_[0].Out(c, now) ? 1 << c : 0));
    reply.push_back(outs);
  }
  return Handled::Yes;
}

// A mode 1 control word raises counter 2's output when it was low (as after mode 0):
// the converter sees one edge.
void CounterModel::TellRisingEdge(Device& dev, bool wasLow, const Chip8254& chip, double now) {
  // Only a counter that was low before the control word, is now in mode 1 and shows a high output
  // counts as an edge.
  if (!wasLow || chip.Mode(2) != 1 || !chip.Out(2, now)) return;
  if (auto* sink = dev.Find<CounterEdgeSink>()) sink->Counter2Rising();
}

Handled CounterModel::Control(Device& dev, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  if (s.request < kRead || s.request > kReadLatched) return Handled::No;
  std::lock_guard lock(m_);
  if (s.request == kReadAll || s.request == kReadLatched) {
    // The combined reads only go to the host; an OUT request of these codes stalls.
    if (!s.In()) return Handled::Stall;
    return ReadCounters(s.request == kReadLatched ? 1 : 0, reply);
  }
  if (s.request == kSelectGate) {
    // The gate value names one counter of the device: with two blocks, 0 to 5 are taken.
    if (s.In() || !shape_.gateSelectable || s.value >= 3 * blocks_.size()) return Handled::Stall;
    gate_ = s.value;
    gateSet_ = true;
    return Handled::Yes;
  }
  // The rest name a block in the value's low byte and carry a control word (or, for
  // plain reads, the counter number) in its high byte.
  const std::uint32_t block = s.value & 0xFF;
  const std::uint8_t word = static_cast<std::uint8_t>(s.value >> 8);
  // These requests carry nothing in a data stage; any data stalls them.
  if (block >= blocks_.size() || !data.empty()) return Handled::Stall;
  Chip8254& chip = blocks_[block];
  const double now = Now();
  if (s.request == kRead) {
    // The reply is three bytes: the counter's read (latched count first, byte selection applied),
    // then its status byte.
    if (!s.In() || word > 2) return Handled::Stall;
    PutWord(reply, chip.Read(word, now));
    reply.push_back(chip.Status(word, now));
    return Handled::Yes;
  }
  // As on the chip, the control word's top two bits pick the counter.
  const int c = word >> 6;
  if (c == 3) return Handled::Stall;  // the read-back command is not the host's to send
  // Taken before the control word changes the output; only block 0's counter 2 is watched, the one
  // that clocks the converter.
  const bool counter2WasLow = block == 0 && c == 2 && !chip.Out(2, now);
  switch (s.request) {
    case kMode:
      if (s.In()) return Handled::Stall;
      chip.WriteControl(c, word, now);
      TellRisingEdge(dev, counter2WasLow, chip, now);
      return Handled::Yes;
    case kLoad:
      if (s.In()) return Handled::Stall;
      // How much of the index is used depends on the read/write mode of the last control word.
      chip.LoadCount(c, s.index, now);
      return Handled::Yes;
    default:  // kModeLoad; the read form answers what the counter held before it
      // Read before WriteControl, which resets what the counter shows.
      if (s.In()) PutWord(reply, chip.Value(c, now));
      chip.WriteControl(c, word, now);
      chip.LoadCount(c, s.index, now);
      TellRisingEdge(dev, counter2WasLow, chip, now);
      return Handled::Yes;
  }
}

void CounterModel::State(const Device&, Json& state) const {
  std::lock_guard lock(m_);
  // One instant for every counter in the record.
  const double now = Now();
  Json blocks = Json::array();
  for (const auto& chip : blocks_) {
    Json counters = Json::array();
    for (int c = 0; c < 3; ++c)
      counters.push_back({{"mode", chip.Mode(c)},
                          {"load", chip.InitialCount(c)},
                          {"value", chip.Value(c, now)},
                          {"out", chip.Out(c, now)},
                          {"output_hz", chip.OutputHz(c)}});
    blocks.push_back(counters);
  }
  Json counters = {{"clock_hz", shape_.rootClock}, {"blocks", blocks}, {"counter2_output_hz", blocks_.empty() ? 0.0 : blocks_[0].OutputHz(2)}};
  if (gateSet_) counters["gate"] = gate_;
  state["counters"] = counters;
}

}  // namespace kavrix::sim
