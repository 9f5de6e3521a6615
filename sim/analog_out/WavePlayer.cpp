#include "sim/analog_out/WavePlayer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The word at `i` of a run of little-endian words at any byte address.
std::uint16_t WordAt(const std::uint8_t* words, std::size_t i) {
  std::uint16_t w;
  std::memcpy(&w, words + 2 * i, sizeof w);
  return w;
}

// The sum of the words' low 12 bits, several words at a time in 16-bit lanes (at most
// 16 additions of 0xFFF per lane before they are folded: no carry crosses a lane): eight
// words to a 128-bit vector where the processor has them, else four to a 64-bit word.
std::uint32_t SumOfValues(const std::uint8_t* words, std::size_t n) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128i values = _mm_set1_epi16(0x0FFF), zero = _mm_setzero_si128();
    __m128i wide = zero;  // 32-bit lanes, wrapping as the sum itself does
    while (n - i >= 8) {
      const std::size_t stop = i + std::min<std::size_t>((n - i) / 8, 16) * 8;
      __m128i lanes = zero;
      for (; i < stop; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * i));
        lanes = _mm_add_epi16(lanes, _mm_and_si128(x, values));
      }
      wide = _mm_add_epi32(wide, _mm_add_epi32(_mm_unpacklo_epi16(lanes, zero), _mm_unpackhi_epi16(lanes, zero)));
    }
    std::uint32_t part[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(part), wide);
    sum = part[0] + part[1] + part[2] + part[3];
  }
#endif
  constexpr std::uint64_t kValueBits = 0x0FFF0FFF0FFF0FFFull;
  while (n - i >= 4) {
    const std::size_t stop = i + std::min<std::size_t>((n - i) / 4, 16) * 4;
    std::uint64_t lanes = 0;
    for (; i < stop; i += 4) {
      std::uint64_t x;
      std::memcpy(&x, words + 2 * i, sizeof x);
      lanes += x & kValueBits;
    }
    sum += static_cast<std::uint32_t>((lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) + (lanes >> 32 & 0xFFFF) + (lanes >> 48));
  }
  for (; i < n; ++i) sum += WordAt(words, i) & 0x0FFFu;
  return sum;
}

}  // namespace

void WavePlayer::Drop(std::size_t n) {
  head_ += n;
  if (head_ == fifo_.size()) {
    fifo_.clear();
    head_ = 0;
  } else if (head_ >= 4096 && head_ * 2 >= fifo_.size()) {
    // Most of the vector is played: move the rest to the front, once per its length.
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

std::size_t WavePlayer::Play(const std::uint8_t* words, std::size_t queued, std::uint64_t points) {
  std::size_t n = 0;
  if (!pointMarks_) {
    // Every word is a point.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(points, queued));
    points_ += n;
  } else {
    // Up to the word that completes the last point asked for (a stream's end mark
    // stops nothing here: the words after it play as they would one by one).
    for (; n < queued && points > 0; ++n) {
      const std::uint16_t w = WordAt(words, n);
      if (w & kEndOfPoint) {
        --points;
        ++points_;
        --completePoints_;
      }
      if (w & kEndOfStream) endPlayed_ = true;
    }
  }
  if (n == 0) return 0;
  checksum_ += SumOfValues(words, n);
  for (std::size_t i = 0; i < n && first_.size() < kFirstValues; ++i) first_.push_back(WordAt(words, i) & 0x0FFF);
  last_ = WordAt(words, n - 1);
  return n;
}

void WavePlayer::Play(std::uint64_t points) {
  if (const std::size_t n = Play(reinterpret_cast<const std::uint8_t*>(fifo_.data() + head_), Queued(), points)) Drop(n);
}

void WavePlayer::Advance(Clock::time_point now) {
  if (!started_ || held_ || endPlayed_) return;
  const std::uint64_t available = pointMarks_ ? completePoints_ : Queued();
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
  return Queued() >= capacity_ ? 0 : capacity_ - Queued();
}

void WavePlayer::Push(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  Advance(now);
  if (dry_ && !pointMarks_) ++underruns_;
  dry_ = false;
  // Without a start request the clock of the other kinds runs from the first data (the
  // start only marks the time: it takes nothing from the FIFO).
  if (!pointMarks_) Start(now);
  const std::size_t n = bytes.size() / 2;
  if (n > 0) {
    const std::uint8_t* in = bytes.data();
    for (std::size_t i = 0; i < n && firstWords_.size() < kFirstValues; ++i) firstWords_.push_back(WordAt(in, i));
    lastWord_ = WordAt(in, n - 1);
    received_ += n;
    if (!pointMarks_ && rate_ <= 0.0 && !held_ && Queued() == 0) {
      // Unclocked with nothing waiting: the words play as they arrive, straight from
      // the transfer (they would only pass through the FIFO, and be played from it at
      // once).
      Play(in, n, n);
      return;
    }
    const std::size_t at = fifo_.size();
    fifo_.resize(at + n);
    // The words come least significant byte first, as this host stores them.
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(fifo_.data() + at, in, 2 * n);
    if (pointMarks_) {
      const std::uint16_t* words = fifo_.data() + at;
      std::uint64_t ends = 0;
      std::uint16_t marks = 0;
      for (std::size_t i = 0; i < n; ++i) {
        ends += (words[i] & kEndOfPoint) != 0;
        marks |= words[i];
      }
      completePoints_ += ends;
      if (marks & kEndOfStream) endReceived_ = true;
    }
  }
  Advance(now);
}

void WavePlayer::Describe(Json& out) const {
  out["points"] = points_;
  out["checksum"] = checksum_;
  out["first"] = first_;
  out["underruns"] = underruns_;
  out["words_received"] = received_;
  out["words_queued"] = Queued();
  out["first_words"] = firstWords_;
  out["last_word"] = lastWord_;
  out["clock_hz"] = rate_;
  out["started"] = started_;
  out["held"] = held_;
  out["end_received"] = endReceived_;
  out["end_played"] = endPlayed_;
}

}  // namespace kavrix::sim
