// sigrok session (.sr): a zip of "version", "metadata" (INI) and data chunks. A zip is
// only complete once closed, so the members are written as files into "<path>.parts/"
// while the stream runs (each flush ends a chunk) and zipped into <path> at close; a
// killed recording leaves that folder, which zipped by hand is a valid session.
// Digital: 16 logic lines per word, samples of 2 x words bytes ("logic-1-N"). Analog:
// one float32 little-endian series of volts per channel ("analog-1-C-N"). The format
// has no gaps: lost scans are written as NaN volts or as all lines low.
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "Writer.h"

namespace kavrix::record {
namespace {

namespace fs = std::filesystem;

// sigrok rates are whole hertz, written with the largest unit that divides them.
std::string RateText(double hz) {
  // Rounds to whole hertz and never goes below 1 Hz. For example, 2500000.4 Hz becomes 2500000,
  // which is not divisible by a million, so it prints as "2500 kHz", while 1000000 prints as "1
  // MHz".
  const auto r = static_cast<unsigned long long>(std::llround(std::max(1.0, hz)));
  if (r % 1000000000ull == 0) return std::to_string(r / 1000000000ull) + " GHz";
  if (r % 1000000ull == 0) return std::to_string(r / 1000000ull) + " MHz";
  if (r % 1000ull == 0) return std::to_string(r / 1000ull) + " kHz";
  return std::to_string(r) + " Hz";
}

// Writes one whole member file and replaces any file of the same name. A short write or a failed
// close both throw, with the errno of whichever step failed.
void Store(const fs::path& file, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) {
    const int err = errno;
    throw Failure{CodeOfErrno(err), "cannot create '" + file.string() + "': " + std::strerror(err)};
  }
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // errno is saved before fclose can change it, so a short write reports its own cause.
  const int err = errno;
  if (std::fclose(f) != 0 || !ok)
    throw Failure{ERROR_GEN_FAILURE, "writing '" + file.string() + "': " + std::strerror(ok ? errno : err)};
}

class SigrokWriter final : public Writer {
 public:
  SigrokWriter(const std::string& path, const Description& d) : d_(d), path_(path), parts_(path + ".parts") {
    std::error_code ec;
    if (fs::is_directory(path_, ec)) throw Failure{ERROR_ACCESS_DENIED, "'" + path_ + "' is a folder"};
    // mkdir fails when the parts folder already exists, so a leftover from an unfinished recording
    // is never overwritten or mixed with new chunks.
    if (::mkdir(parts_.c_str(), 0777) != 0) {
      const int err = errno;
      if (err == EEXIST)
        throw Failure{ERROR_ALREADY_EXISTS, "'" + parts_.string() +
                                                "' exists (an unfinished recording?); move it away first"};
      throw Failure{CodeOfErrno(err), "cannot create '" + parts_.string() + "': " + std::strerror(err)};
    }
    Store(parts_ / "version", "2", 1);
    std::string m = "[global]\nsigrok version=0.5.2\n\n[device 1]\n";
    // Each 16-bit word carries 16 logic lines; for example, width 2 gives 32 probes, D0 to D31,
    // and a unitsize of 4 bytes.
    const std::size_t lines = d.digital ? 16 * d.Width() : 0;
    if (d.digital) m += "capturefile=logic-1\n";
    m += "total probes=" + std::to_string(lines) + "\n";
    m += "samplerate=" + RateText(d.scan_rate_hz) + "\n";
    m += "total analog=" + std::to_string(d.digital ? 0 : d.Width()) + "\n";
    for (std::size_t i = 0; i < lines; ++i) m += "probe" + std::to_string(i + 1) + "=D" + std::to_string(i) + "\n";
    if (!d.digital)
      for (std::size_t c = 0; c < d.Width(); ++c) m += "analog" + std::to_string(c + 1) + "=" + d.channels[c].name + "\n";
    if (d.digital) m += "unitsize=" + std::to_string(2 * d.Width()) + "\n";
    Store(parts_ / "metadata", m.data(), m.size());
    // Digital data goes into one interleaved byte buffer, and analog data into one float series
    // per channel.
    if (d.digital)
      logic_.reserve(kChunkBytes);
    else
      analog_.resize(d.Width());
  }

  ~SigrokWriter() override = default;

  // The scan index is not used: the session is a plain sequence of samples, and Recording passes
  // scans in order, with losses coming through Gap.
  void Write(std::uint64_t, const std::uint16_t* counts, std::uint64_t scans) override {
    const std::size_t width = d_.Width();
    for (std::uint64_t s = 0; s < scans; ++s) {
      const std::uint16_t* scan = counts + s * width;
      if (d_.digital) {
        for (std::size_t w = 0; w < width; ++w) {
          // Each word is stored low byte first, so line D0 is bit 0 of the word's first byte.
          logic_.push_back(static_cast<std::uint8_t>(scan[w] & 0xFF));
          logic_.push_back(static_cast<std::uint8_t>(scan[w] >> 8));
        }
      } else {
        // Counts become volts through the description's conversion for that channel, then are
        // narrowed to float32.
        for (std::size_t c = 0; c < width; ++c) analog_[c].push_back(static_cast<float>(d_.Volts(c, scan[c])));
      }
      // Chunks are cut only between scans, so no scan is split across members; at digital width 2,
      // a chunk ends after 1048576 scans of 4 bytes.
      if (Buffered() >= kChunkBytes) EndChunk();
    }
  }

  // Each lost scan becomes one sample: all lines low, or NaN on every channel. Chunks are cut the
  // same way as in Write, and a long gap is written out in full.
  void Gap(std::uint64_t, std::uint64_t count) override {
    const std::size_t width = d_.Width();
    for (std::uint64_t s = 0; s < count; ++s) {
      if (d_.digital)
        logic_.insert(logic_.end(), 2 * width, 0);
      else
        for (auto& series : analog_) series.push_back(std::numeric_limits<float>::quiet_NaN());
      if (Buffered() >= kChunkBytes) EndChunk();
    }
  }

  // Each flush ends the current chunk as its own member file, or does nothing when no scans are
  // buffered.
  void Flush() override { EndChunk(); }

  // Ends the last chunk, then zips version, metadata and every chunk member from the parts folder.
  // The folder is removed only after zip_close succeeds, so any failure leaves the parts in place.
  void Close() override {
    EndChunk();
    int err = 0;
    zip_t* zip = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) {
      zip_error_t e;
      zip_error_init_with_code(&e, err);
      const std::string text = zip_error_strerror(&e);
      zip_error_fini(&e);
      throw Failure{ERROR_GEN_FAILURE, "cannot create '" + path_ + "': " + text};
    }
    // Member names are rebuilt from chunks_, not listed from the folder, so only files this writer
    // produced go into the zip.
    std::vector<std::string> members = {"version", "metadata"};
    for (std::uint64_t n = 1; n <= chunks_; ++n) {
      if (d_.digital)
        members.push_back("logic-1-" + std::to_string(n));
      else
        for (std::size_t c = 0; c < d_.Width(); ++c)
          members.push_back("analog-1-" + std::to_string(c + 1) + "-" + std::to_string(n));
    }
    for (const std::string& name : members) {
      // Once zip_file_add succeeds the archive owns the source; when it fails, the source is freed
      // here before zip_discard.
      zip_source_t* src = zip_source_file(zip, (parts_ / name).c_str(), 0, -1);
      if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
        if (src) zip_source_free(src);
        const std::string text = zip_strerror(zip);
        zip_discard(zip);
        throw Failure{ERROR_GEN_FAILURE, "zipping '" + name + "': " + text};
      }
    }
    if (zip_close(zip) != 0) {
      const std::string text = zip_strerror(zip);
      zip_discard(zip);
      throw Failure{ERROR_GEN_FAILURE, "writing '" + path_ + "': " + text};
    }
    std::error_code ec;
    // Removal errors are ignored, since the session file is complete by this point.
    fs::remove_all(parts_, ec);
  }

 private:
  static constexpr std::size_t kChunkBytes = 4u << 20;

  std::size_t Buffered() const {
    // For analog, the size is samples per channel times 4 bytes times channels, because Write and
    // Gap grow every series together.
    return d_.digital ? logic_.size() : analog_[0].size() * sizeof(float) * analog_.size();
  }

  // Chunk numbers start at 1, and an empty buffer makes no member, so chunks_ counts only the
  // files actually stored.
  void EndChunk() {
    if (Buffered() == 0) return;
    const std::string n = std::to_string(chunks_ + 1);
    if (d_.digital) {
      Store(parts_ / ("logic-1-" + n), logic_.data(), logic_.size());
      logic_.clear();
    } else {
      for (std::size_t c = 0; c < analog_.size(); ++c) {
        std::vector<std::uint8_t> bytes(analog_[c].size() * 4);
        for (std::size_t i = 0; i < analog_[c].size(); ++i) {
          std::uint32_t bits;
          std::memcpy(&bits, &analog_[c][i], 4);
          // Floats are written byte by byte, low byte first, so the file is little-endian whatever
          // the host's byte order.
          for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
        Store(parts_ / ("analog-1-" + std::to_string(c + 1) + "-" + n), bytes.data(), bytes.size());
        analog_[c].clear();
      }
    }
    ++chunks_;
  }

  Description d_;
  std::string path_;
  fs::path parts_;
  std::vector<std::uint8_t> logic_;
  std::vector<std::vector<float>> analog_;
  std::uint64_t chunks_ = 0;
};

}  // namespace

// The parts folder, version and metadata are created here, so a writer that cannot start throws
// before recording begins.
std::unique_ptr<Writer> OpenSigrok(const std::string& path, const Description& d) {
  return std::make_unique<SigrokWriter>(path, d);
}

}  // namespace kavrix::record
