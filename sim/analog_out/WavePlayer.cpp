#include "sim/analog_out/WavePlayer.h"

#include <algorithm>
#include <cmath>

namespace kavrix::sim {

void WavePlayer::Reset(bool pointMarks, std::size_t capacity) {
  *this = WavePlayer();
  pointMarks_ = pointMarks;
  capacity_ = capacity;
}

void WavePlayer::Start(Clock::time_point now) {
  if (started_) return;
  started_ = true;
  anchor_ = now;
  playedSinceAnchor_ = 0;
}

void WavePlayer::SetRate(double hz, Clock::time_point now) {
  Advance(now);
  rate_ = hz;
  anchor_ = now;
  playedSinceAnchor_ = 0;
}

void WavePlayer::Hold(bool held, Clock::time_point now) {
  if (held == held_) return;
  Advance(now);
  held_ = held;
  // The clock counts again from the release.
  anchor_ = now;
  playedSinceAnchor_ = 0;
}

void WavePlayer::Play(std::uint64_t points) {
  while (points > 0 && !fifo_.empty()) {
    const std::uint16_t w = fifo_.front();
    fifo_.pop_front();
    const std::uint16_t value = w & 0x0FFF;
    checksum_ += value;
    if (first_.size() < kFirstValues) first_.push_back(value);
    last_ = w;
    if (!pointMarks_ || (w & kEndOfPoint)) {
      --points;
      ++points_;
      if (pointMarks_) --completePoints_;
    }
    if (pointMarks_ && (w & kEndOfStream)) endPlayed_ = true;
  }
}

void WavePlayer::Advance(Clock::time_point now) {
  if (!started_ || held_ || endPlayed_) return;
  const std::uint64_t available = pointMarks_ ? completePoints_ : fifo_.size();
  if (rate_ <= 0.0) {
    Play(available);
    return;
  }
  const double elapsed = std::chrono::duration<double>(now - anchor_).count();
  const auto due = static_cast<std::uint64_t>(std::max(0.0, std::floor(elapsed * rate_)));
  if (due <= playedSinceAnchor_) return;
  const std::uint64_t wanted = due - playedSinceAnchor_;
  const std::uint64_t n = std::min(wanted, available);
  Play(n);
  playedSinceAnchor_ += n;
  if (wanted > n && !endPlayed_) {
    // The clock found no data before the end of the stream. Where the stream marks its
    // end, that is known now; otherwise only once more data comes (see Push). Before
    // the first point the output has not begun, and a clock started early only waits.
    // The clock idles meanwhile: late data plays from its arrival on.
    if (points_ > 0) {
      if (!dry_ && pointMarks_) ++underruns_;
      dry_ = true;
    }
    anchor_ = now;
    playedSinceAnchor_ = 0;
  }
}

std::size_t WavePlayer::Room(Clock::time_point now) {
  Advance(now);
  return fifo_.size() >= capacity_ ? 0 : capacity_ - fifo_.size();
}

void WavePlayer::Push(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  Advance(now);
  if (dry_ && !pointMarks_) ++underruns_;
  dry_ = false;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto w = static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8);
    fifo_.push_back(w);
    if (firstWords_.size() < kFirstValues) firstWords_.push_back(w);
    lastWord_ = w;
    ++received_;
    if (pointMarks_ && (w & kEndOfPoint)) ++completePoints_;
    if (pointMarks_ && (w & kEndOfStream)) endReceived_ = true;
  }
  // Without a start request the clock of the other kinds runs from the first data.
  if (!pointMarks_) Start(now);
  Advance(now);
}

void WavePlayer::Describe(Json& out) const {
  out["points"] = points_;
  out["checksum"] = checksum_;
  out["first"] = first_;
  out["underruns"] = underruns_;
  out["words_received"] = received_;
  out["words_queued"] = fifo_.size();
  out["first_words"] = firstWords_;
  out["last_word"] = lastWord_;
  out["clock_hz"] = rate_;
  out["started"] = started_;
  out["held"] = held_;
  out["end_received"] = endReceived_;
  out["end_played"] = endPlayed_;
}

}  // namespace kavrix::sim
