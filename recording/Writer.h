// What every format's writer does. The recording (Recording.cpp) checks the calls and
// keeps the scan bookkeeping; a writer only puts what it is given into its file, and
// throws Failure when it cannot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Description.h"

namespace kavrix::record {

class Writer {
 public:
  virtual ~Writer() = default;
  // Scans first_scan .. first_scan + scans - 1, never before the end of earlier ones.
  virtual void Write(std::uint64_t first_scan, const std::uint16_t* counts, std::uint64_t scans) = 0;
  // Scans first .. first + count - 1 were lost (called once per merged gap, in order,
  // before the scans that follow it).
  virtual void Gap(std::uint64_t first, std::uint64_t count) = 0;
  virtual void Flush() = 0;
  // Finishes the file; the writer is destroyed afterwards whether or not this throws.
  virtual void Close() = 0;
};

std::unique_ptr<Writer> OpenCsv(const std::string& path, const Description& d, bool volts);
std::unique_ptr<Writer> OpenHdf5(const std::string& path, const Description& d);
std::unique_ptr<Writer> OpenSigrok(const std::string& path, const Description& d);

}  // namespace kavrix::record
