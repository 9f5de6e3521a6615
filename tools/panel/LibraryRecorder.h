// Recording of acquired scans to HDF5 or a sigrok session through the recording library
// (libkavrix_record): the counts of every scan with each channel's volts rule, the rate,
// the device and the wall-clock time of scan 0, taken when the first scans reach the
// window and corrected back by their length. Scans the window's hand-over dropped are
// recorded as lost, keeping every later scan at its own index. As the CSV recording does,
// it never replaces a file: an existing name gives the first free one beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrix::panel {

class LibraryRecorder {
 public:
  enum class Format { Hdf5, Sigrok };
  struct Setup {
    Format format = Format::Hdf5;
    std::vector<std::uint32_t> channels;
    std::vector<std::uint8_t> ranges;  // one range code per channel
    double hz = 1;
    std::uint32_t pid = 0;
    std::uint64_t serial = 0;
    double latency = 0;  // how long a scan may wait before the window takes it, seconds
  };

  LibraryRecorder() = default;
  LibraryRecorder(const LibraryRecorder&) = delete;
  LibraryRecorder& operator=(const LibraryRecorder&) = delete;
  ~LibraryRecorder() { Close(); }

  // Whether this build has the recording library.
  static bool Available();
  // Picks the file's name (`wanted`, or "stem-2.ext" and on when it exists) and takes it
  // with an empty file at once; the recording proper replaces it with the first scans, and
  // a Close before any scan removes it. False (Error() says why) when no name is free or
  // the folder cannot be written.
  bool Create(const std::string& wanted, Setup setup);
  // Scans first .. first + scans - 1 in volts, interleaved; false when writing failed.
  bool Write(std::uint64_t first, const float* volts, std::size_t scans);
  bool Flush();
  bool Close();
  bool IsOpen() const { return open_; }
  std::uint64_t Scans() const { return scans_; }
  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }

 private:
  bool ReleaseName();
  Setup setup_;
  std::string path_, error_;
  void* rec_ = nullptr;  // kavrix_recording*
  bool open_ = false;
  std::uint64_t scans_ = 0;
  std::vector<std::uint16_t> counts_;
};

}  // namespace kavrix::panel
