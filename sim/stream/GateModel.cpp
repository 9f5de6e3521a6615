/*
 * Simulates gate waiting: one control request arms two gate sources and stamps the arming time,
 * another ends the wait, and reads on the two gate pipes block until that gate's next event is
 * due. Events come from a script of per-gate offsets after arming or, with no script, from a
 * steady rate whose report is the event number. Control, NextDue and Bulk share armed_, armedAt_,
 * delivered_ and generation_ under the device lock. Until the gates are armed, no event is due.
 */
#include "sim/stream/GateModel.h"

#include <stdexcept>

#include "kavrix/kavrix_errors.h"
#include "sim/Device.h"

namespace kavrix::sim {

namespace {
constexpr std::uint8_t kSetWaitGates = 0x27, kEndWaitGates = 0x29;
}

GateModel::GateModel(const Json& config) {
  if (config.is_null()) return;
  // Only "hz" is allowed here; an empty object keeps the rate at 0, so no events.
  if (config.is_object()) {
    for (auto& [k, v] : config.items()) {
      if (k != "hz" || !v.is_number() || v.get<double>() < 0)
        throw std::invalid_argument("gate_events: expected {\"hz\": rate} or a list of events");
      hz_ = v.get<double>();
    }
    return;
  }
  if (!config.is_array()) throw std::invalid_argument("gate_events: expected {\"hz\": rate} or a list of events");
  for (auto& e : config) {
    if (!e.is_object()) throw std::invalid_argument("gate_events: each event is {\"gate\", \"at_ms\", \"data\"}");
    // Keys left out default to gate 0, 0 ms, data 0.
    Event ev{0, std::chrono::milliseconds(0), 0};
    for (auto& [k, v] : e.items()) {
      if (k == "gate") ev.gate = static_cast<int>(ParseNumber(v, "gate_events gate"));
      else if (k == "at_ms") ev.at = std::chrono::milliseconds(ParseNumber(v, "gate_events at_ms"));
      else if (k == "data") ev.data = static_cast<std::uint16_t>(ParseNumber(v, "gate_events data"));
      else throw std::invalid_argument("gate_events: unknown key \"" + k + "\" (gate, at_ms, data)");
    }
    if (ev.gate != 0 && ev.gate != 1) throw std::invalid_argument("gate_events gate: 0 or 1");
    // Script order matters: NextDue takes a gate's events in list order, not by at_ms.
    script_.push_back(ev);
  }
}

Handled GateModel::Control(Device&, const Setup& s, std::span<const std::uint8_t>, Bytes&) {
  if (s.In()) return Handled::No;
  if (s.request == kSetWaitGates) {
    armed_ = true;
    // The low byte of index is the first source and the high byte the second: 0x0302 gives 2 and
    // 3.
    first_ = static_cast<std::uint8_t>(s.index);
    second_ = static_cast<std::uint8_t>(s.index >> 8);
    armedAt_ = Clock::now();
    // Re-arming restarts both gates' counts, so the events replay from the first.
    delivered_ = {};
    return Handled::Yes;
  }
  if (s.request == kEndWaitGates) {
    // Ending the wait releases any read blocked on a gate pipe.
    armed_ = false;
    ++generation_;
    ++ends_;
    return Handled::Yes;
  }
  return Handled::No;
}

bool GateModel::NextDue(int gate, Clock::time_point& due, std::uint16_t& data) const {
  const std::uint64_t n = delivered_[gate];
  if (!script_.empty()) {
    std::uint64_t seen = 0;
    for (const auto& e : script_) {
      if (e.gate != gate) continue;
      // Picks the n-th event of this gate, n being the events already delivered; once the script
      // is used up, nothing more is due.
      if (seen++ == n) {
        due = armedAt_ + e.at;
        data = e.data;
        return true;
      }
    }
    return false;
  }
  if (hz_ <= 0) return false;
  // Event n+1 is due (n+1)/hz seconds after arming: with hz 2, the first comes at 0.5 s with data
  // 1, and the fourth at 2 s with data 4.
  due = armedAt_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((n + 1) / hz_));
  data = static_cast<std::uint16_t>(n + 1);
  return true;
}

bool GateModel::Bulk(Device& dev, std::uint8_t pipe, std::span<std::uint8_t> buffer, bool out, Outcome& outcome) {
  if (out || (pipe != 0x82 && pipe != 0x86)) return false;
  const int gate = pipe == 0x82 ? 0 : 1;
  std::unique_lock lock(dev.Lock());
  // Taken once, so an end of waiting during this read aborts it even if the gates are armed again.
  const std::uint64_t generation = generation_;
  for (;;) {
    if (!dev.Plugged()) {
      outcome = Outcome::Fail(ERROR_DEVICE_NOT_CONNECTED);
      return true;
    }
    if (generation_ != generation) {
      outcome = Outcome::Fail(ERROR_OPERATION_ABORTED);
      return true;
    }
    Clock::time_point due;
    std::uint16_t data = 0;
    if (armed_ && NextDue(gate, due, data)) {
      // A read that comes late gets the overdue events one per read, without waiting.
      if (Clock::now() >= due) {
        ++delivered_[gate];
        const std::uint8_t report[2] = {static_cast<std::uint8_t>(data), static_cast<std::uint8_t>(data >> 8)};
        // A buffer shorter than 2 bytes gets only the low byte, and the event still counts as
        // delivered.
        const std::size_t n = std::min<std::size_t>(2, buffer.size());
        std::copy(report, report + n, buffer.begin());
        outcome = Outcome::Done(static_cast<std::uint32_t>(n));
        return true;
      }
      // On waking, the loop checks the plug, the generation and the due time again.
      dev.Changed().wait_until(lock, due);
    } else {
      // Nothing will come until the gates are armed again or the wait is ended.
      dev.Changed().wait(lock);
    }
  }
}

void GateModel::State(const Device&, Json& state) const {
  state["gates"] = {{"armed", armed_},       {"first", first_},         {"second", second_},
                    {"ends", ends_},         {"delivered", delivered_}};
}

}  // namespace kavrix::sim
