/*
 * Answers the vendor requests of the optional digital features that the product's shape enables.
 * Anything it doesn't own gets Handled::No, so another model can claim it. Control dispatches by
 * request number: SPI reads and writes go to Spi, which keeps a register map per address. The sync
 * request stores four bytes taken from value and index. The configuration request goes to
 * Configure by its index. The watchdog status read counts a pet. Configure and the status read
 * exist only on firmware 2.0 shapes, and State reports what has been stored, with byte blocks in
 * hex.
 */
#include "sim/digital/FeatureModel.h"

namespace kavrix::sim {

namespace {
constexpr std::uint8_t kSPIWrite = 0xC0, kSPIRead = 0xC1, kSync = 0xC4, kConfig = 0x3C, kStatus = 0x2E;
constexpr std::uint16_t kWatchdog = 0x41, kDebounceConfig = 0x51, kLatchDivisor = 0x63, kPWM = 0x71;
constexpr std::uint16_t kAutomapTable = 0x81, kAutomapClear = 0x82, kAutomapEntry = 0x84;
// kMaxBlock bounds the watchdog and debounce configuration blocks; kMaxAutomap bounds the automap
// table in bytes.
constexpr std::size_t kMaxBlock = 1024, kMaxAutomap = 64, kPWMRecord = 18;
}  // namespace

Handled FeatureModel::Spi(const Setup& s, Bytes& reply) {
  if (!shape_.spi) return Handled::No;  // not ours: the device stalls unless another model has it
  // The index packs address and register, e.g. index 0x1203 gives address 0x12, register 0x03.
  const auto address = static_cast<std::uint8_t>(s.index >> 8);
  const auto reg = static_cast<std::uint8_t>(s.index);
  if (s.request == kSPIWrite) {
    // Direction must match the request: an IN write stalls here, as an OUT read does below.
    if (s.In()) return Handled::Stall;
    spi_[address][reg] = static_cast<std::uint8_t>(s.value);
  } else {
    if (!s.In()) return Handled::Stall;
    auto dev = spi_.find(address);
    // A register never written reads back as 0.
    std::uint8_t v = 0;
    if (dev != spi_.end())
      if (auto r = dev->second.find(reg); r != dev->second.end()) v = r->second;
    reply = {v};
  }
  return Handled::Yes;
}

Handled FeatureModel::Configure(const Setup& s, std::span<const std::uint8_t> data) {
  const Bytes bytes(data.begin(), data.end());
  switch (s.index) {
    case kWatchdog:
      if (bytes.size() < 2 || bytes.size() > 2 + kMaxBlock) return Handled::Stall;
      // The first two bytes are the timeout, low byte first, e.g. 0x10 0x27 gives 10000; the
      // remaining bytes are kept as the configuration.
      watchdog_.timeout = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
      watchdog_.config.assign(bytes.begin() + 2, bytes.end());
      watchdog_.configured = true;
      return Handled::Yes;
    case kDebounceConfig:
      if (bytes.size() > kMaxBlock) return Handled::Stall;
      debounceConfig_ = bytes;
      return Handled::Yes;
    case kLatchDivisor:
      if (bytes.size() != 1) return Handled::Stall;
      latchDivisor_ = bytes[0];
      return Handled::Yes;
    case kPWM:
      // The record must be 18 bytes, start with 0x64 and give a count n of at most 8 in byte 17;
      // bytes 1 to 2n are kept, e.g. n = 3 keeps bytes 1 to 6.
      if (bytes.size() != kPWMRecord || bytes[0] != 0x64 || bytes[17] > 8) return Handled::Stall;
      pwm_ = Bytes(bytes.begin() + 1, bytes.begin() + 1 + 2 * bytes[17]);
      return Handled::Yes;
    case kAutomapTable:
      // A table replaces the old one whole and must hold whole pairs, at most 32 of them.
      if (bytes.size() > kMaxAutomap || bytes.size() % 2) return Handled::Stall;
      automap_ = bytes;
      return Handled::Yes;
    case kAutomapClear:
      if (!bytes.empty()) return Handled::Stall;
      automap_.clear();
      return Handled::Yes;
    case kAutomapEntry:
      // An entry appends one pair, and stalls once the table would pass 64 bytes.
      if (bytes.size() != 2 || automap_.size() + 2 > kMaxAutomap) return Handled::Stall;
      automap_.insert(automap_.end(), bytes.begin(), bytes.end());
      return Handled::Yes;
    default: return Handled::No;  // the other features of the request are not ours
  }
}

Handled FeatureModel::Control(Device&, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  switch (s.request) {
    case kSPIWrite:
    case kSPIRead: return Spi(s, reply);
    case kSync:
      // The value's low byte is the divisor and its high byte a; the index's low and high bytes
      // are b and c.
      if (!shape_.syncOutput) return Handled::No;
      if (s.In()) return Handled::Stall;
      sync_ = Sync{static_cast<std::uint8_t>(s.value), static_cast<std::uint8_t>(s.value >> 8),
                   static_cast<std::uint8_t>(s.index), static_cast<std::uint8_t>(s.index >> 8)};
      return Handled::Yes;
    case kConfig:
      // Unlike the sync request, a wrong direction here is left unclaimed rather than stalled.
      if (s.In() || !shape_.firmware20) return Handled::No;
      return Configure(s, data);
    case kStatus:
      // Only the watchdog's index is claimed; other status reads fall to other models.
      if (!s.In() || !shape_.firmware20 || s.index != kWatchdog) return Handled::No;
      // The status is the configured timeout; reading it is what pets the watchdog.
      ++watchdog_.pets;
      reply = {static_cast<std::uint8_t>(watchdog_.timeout), static_cast<std::uint8_t>(watchdog_.timeout >> 8)};
      return Handled::Yes;
    default: return Handled::No;
  }
}

void FeatureModel::State(const Device&, Json& state) const {
  if (shape_.spi) {
    Json spi = Json::object();
    for (auto& [address, regs] : spi_)
      for (auto& [reg, v] : regs) spi[HexWord(address, 2)][HexWord(reg, 2)] = v;
    state["spi"] = spi;
  }
  if (shape_.syncOutput && sync_)
    state["sync"] = {{"divisor", sync_->divisor},
                     {"rate_hz", sync_->divisor ? 3000.0 / sync_->divisor : 0.0},
                     {"a", sync_->a},
                     {"b", sync_->b},
                     {"c", sync_->c}};
  if (!shape_.firmware20) return;
  if (debounceConfig_) state["debounce_config"] = Hex(debounceConfig_->data(), debounceConfig_->size());
  if (latchDivisor_) state["latch_divisor"] = *latchDivisor_;
  if (pwm_) state["pwm"] = Hex(pwm_->data(), pwm_->size());
  // The automap table is reported even when empty, unlike the optional blocks above.
  state["automap"] = Hex(automap_.data(), automap_.size());
  Json wdg = {{"configured", watchdog_.configured}, {"pets", watchdog_.pets}};
  // Timeout and configuration appear only after a watchdog configuration has been accepted.
  if (watchdog_.configured) {
    wdg["timeout"] = watchdog_.timeout;
    wdg["config"] = Hex(watchdog_.config.data(), watchdog_.config.size());
  }
  state["watchdog"] = wdg;
}

}  // namespace kavrix::sim
