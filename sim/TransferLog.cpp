#include "sim/TransferLog.h"

namespace kavrix::sim {

void TransferLog::Add(Json entry) {
  if (!enabled_) return;
  std::lock_guard lock(m_);
  Json line = Json::object();
  line["seq"] = ++seq_;
  for (auto& [k, v] : entry.items()) line[k] = v;
  lines_.push_back(line.dump());
  if (lines_.size() > kCapacity) lines_.pop_front();
}

void TransferLog::Control(int dev, const Setup& s, const std::uint8_t* data, std::size_t n, std::uint32_t error) {
  if (!enabled_) return;
  Json e = {{"dev", dev},
            {"kind", "control"},
            {"dir", s.In() ? "in" : "out"},
            {"type", HexWord(s.type, 2)},
            {"request", HexWord(s.request, 2)},
            {"value", HexWord(s.value, 4)},
            {"index", HexWord(s.index, 4)},
            {"length", s.length},
            {"data", Hex(data, n)}};
  if (error) e["error"] = error;
  Add(std::move(e));
}

void TransferLog::Bulk(int dev, std::uint8_t ep, std::uint32_t length, std::uint32_t transferred,
                       std::uint32_t error) {
  if (!enabled_) return;
  Json e = {{"dev", dev},
            {"kind", "bulk"},
            {"dir", (ep & 0x80) ? "in" : "out"},
            {"ep", HexWord(ep, 2)},
            {"length", length},
            {"transferred", transferred}};
  if (error) e["error"] = error;
  Add(std::move(e));
}

void TransferLog::Ioctl(int dev, std::uint32_t code) {
  Add({{"dev", dev}, {"kind", "ioctl"}, {"code", HexWord(code, 6)}});
}

std::string TransferLog::Text() const {
  std::lock_guard lock(m_);
  std::string out;
  for (const auto& l : lines_) {
    out += l;
    out += '\n';
  }
  return out;
}

void TransferLog::Clear() {
  std::lock_guard lock(m_);
  lines_.clear();
}

}  // namespace kavrix::sim
