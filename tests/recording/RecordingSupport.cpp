/*
 * Builds the shared fixtures from the C recording API and from POSIX processes. Block and Desc
 * produce the known signal and a default description that the tests then vary. RecordUntilKilled
 * forks a child that appends in real time, waits on a pipe until the recording is open, and then
 * kills the child. RunCommand runs external readers through popen, and PythonWithH5py and
 * HaveSigrokCli cache whether those readers exist. RecordingTest gives each test its own scratch
 * folder, removed at start and removed after a passing test.
 */
#include "RecordingSupport.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>
#include <sys/wait.h>

namespace kavrix::rectest {

std::vector<std::uint16_t> Block(std::uint64_t first, std::uint64_t n, std::uint32_t channels) {
  std::vector<std::uint16_t> v;
  // Scans come one after another, with each scan's channels adjacent: n × channels values in all.
  v.reserve(n * channels);
  for (std::uint64_t k = first; k < first + n; ++k)
    for (std::uint32_t c = 0; c < channels; ++c) v.push_back(Signal(k, c));
  return v;
}

Desc::Desc(std::uint32_t channels, bool digital) {
  // A null name, which the tests read back as A0, A1 and so on, with range code 1 and 20/65536 V
  // per count from -10 V, so counts 0..65535 span -10..10 V.
  for (std::uint32_t c = 0; c < channels; ++c) ch.push_back({nullptr, 1, 20.0 / 65536, -10.0});
  d.kind = digital ? KAVRIX_REC_DIGITAL : KAVRIX_REC_ANALOG;
  d.channel_count = channels;
  // d.channels points into ch's buffer, so ch must not be resized after construction.
  d.channels = ch.data();
  d.scan_rate_hz = 1000.0;
  d.product_id = 0x8001;
  d.serial_number = 0x00000000DEADBEEFull;
  d.calibration = ":AUTO:";
  d.start_time_unix = 1797280528.25;  // 2026-12-14T20:35:28.25Z
  d.start_time_uncertainty_s = 0.002;
}

std::string RecordUntilKilled(const std::string& path, const Desc& desc, std::chrono::milliseconds after) {
  int ready[2];
  if (::pipe(ready) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(ready[0]);
    kavrix_recording* rec = nullptr;
    // The exit codes 3, 4 and 5 tell apart a failed open, a failed signal to the parent, and a
    // failed append.
    if (kavrix_rec_open(path.c_str(), &desc.d, nullptr, &rec) != 0) ::_exit(3);
    const char go = 1;
    // The byte tells the parent that the recording is open, so `after` counts from the open and
    // not from the fork.
    if (::write(ready[1], &go, 1) != 1) ::_exit(4);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t first = 0;; first += 50) {
      // At 1000 scans/s the block starting at scan `first` is due `first` ms after start; block
      // 100 is due at 100 ms. The loop has no end and stops only at SIGKILL or a failed append.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(first));
      const auto b = Block(first, 50, desc.d.channel_count);
      if (kavrix_rec_append(rec, first, b.data(), 50) != 0) ::_exit(5);
    }
  }
  ::close(ready[1]);
  char go = 0;
  // If the child exits before writing the byte, read gets end of file instead of 1 byte, because
  // the parent has already closed its own write end.
  const bool started = ::read(ready[0], &go, 1) == 1;
  ::close(ready[0]);
  if (started) std::this_thread::sleep_for(after);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!started) return "the child could not open the recording (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  // Any other ending means the append loop stopped by itself.
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
    return "the child ended on its own (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  return "";
}

int RunCommand(const std::string& command, std::string& out) {
  out.clear();
  // stderr is merged into out, so failures from readers show up in the assertion messages.
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = ::pclose(p);
  // -1 also covers a command ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& PythonWithH5py() {
  // Worked out once per process, and each later call returns the same string.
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
  // Parameterized test names contain '/', which would make subfolders, so each '/' becomes '_'.
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  // The process id keeps concurrent test runs apart.
  dir_ = std::filesystem::temp_directory_path() / ("kavrix-rec-" + std::to_string(::getpid()) + "-" + name);
  // Anything left from an earlier run with the same name is removed, so the test always starts
  // from an empty folder.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void RecordingTest::TearDown() {
  // After a failure the folder is kept so its files can be looked at.
  if (!HasFailure()) std::filesystem::remove_all(dir_);
}

}  // namespace kavrix::rectest
