#include "RecordingSupport.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace kavrix::rectest {

std::vector<std::uint16_t> Block(std::uint64_t first, std::uint64_t n, std::uint32_t channels) {
  std::vector<std::uint16_t> v;
  v.reserve(n * channels);
  for (std::uint64_t k = first; k < first + n; ++k)
    for (std::uint32_t c = 0; c < channels; ++c) v.push_back(Signal(k, c));
  return v;
}

Desc::Desc(std::uint32_t channels, bool digital) {
  for (std::uint32_t c = 0; c < channels; ++c) ch.push_back({nullptr, 1, 20.0 / 65536, -10.0});
  d.kind = digital ? KAVRIX_REC_DIGITAL : KAVRIX_REC_ANALOG;
  d.channel_count = channels;
  d.channels = ch.data();
  d.scan_rate_hz = 1000.0;
  d.product_id = 0x8001;
  d.serial_number = 0x00000000DEADBEEFull;
  d.calibration = ":AUTO:";
  d.start_time_unix = 1797280528.25;  // 2026-12-14T20:35:28.25Z
  d.start_time_uncertainty_s = 0.002;
}

int RunCommand(const std::string& command, std::string& out) {
  out.clear();
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& PythonWithH5py() {
  static const std::string found = [] {
    std::string out;
    for (const char* candidate : {"/usr/bin/python3", "python3"})
      if (RunCommand(std::string(candidate) + " -c 'import h5py'", out) == 0) return std::string(candidate);
    return std::string();
  }();
  return found;
}

bool HaveSigrokCli() {
  static const bool found = [] {
    std::string out;
    return RunCommand("sigrok-cli --version", out) == 0;
  }();
  return found;
}

void RecordingTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  dir_ = std::filesystem::temp_directory_path() / ("kavrix-rec-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void RecordingTest::TearDown() {
  if (!HasFailure()) std::filesystem::remove_all(dir_);
}

}  // namespace kavrix::rectest
