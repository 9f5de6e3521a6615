/*
 * Simulates one USB device: it answers control and bulk transfers for a DeviceSpec, keeps an
 * EEPROM, and lets test code arm faults that later transfers use up. Control and Bulk both take
 * the device mutex and first use up any stall (a hang or a delay), then any armed fault. Only
 * after that do they pass the transfer to BaseControl and then to the models in order. Stalled
 * transfers wait in held_, where AbortPipe and CancelOwner can wake and fail them. Logging, model
 * bulk handling, and the reenumerate and self-unplug callbacks run after the lock is released.
 */
#include "sim/Device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "kavrix/kavrix_errors.h"

namespace kavrix::sim {

namespace {
constexpr std::uint16_t kVendorId = 0x4B58;
}

// The EEPROM starts erased (0xFF) and the bench bytes are copied in. A set serial then overwrites
// 8 bytes low byte first, so it wins over any overlapping eeprom entry. Each factory may return a
// model or nothing, and the kept order is the order in which transfers are offered to models.
Device::Device(int simId, DeviceSpec desc, TransferLog& log)
    : simId_(simId), spec_(std::move(desc)), log_(log), pid_(spec_.pid), eeprom_(kEepromSize, 0xFF) {
  for (auto& [addr, bytes] : spec_.eeprom) {
    if (addr + bytes.size() > kEepromSize) throw std::invalid_argument("eeprom: address beyond the 8 KiB EEPROM");
    std::copy(bytes.begin(), bytes.end(), eeprom_.begin() + addr);
  }
  if (spec_.serialSet)
    for (int i = 0; i < 8; ++i) eeprom_[kSerialAddress + i] = static_cast<std::uint8_t>(spec_.serial >> (8 * i));
  for (const auto& f : ModelFactories())
    if (auto m = f.make(spec_)) models_.push_back(std::move(m));
}

Device::~Device() = default;

// Models are told first, then every waiting transfer is woken to see plugged_ false.
void Device::MarkUnplugged() {
  plugged_ = false;
  for (auto& m : models_) m->Unplugged();
  changed_.notify_all();
}

// Each transfer calls this once, which first counts down the unplug countdown and then the fail
// countdown. With unplug_after 2, two transfers go through and the third fails as not connected.
std::optional<std::uint32_t> Device::TakeFault() {
  if (unplugAfter_) {
    if (*unplugAfter_ == 0) {
      unplugAfter_.reset();
      unplugNow_ = true;  // the caller unplugs the device once it has let go of the lock
      return ERROR_DEVICE_NOT_CONNECTED;
    }
    --*unplugAfter_;
  }
  // With after 3 and transfers 2, three transfers pass, the next two fail with failError_, and
  // later transfers succeed again.
  if (failCount_ > 0 && failAfter_ > 0) {
    --failAfter_;  // a fault mid-stream: these transfers still go through
  } else if (failCount_ > 0) {
    --failCount_;
    return failError_;
  }
  return std::nullopt;
}

// A hang waits until it is aborted or the device is unplugged, and a delay waits delayMs_ unless
// one of those comes first. A delay is used up only when no hang is pending. Bulk and control
// hangs have separate counters, while delays share one. The result is 0 to carry on, the abort
// error, or not-connected.
std::uint32_t Device::TakeStall(std::unique_lock<std::mutex>& lock, std::uint8_t pipe, std::uint64_t owner,
                                 bool bulk) {
  std::uint32_t& hang = bulk ? hangCount_ : hangControlCount_;
  const bool hangs = hang > 0;
  if (hangs) --hang;
  const bool delays = !hangs && delayCount_ > 0;
  if (delays) --delayCount_;
  if (hangs || delays) {
    // me lives on this stack frame and is erased from held_ before returning, so held_ holds only
    // transfers that are still waiting.
    Held me{pipe, owner};
    held_.push_back(&me);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs_);
    // Polled as well as woken: the unplug notifies without this lock.
    while (plugged_ && !me.aborted && (hangs || std::chrono::steady_clock::now() < until))
      changed_.wait_for(lock, std::chrono::milliseconds(10));
    held_.erase(std::find(held_.begin(), held_.end(), &me));
    if (me.aborted) return ERROR_OPERATION_ABORTED;
  }
  return plugged_ ? 0 : ERROR_DEVICE_NOT_CONNECTED;
}

// Marks matching waiters under the lock and notifies after releasing it. The result tells whether
// any waiter was newly marked; ones already aborted are not counted again.
template <typename Match>
bool Device::AbortHeld(Match match) {
  bool any = false;
  {
    std::lock_guard lock(m_);
    for (Held* h : held_)
      if (!h->aborted && match(*h)) h->aborted = any = true;
  }
  changed_.notify_all();
  return any;
}

bool Device::AbortPipe(std::uint8_t pipe) {
  return AbortHeld([pipe](const Held& h) { return h.pipe == pipe; });
}

bool Device::CancelOwner(std::uint64_t owner) {
  return AbortHeld([owner](const Held& h) { return h.owner == owner; });
}

Outcome Device::Control(const Setup& s, std::uint8_t* buffer, std::uint64_t owner) {
  // plugged_ is read before locking, so an unplugged device fails without waiting for the mutex.
  if (!plugged_) return Outcome::Fail(ERROR_DEVICE_NOT_CONNECTED);
  std::unique_lock lock(m_);
  if (const std::uint32_t stalled = TakeStall(lock, 0x00, owner, false)) {
    lock.unlock();
    log_.Control(simId_, s, buffer, 0, stalled);
    return Outcome::Fail(stalled);
  }
  if (auto fault = TakeFault()) {
    const bool unplug = std::exchange(unplugNow_, false);
    lock.unlock();
    // A failed OUT transfer logs the bytes the host sent, and an IN transfer logs none.
    log_.Control(simId_, s, buffer, s.In() ? 0 : s.length, *fault);
    // The unplug callback runs only after the lock has been released.
    if (unplug && onSelfUnplug) onSelfUnplug(simId_);
    return Outcome::Fail(*fault);
  }
  std::span<const std::uint8_t> data(buffer, s.In() ? 0 : s.length);
  Bytes reply;
  // Base requests come first, then each model in turn until one returns Yes or Stall; a Stall also
  // stops the search and fails the transfer.
  Handled h = BaseControl(s, data, reply);
  for (auto it = models_.begin(); h == Handled::No && it != models_.end(); ++it) h = (*it)->Control(*this, s, data, reply);
  if (h != Handled::Yes) {
    lock.unlock();
    log_.Control(simId_, s, buffer, s.In() ? 0 : s.length, ERROR_GEN_FAILURE);
    return Outcome::Fail(ERROR_GEN_FAILURE);  // a stall
  }
  std::uint32_t n = s.length;
  if (s.In()) {
    if (longCount_ > 0) {
      // The device answers more than was asked: the host takes what the setup packet
      // asked for and no more.
      --longCount_;
      // For example, long 4 on a 10-byte reply gives 14 bytes, but the copy below still stops at
      // s.length.
      reply.resize(reply.size() + longBy_, 0xEE);
    }
    n = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), s.length));
    if (shortReply_ && shortCount_ > 0) {
      // The short fault caps the reply length for count transfers, then clears itself.
      n = std::min(n, *shortReply_);
      if (--shortCount_ == 0) shortReply_.reset();
    }
    // An armed reply replaces the whole answer of the next IN request, or of the next one with the
    // filtered request code. It is used once and overrides the short cap.
    if (reply_ && (!replyRequest_ || *replyRequest_ == s.request)) {
      n = static_cast<std::uint32_t>(std::min<std::size_t>(reply_->size(), s.length));
      reply = std::move(*reply_);
      reply_.reset();
    }
    if (n) std::memcpy(buffer, reply.data(), n);
    // Garbage fills the full requested length from a linear congruential sequence, overriding the
    // lengths above; the seed carries over from one transfer to the next.
    if (garbageCount_ > 0) {
      --garbageCount_;
      n = s.length;
      for (std::uint32_t i = 0; i < n; ++i) {
        garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
        buffer[i] = static_cast<std::uint8_t>(garbageSeed_ >> 16);
      }
    }
  }
  // A reenumeration queued during this transfer is taken under the lock and run after logging.
  // When the callback returns a device, the carry function passes state from this device to it.
  auto reenumerate = std::exchange(reenumerate_, std::nullopt);
  lock.unlock();
  changed_.notify_all();
  log_.Control(simId_, s, buffer, n, 0);
  if (reenumerate && onReenumerate) {
    if (auto after = onReenumerate(simId_, reenumerate->first); after && reenumerate->second)
      reenumerate->second(*this, *after);
  }
  return Outcome::Done(n);
}

void Device::Reenumerate(DeviceSpec next, Carry carry) { reenumerate_.emplace(std::move(next), std::move(carry)); }

Outcome Device::Bulk(std::uint8_t pipe, std::span<std::uint8_t> buffer, bool out, std::uint64_t owner) {
  if (!plugged_) return Outcome::Fail(ERROR_DEVICE_NOT_CONNECTED);
  bool babble = false;
  const auto asked = static_cast<std::uint32_t>(buffer.size());
  {
    std::unique_lock lock(m_);
    if (const std::uint32_t stalled = TakeStall(lock, pipe, owner, true)) {
      lock.unlock();
      log_.Bulk(simId_, pipe, asked, 0, stalled);
      return Outcome::Fail(stalled);
    }
    if (auto fault = TakeFault()) {
      const bool unplug = std::exchange(unplugNow_, false);
      lock.unlock();
      log_.Bulk(simId_, pipe, asked, 0, *fault);
      if (unplug && onSelfUnplug) onSelfUnplug(simId_);
      return Outcome::Fail(*fault);
    }
    // bulk_short truncates only IN transfers, to at most the cap, for count transfers.
    if (!out && bulkCap_ && bulkCapCount_ > 0) {
      buffer = buffer.first(std::min<std::size_t>(buffer.size(), *bulkCap_));
      if (--bulkCapCount_ == 0) bulkCap_.reset();
    }
    // longCount_ is shared with control transfers; on bulk IN it fails the transfer before any
    // model sees it.
    if (!out && longCount_ > 0) {
      // More than the buffer holds: the host ends the transfer with an overflow.
      --longCount_;
      babble = true;
    }
  }
  if (babble) {
    log_.Bulk(simId_, pipe, asked, 0, ERROR_GEN_FAILURE);
    return Outcome::Fail(ERROR_GEN_FAILURE);
  }
  // Models run without the device lock held; the first whose Bulk returns true owns the pipe and
  // fills o.
  Outcome o = Outcome::Fail(ERROR_GEN_FAILURE);  // no model owns the pipe: it stalls
  for (auto& m : models_)
    if (m->Bulk(*this, pipe, buffer, out, o)) break;
  // A failure that comes with an unplug is reported as not connected.
  if (!plugged_ && !o.ok) o.error = ERROR_DEVICE_NOT_CONNECTED;
  log_.Bulk(simId_, pipe, asked, o.transferred, o.ok ? 0 : o.error);
  return o;
}

// A standard 18-byte USB 2.0 device descriptor: vendor-specific class, 64-byte endpoint-0 packets,
// vendor and product ids little-endian, device release 1.00, string indexes 1 to 3, and one
// configuration.
Bytes Device::DeviceDescriptor() const {
  const std::uint16_t pid = pid_;
  return {18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, kVendorId & 0xFF, kVendorId >> 8,
          static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8), 0x00, 0x01, 1, 2, 3, 1};
}

std::vector<Device::Endpoint> Device::Endpoints() const {
  // Packet size follows the speed: 512 bytes at high speed and 64 at full speed.
  const std::uint16_t size = spec_.highSpeed ? 512 : 64;
  return {{0x02, size}, {0x06, size}, {0x82, size}, {0x86, size}};
}

Handled Device::BaseControl(const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  // Standard GET_DESCRIPTOR (device descriptor), and the family's vendor-type read of
  // the product name string.
  if (s.request == 0x06 && s.In()) {
    if (s.value == 0x0100) {
      reply = DeviceDescriptor();
      return Handled::Yes;
    }
    if (s.value == 0x0302) {
      // Builds a string descriptor: a length byte, type 3, then each name byte widened to two
      // bytes, with the total held to 254. For example, a 10-character name gives length 22.
      reply.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(2 + 2 * spec_.name.size(), 254)));
      reply.push_back(3);
      for (unsigned char c : spec_.name) {
        if (reply.size() >= 254) break;
        reply.push_back(c);
        reply.push_back(0);
      }
      return Handled::Yes;
    }
    return Handled::Stall;
  }
  if (s.type == 0xC0 && s.request == 0xA3) {
    // Firmware probe: revision in byte 0, feature bits in byte 2 (0x02 = 2.0 features).
    reply = spec_.firmware20 ? Bytes{0x05, 0x00, 0x02} : Bytes{0x02, 0x00, 0x00};
    return Handled::Yes;
  }
  if (s.type == 0xC0 && s.request == 0x3F) {
    reply = spec_.pnp.empty() ? Bytes(15, 0) : spec_.pnp;
    // Without a bench pnp, the answer is 15 zero bytes with 0xFF in the first one.
    if (spec_.pnp.empty()) reply[0] = 0xFF;
    return Handled::Yes;
  }
  // EEPROM reads and writes use wValue as the address and wLength as the size. They are not
  // offered while the device waits for firmware, and a range running past the EEPROM stalls.
  if (s.request == 0xA2 && spec_.driver != Driver::Firmware) {
    const std::size_t addr = s.value;
    if (addr + s.length > kEepromSize) return Handled::Stall;
    if (s.In()) {
      reply.assign(eeprom_.begin() + addr, eeprom_.begin() + addr + s.length);
    } else {
      std::copy(data.begin(), data.end(), eeprom_.begin() + addr);
    }
    return Handled::Yes;
  }
  return Handled::No;
}

// Models receive the trigger edges under the lock, and waiters are woken after it is released.
void Device::Trigger(std::uint32_t edges) {
  {
    std::lock_guard lock(m_);
    for (auto& m : models_) m->ExternalTrigger(*this, edges);
  }
  changed_.notify_all();
}

// All keys are collected first and then applied together, so one count sets the count of short,
// long, delay and bulk_short alike. Each call changes only the settings it names, and reply clears
// any earlier request filter.
void Device::ArmFault(const Json& fault) {
  if (!fault.is_object()) throw std::invalid_argument("fault: expected a JSON object");
  std::lock_guard lock(m_);
  std::optional<std::uint32_t> transfers, error, shortLen, count, unplug, after, garbage, longBy, delay, bulkCap, hang,
      hangControl;
  for (auto& [k, v] : fault.items()) {
    if (k == "reply") {
      if (!v.is_string()) throw std::invalid_argument("fault reply: expected a text of hex bytes");
      reply_ = ParseHexBytes(v.get<std::string>(), "fault reply");
      replyRequest_.reset();
      continue;
    }
    const auto n = static_cast<std::uint32_t>(ParseNumber(v, "fault " + k));
    if (k == "garbage") garbage = n;
    else if (k == "long") longBy = n;
    else if (k == "delay_ms") delay = n;
    else if (k == "bulk_short") bulkCap = n;
    else if (k == "hang") hang = n;
    else if (k == "hang_control") hangControl = n;
    else if (k == "request") replyRequest_ = static_cast<std::uint8_t>(n);
    else if (k == "transfers") transfers = n;
    else if (k == "error") error = n;
    else if (k == "short") shortLen = n;
    else if (k == "count") count = n;
    else if (k == "unplug_after") unplug = n;
    else if (k == "after") after = n;
    else throw std::invalid_argument("fault: unknown key \"" + k + "\"");
  }
  if (transfers || error) {
    // The defaults are one failing transfer, a general failure, and no passing transfers before
    // it.
    failCount_ = transfers.value_or(1);
    failError_ = error.value_or(ERROR_GEN_FAILURE);
    failAfter_ = after.value_or(0);
  }
  if (shortLen) {
    shortReply_ = *shortLen;
    shortCount_ = count.value_or(1);
  }
  if (unplug) unplugAfter_ = *unplug;
  if (garbage) garbageCount_ = *garbage;
  if (longBy) {
    longBy_ = *longBy;
    longCount_ = count.value_or(1);
  }
  if (delay) {
    delayMs_ = *delay;
    delayCount_ = count.value_or(1);
  }
  if (bulkCap) {
    bulkCap_ = *bulkCap;
    bulkCapCount_ = count.value_or(1);
  }
  // Hangs have no count key: the given number is itself how many transfers hang.
  if (hang) hangCount_ = *hang;
  if (hangControl) hangControlCount_ = *hangControl;
}

Json Device::State() const {
  std::lock_guard lock(m_);
  Json s = {{"id", spec_.id}, {"sim_id", simId_}, {"pid", HexWord(pid_, 4)}, {"plugged", plugged_.load()}};
  s["eeprom_serial"] = Hex(eeprom_.data() + kSerialAddress, 8);
  // Each model adds its own fields to the same object.
  for (auto& m : models_) m->State(*this, s);
  return s;
}

}  // namespace kavrix::sim
