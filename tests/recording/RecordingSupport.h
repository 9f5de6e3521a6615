// What the recording tests share: a scratch folder per test, a known signal, recordings
// written through the C API, and the outside readers (h5py, sigrok-cli) run as programs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kavrix/record.h"

namespace kavrix::rectest {

// The counts of scan k, channel c: distinct per scan and channel, wrapping at 65,536.
inline std::uint16_t Signal(std::uint64_t k, std::uint32_t c) {
  return static_cast<std::uint16_t>((k * 37 + c * 1000) & 0xFFFF);
}

// Scans first .. first + n - 1 of the known signal, channels adjacent.
std::vector<std::uint16_t> Block(std::uint64_t first, std::uint64_t n, std::uint32_t channels);

// An analog description of `channels` channels, -10..10 V over the counts, or digital.
struct Desc {
  explicit Desc(std::uint32_t channels, bool digital = false);
  std::vector<kavrix_rec_channel> ch;
  kavrix_rec_desc d{};
};

// A recording killed while it writes: a child process opens `path` with `desc` and
// appends the known signal at 1000 scans/s in blocks of 50 scans until, `after` the
// recording opened, it gets SIGKILL. Returns "" or what went wrong.
std::string RecordUntilKilled(const std::string& path, const Desc& desc, std::chrono::milliseconds after);

// Runs a shell command; returns its exit status and fills out with stdout and stderr.
int RunCommand(const std::string& command, std::string& out);

// A python3 that imports h5py, or "" (Debian's own first).
const std::string& PythonWithH5py();
// Whether sigrok-cli runs.
bool HaveSigrokCli();

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

}  // namespace kavrix::rectest
