#include "sim/identity/Loader.h"

#include <algorithm>
#include <string>

#include "sim/identity/Nonvolatile.h"

namespace kavrix::sim {

namespace {

constexpr std::uint8_t kLoaderRequest = 0xA0;

// What a restart keeps: the EEPROM, the flash and the stored defaults.
void CarryNonvolatile(Device& before, Device& after) {
  std::scoped_lock lock(before.Lock(), after.Lock());
  std::copy_n(before.Eeprom(), Device::kEepromSize, after.Eeprom());
  auto* flashBefore = before.Find<Flash>();
  if (auto* flash = after.Find<Flash>(); flash && flashBefore) flash->CopyFrom(*flashBefore);
  auto* defaultsBefore = before.Find<Defaults>();
  if (auto* defaults = after.Find<Defaults>(); defaults && defaultsBefore) defaults->CopyFrom(*defaultsBefore);
}

// The device the loaded firmware makes of a waiting one: product ID bit 15 set, on the
// legacy driver unless the bench's "reenumerate" key names another.
DeviceSpec LoadedSpec(const DeviceSpec& waiting) {
  DeviceSpec next = waiting;
  next.pid = static_cast<std::uint16_t>(waiting.pid | 0x8000);
  next.driver = Driver::Legacy;
  if (auto it = next.models.find("reenumerate"); it != next.models.end()) {
    const std::string d = it->is_string() ? it->get<std::string>() : "";
    if (d == "winusb") next.driver = Driver::WinUsb;
    else if (d == "legacy3") next.driver = Driver::Legacy3;
    next.models.erase(it);
  }
  next.source["pid"] = HexWord(next.pid, 4);
  return next;
}

}  // namespace

Handled Loader::Control(Device& dev, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  if ((s.type & 0x60) != 0x40 || s.request != kLoaderRequest) return Handled::No;
  if (s.value + std::size_t{s.length} > ram_.size()) return Handled::Stall;
  if (s.In()) {
    reply.assign(ram_.begin() + s.value, ram_.begin() + s.value + s.length);
    return Handled::Yes;
  }
  if (s.value == kCPUCS && data.size() == 1) {
    const bool hold = (data[0] & 1) != 0;
    if (held_ && !hold) Start(dev);
    held_ = hold;
    return Handled::Yes;
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    ram_[s.value + i] = data[i];
    written_[s.value + i] = true;
  }
  loaded_ += data.size();
  return Handled::Yes;
}

void Loader::Start(Device& dev) {
  ++starts_;
  if (dev.AttachedDriver() == Driver::Firmware) {
    // Without an image the CPU runs nothing and the device stays as it is.
    if (loaded_ > 0) dev.Reenumerate(LoadedSpec(dev.Spec()), CarryNonvolatile);
    return;
  }
  dev.Reenumerate(dev.Spec(), CarryNonvolatile);
}

void Loader::State(const Device&, Json& state) const {
  // The loaded memory as runs of written bytes by address.
  Json runs = Json::object();
  for (std::size_t a = 0; a < written_.size();) {
    if (!written_[a]) {
      ++a;
      continue;
    }
    std::size_t end = a;
    while (end < written_.size() && written_[end]) ++end;
    runs[HexWord(static_cast<std::uint32_t>(a), 4)] = Hex(ram_.data() + a, end - a);
    a = end;
  }
  state["loader"] = {{"cpu", held_ ? "reset" : "running"}, {"loaded_bytes", loaded_}, {"memory", runs},
                     {"starts", starts_}};
}

}  // namespace kavrix::sim
