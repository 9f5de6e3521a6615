/*
 * Keeps the converter's two calibration tables. Receive() gathers little-endian words from bulk
 * pipe 0x02 into received_, and a later store request in Control() copies them into the unipolar
 * or bipolar table at the offset the setup gives, then empties received_. Correct() maps each raw
 * count through the selected table once it has been loaded. A device without tables refuses the
 * stores and the table words.
 */
#include "sim/analog_in/CalTables.h"

#include <algorithm>

#include "kavrix/kavrix_errors.h"

namespace kavrix::sim {

namespace {
// kStore and kSupported are the same byte, so the query answers with the store request's number,
// or 0x00 without tables.
constexpr std::uint8_t kQuery = 0xBA, kStore = 0xBB, kSupported = 0xBB;
constexpr std::uint8_t kCalTablePipe = 0x02;
constexpr std::uint8_t kBipolarBit = 0x04;
}  // namespace

Handled CalTables::Control(const Setup& s, std::uint8_t calByte, Bytes& reply) {
  if (s.request == kQuery && s.In()) {
    reply = {supported_ ? kSupported : std::uint8_t{0x00}};
    return Handled::Yes;
  }
  if (s.request != kStore || s.In()) return Handled::No;
  if (!supported_ || s.length != 0) return Handled::Stall;
  // value: first entry, index: number of entries; the words are the ones just received.
  std::vector<std::uint16_t>& table = table_[(calByte & kBipolarBit) ? 1 : 0];
  // A table's first store fills it with the identity (entry i holds i), so entries outside the
  // stored range pass counts through unchanged.
  if (table.empty()) {
    table.resize(kEntries);
    for (std::size_t i = 0; i < kEntries; ++i) table[i] = static_cast<std::uint16_t>(i);
  }
  const std::size_t first = s.value;
  // n is capped by the entries asked for, the words held and the room left after `first`: value
  // 65000, index 1000 with 1000 words held stores 536.
  const std::size_t n = std::min({std::size_t{s.index}, received_.size(), kEntries - first});
  std::copy_n(received_.begin(), n, table.begin() + static_cast<std::ptrdiff_t>(first));
  // Words beyond n are dropped too, so each store starts from an empty buffer.
  received_.clear();
  ++stores_;
  return Handled::Yes;
}

bool CalTables::Receive(std::uint8_t pipe, std::span<const std::uint8_t> data, Outcome& outcome) {
  if (pipe != kCalTablePipe || !supported_) return false;
  // The device buffers at most one table's words between two stores.
  if (received_.size() + data.size() / 2 > kEntries || data.size() % 2 != 0) {
    outcome = Outcome::Fail(ERROR_GEN_FAILURE);
    return true;
  }
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    received_.push_back(static_cast<std::uint16_t>(data[i] | data[i + 1] << 8));
  outcome = Outcome::Done(static_cast<std::uint32_t>(data.size()));
  return true;
}

std::uint16_t CalTables::Correct(std::uint16_t raw, bool bipolar) const {
  const std::vector<std::uint16_t>& table = table_[bipolar ? 1 : 0];
  // raw indexes the table directly; a loaded table always has 65536 entries, which covers every
  // 16-bit count.
  return table.empty() ? raw : table[raw];
}

void CalTables::State(Json& analogIn) const {
  Json tables = {{"supported", supported_}, {"stores", stores_}};
  const char* names[2] = {"unipolar", "bipolar"};
  for (int t = 0; t < 2; ++t) {
    const std::vector<std::uint16_t>& table = table_[t];
    Json j = {{"loaded", !table.empty()}};
    if (!table.empty()) j["entries"] = {{"0", table[0]}, {"32768", table[32768]}, {"65535", table[65535]}};
    tables[names[t]] = j;
  }
  analogIn["calibration"] = tables;
}

}  // namespace kavrix::sim
