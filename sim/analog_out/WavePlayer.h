// The output side of a simulated D/A stream: a FIFO of received words played out by
// the output clock, with a record of what was played (points, a checksum of the 12-bit
// values, the first values) and of the times the clock found the FIFO empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/Types.h"

namespace kavrix::sim {

class WavePlayer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kFirstValues = 16;
  static constexpr std::uint16_t kEndOfPoint = 0x2000, kEndOfStream = 0x8000;

  // A new stream. `pointMarks`: a point ends at a word with bit 13 and the stream at a
  // word with bit 15 (the queued kind); otherwise every word is a point and the stream
  // has no end mark. `capacity` in words.
  void Reset(bool pointMarks, std::size_t capacity);
  // A new clock rate counts from `now`.
  void SetRate(double hz, Clock::time_point now);
  double Rate() const { return rate_; }
  // The output clock starts (once); a clock of 0 plays whatever arrives at once.
  void Start(Clock::time_point now);
  bool Started() const { return started_; }
  // A held clock stands still until released (the interlock).
  void Hold(bool held, Clock::time_point now);
  bool Held() const { return held_; }

  // Plays what the clock has asked for up to `now`.
  void Advance(Clock::time_point now);
  // Words the FIFO can take now.
  std::size_t Room(Clock::time_point now);
  // Takes whole words (a last odd byte is dropped).
  void Push(std::span<const std::uint8_t> bytes, Clock::time_point now);

  std::uint16_t Last() const { return last_; }
  std::uint64_t Points() const { return points_; }
  // Adds "points", "checksum", "first", "underruns" and more to `out`.
  void Describe(Json& out) const;

 private:
  // Plays up to `points` points from the FIFO.
  void Play(std::uint64_t points);
  // Plays up to `points` points of the `queued` words at `words` (least significant byte
  // first, at any address); returns the words played.
  std::size_t Play(const std::uint8_t* words, std::size_t queued, std::uint64_t points);
  std::size_t Queued() const { return fifo_.size() - head_; }
  // Drops the `n` oldest words of the FIFO.
  void Drop(std::size_t n);

  bool pointMarks_ = true;
  std::size_t capacity_ = 0;
  double rate_ = 0.0;
  bool started_ = false;
  bool held_ = false;
  Clock::time_point anchor_{};
  std::uint64_t playedSinceAnchor_ = 0;
  // The FIFO: the words from head_ on. Played words are dropped from the front in
  // bulk (see Drop): a stream that plays as it arrives moves each word twice, in a loop
  // the compiler vectorises, instead of through a node structure word by word.
  std::vector<std::uint16_t> fifo_;
  std::size_t head_ = 0;
  std::uint64_t completePoints_ = 0;  // points in the FIFO whose last word has arrived
  bool endReceived_ = false;
  bool endPlayed_ = false;
  bool dry_ = false;  // the clock found the FIFO empty and no data came since
  std::uint64_t received_ = 0;
  std::uint64_t points_ = 0;
  std::uint32_t checksum_ = 0;
  std::vector<std::uint16_t> first_;
  std::vector<std::uint16_t> firstWords_;  // as received, flag bits included
  std::uint16_t lastWord_ = 0;             // the last word received
  std::uint16_t last_ = 0;
  std::uint64_t underruns_ = 0;
};

}  // namespace kavrix::sim
