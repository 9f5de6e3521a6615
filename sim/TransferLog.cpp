/*
 * Stores log records as numbered JSON lines in a bounded deque under a mutex. While logging is
 * off, the recording calls return at once.
 */
#include "sim/TransferLog.h"

#include "sim/TransferRecord.h"

namespace kavrix::sim {

void TransferLog::Add(Json entry) {
  if (!enabled_) return;
  std::lock_guard lock(m_);
  lines_.push_back(TransferLine(++seq_, entry));
  // Sequence numbers keep rising as the oldest lines drop and Clear does not reset them. After
  // 100001 adds, the first kept line is seq 2.
  if (lines_.size() > kCapacity) lines_.pop_front();
}

void TransferLog::Control(int dev, const Setup& s, const std::uint8_t* data, std::size_t n, std::uint32_t error) {
  if (!enabled_) return;
  Add(ControlRecord(dev, s, data, n, error));
}

void TransferLog::Bulk(int dev, std::uint8_t ep, std::uint32_t length, std::uint32_t transferred,
                       std::uint32_t error) {
  if (!enabled_) return;
  Add(BulkRecord(dev, ep, length, transferred, error));
}

void TransferLog::Ioctl(int dev, std::uint32_t code) { Add(IoctlRecord(dev, code)); }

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
