/*
 * Simulates the nonvolatile features. EepromAreas only reports slices of the device's EEPROM.
 * Flash reads, programs and erases a 2 MiB image, created erased on first use. Defaults runs the
 * configuration commands, with writes behind a guard value, and sets the tick rate. Flash and
 * Defaults claim only vendor requests with their own request numbers and leave everything else as
 * Handled::No. The loader carries their contents across a restart through CopyFrom.
 */
#include "sim/identity/Nonvolatile.h"

#include <algorithm>

namespace kavrix::sim {

namespace {

constexpr std::uint8_t kFlashRequest = 0xB5;
constexpr std::uint8_t kEraseRequest = 0xFC;
constexpr std::uint8_t kConfigRequest = 0x3C;
constexpr std::uint16_t kSaveState = 16, kRestoreFactory = 17, kReadTable = 32, kWriteTable = 34;
constexpr std::uint16_t kTickRate = 0x8001;
constexpr double kTickBaseHz = 12000000.0;

// A factory table the firmware restores: recognisable bytes, not all zero.
Bytes FactoryTable() {
  Bytes t(Defaults::kTableSize);
  // Byte i is i*7+1 truncated to a byte, e.g. byte 0 is 1, byte 1 is 8, byte 37 is 4.
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return t;
}

}  // namespace

void EepromAreas::State(const Device& dev, Json& state) const {
  const std::uint8_t* e = dev.Eeprom();
  // The calibration reference is the little-endian word in the two bytes at kCalRefAddress.
  state["eeprom_custom"] = Hex(e + kCustomBase, 256);
  state["eeprom_cal_ref"] = HexWord(static_cast<std::uint32_t>(e[kCalRefAddress] | e[kCalRefAddress + 1] << 8), 4);
  state["eeprom_range_limits"] = Hex(e + kRangeLimitAddress, kRangeLimitSize);
}

Handled Flash::Control(Device&, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  // Type bits 5 and 6 equal to 0x40 mark a vendor request.
  if ((s.type & 0x60) != 0x40 || (s.request != kFlashRequest && s.request != kEraseRequest)) return Handled::No;
  // Until the first flash request the image is empty, so State lists no sectors.
  if (image_.empty()) image_.assign(kSize, 0xFF);
  if (s.request == kEraseRequest) {
    // The index is the sector number, 0 to 31; erasing fills that sector with 0xFF.
    if (s.In() || s.index >= kSize / kSectorSize) return Handled::Stall;
    std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(s.index * kSectorSize), kSectorSize, 0xFF);
    return Handled::Yes;
  }
  // Index is the high and value the low half of a word address, doubled for bytes, e.g. index 1,
  // value 0x10 gives byte 0x20020.
  const std::size_t address = (std::size_t{s.index} << 16 | s.value) * 2;
  if (address + s.length > kSize) return Handled::Stall;
  const auto at = image_.begin() + static_cast<std::ptrdiff_t>(address);
  if (s.In()) {
    reply.assign(at, at + s.length);
  } else {
    // AND-ing clears bits only, so rewriting a byte needs an erase first.
    for (std::size_t i = 0; i < data.size(); ++i) at[static_cast<std::ptrdiff_t>(i)] &= data[i];
  }
  return Handled::Yes;
}

void Flash::State(const Device&, Json& state) const {
  // Each sector that holds anything, up to its last programmed byte.
  Json sectors = Json::object();
  for (std::size_t base = 0; base < image_.size(); base += kSectorSize) {
    // Trailing 0xFF bytes are trimmed, so a fully erased sector is left out, as is a tail
    // programmed to 0xFF.
    std::size_t end = base + kSectorSize;
    while (end > base && image_[end - 1] == 0xFF) --end;
    if (end > base) sectors[std::to_string(base / kSectorSize)] = Hex(image_.data() + base, end - base);
  }
  state["flash"] = {{"size", kSize}, {"sectors", sectors}};
}

Defaults::Defaults() : table_(FactoryTable()) {}

Handled Defaults::Control(Device&, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  if ((s.type & 0x60) != 0x40 || s.request != kConfigRequest) return Handled::No;
  // Save, factory restore and table write need an OUT request with kGuard as value; any mismatch
  // counts as refused and stalls.
  const bool guarded = s.index == kSaveState || s.index == kRestoreFactory || s.index == kWriteTable;
  if (guarded && (s.In() || s.value != kGuard)) {
    ++refused_;
    return Handled::Stall;
  }
  switch (s.index) {
    case kSaveState: ++saves_; return Handled::Yes;
    case kRestoreFactory:
      table_ = FactoryTable();
      ++restores_;
      return Handled::Yes;
    case kWriteTable:
      // A shorter write replaces the table's start and keeps the rest, e.g. 10 bytes replace bytes
      // 0 to 9.
      if (data.empty() || data.size() > kTableSize) return Handled::Stall;
      std::copy(data.begin(), data.end(), table_.begin());
      return Handled::Yes;
    case kReadTable:
      if (!s.In()) return Handled::Stall;
      // The whole table is answered, whatever length was asked.
      reply = table_;
      return Handled::Yes;
    case kTickRate:
      if (s.In()) return Handled::Stall;
      // The value holds 0xFFFF minus the divisor, e.g. 0xFFF3 gives 12, which State reports as 1
      // MHz.
      tickDivisor_ = static_cast<std::uint16_t>(0xFFFF - s.value);
      tickSet_ = true;
      return Handled::Yes;
    default: return Handled::No;  // another feature's command
  }
}

void Defaults::State(const Device&, Json& state) const {
  state["defaults"] = {{"table", Hex(table_.data(), table_.size())},
                       {"saves", saves_},
                       {"factory_restores", restores_},
                       {"refused", refused_}};
  Json tick = {{"divisor", tickDivisor_}, {"set", tickSet_}};
  // A value of 0xFFFF makes the divisor 0, reported as 0 Hz.
  tick["hz"] = tickDivisor_ ? kTickBaseHz / tickDivisor_ : 0.0;
  state["tick"] = tick;
}

}  // namespace kavrix::sim
