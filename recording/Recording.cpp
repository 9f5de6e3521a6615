/*
 * Turns a stream of recorded blocks and reported losses into ordered calls on one writer. Append
 * and NoteLost check each call, add any scans skipped since end_ to a pending gap, and move end_
 * forward. Touching losses merge into that one gap, which goes to the writer only just before the
 * next block, a flush or the close, so the writer sees gaps and data in scan order. Every writer
 * step runs through Guarded, which keeps the first failure in failed_; after that, CheckUsable
 * rejects every call, and Close still finishes the file.
 */
#include "Recording.h"

namespace kavrix::record {

namespace {
// Scan indexes stay exact as doubles, so that index / rate is the time of every scan.
constexpr std::uint64_t kLastIndex = std::uint64_t{1} << 53;
}  // namespace

// The flush clock starts here, so the first automatic flush comes one interval after opening;
// Append divides by width_ when it limits block size.
Recording::Recording(std::unique_ptr<Writer> writer, std::size_t width, std::chrono::milliseconds flush_interval)
    : writer_(std::move(writer)), width_(width), interval_(flush_interval), last_flush_(std::chrono::steady_clock::now()) {}

// Closed is checked first, so a recording that failed and was then closed reports the close.
void Recording::CheckUsable() const {
  if (closed_) throw Failure{ERROR_INVALID_HANDLE, "the recording is closed"};
  if (!failed_.empty()) throw Failure{ERROR_GEN_FAILURE, "an earlier write failed: " + failed_};
}

template <class F>
void Recording::Guarded(F&& step) {
  try {
    step();
  } catch (const Failure& f) {
    failed_ = f.message;
    throw;
  } catch (const std::bad_alloc&) {
    failed_ = "out of memory";
    throw Failure{ERROR_NOT_ENOUGH_MEMORY, failed_};
  }
}

// Merges only when the new run starts exactly where the pending one ends: pending 10+5 with
// Lost(15,3) gives 10+8, while Lost(16,3) first emits 10..14 and then keeps 16+3.
void Recording::Lost(std::uint64_t first, std::uint64_t count) {
  if (count == 0) return;
  if (gap_count_ != 0 && gap_first_ + gap_count_ == first) {
    gap_count_ += count;
    return;
  }
  EmitGap();
  gap_first_ = first;
  gap_count_ = count;
}

void Recording::EmitGap() {
  if (gap_count_ == 0) return;
  const std::uint64_t first = gap_first_, count = gap_count_;
  // The gap is cleared before the writer call, so a throwing Gap is not sent again by a later
  // flush.
  gap_count_ = 0;
  Guarded([&] { writer_->Gap(first, count); });
}

void Recording::Append(std::uint64_t first_scan, const std::uint16_t* counts, std::uint64_t scans) {
  CheckUsable();
  // Zero scans with a null pointer is accepted, and then the call only records the skipped scans
  // as lost.
  if (scans != 0 && counts == nullptr) throw Failure{ERROR_INVALID_PARAMETER, "counts is null"};
  if (first_scan < end_)
    throw Failure{ERROR_INVALID_PARAMETER, "block starts at scan " + std::to_string(first_scan) +
                                               ", before the end of the recording (scan " + std::to_string(end_) + ")"};
  // The second test subtracts instead of adding first_scan + scans, so it cannot overflow.
  if (first_scan > kLastIndex || scans > kLastIndex - first_scan)
    throw Failure{ERROR_INVALID_PARAMETER, "scan index beyond 2^53"};
  // Caps a block at 2^40 counts in total; for example, width 8 allows up to 2^37 scans per call.
  if (scans > (std::uint64_t{1} << 40) / width_) throw Failure{ERROR_INVALID_PARAMETER, "block too large"};
  Lost(end_, first_scan - end_);
  end_ = first_scan;
  if (scans != 0) {
    // The pending gap goes out before the data, keeping the writer's scans in order.
    EmitGap();
    Guarded([&] { writer_->Write(first_scan, counts, scans); });
    end_ = first_scan + scans;
  }
  // The interval is checked only here, so an idle recording is flushed only by an explicit Flush
  // or by Close.
  if (std::chrono::steady_clock::now() - last_flush_ >= interval_) Flush();
}

void Recording::NoteLost(std::uint64_t first_missing, std::uint64_t count) {
  CheckUsable();
  if (first_missing < end_)
    throw Failure{ERROR_INVALID_PARAMETER, "lost scans start at " + std::to_string(first_missing) +
                                               ", before the end of the recording (scan " + std::to_string(end_) + ")"};
  if (first_missing > kLastIndex || count > kLastIndex - first_missing)
    throw Failure{ERROR_INVALID_PARAMETER, "scan index beyond 2^53"};
  if (count == 0) return;
  // Scans neither recorded nor reported before this loss are lost as well.
  Lost(end_, first_missing + count - end_);
  end_ = first_missing + count;
}

void Recording::Flush() {
  CheckUsable();
  EmitGap();
  Guarded([&] { writer_->Flush(); });
  // A throwing flush skips this line, so last_flush_ moves only after a successful flush.
  last_flush_ = std::chrono::steady_clock::now();
}

void Recording::Close() {
  if (closed_) throw Failure{ERROR_INVALID_HANDLE, "the recording is closed"};
  closed_ = true;
  // The writer is moved out, so it is destroyed when Close returns or throws.
  std::unique_ptr<Writer> writer = std::move(writer_);
  if (!failed_.empty()) {
    // Still finish the file so that what was written stays readable.
    try {
      writer->Close();
    } catch (...) {
    }
    throw Failure{ERROR_GEN_FAILURE, "an earlier write failed: " + failed_};
  }
  // Written here without Guarded, so failed_ stays unchanged; a failing Gap still closes the
  // writer before its error is rethrown.
  if (gap_count_ != 0) {
    const std::uint64_t first = gap_first_, count = gap_count_;
    gap_count_ = 0;
    try {
      writer->Gap(first, count);
    } catch (...) {
      try {
        writer->Close();
      } catch (...) {
      }
      throw;
    }
  }
  writer->Close();
}

}  // namespace kavrix::record
