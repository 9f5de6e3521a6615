// The C API: handles are numbers looked up in a table, so a stale or foreign handle is
// refused instead of followed; every failure leaves its text for kavrix_rec_last_message.
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "Recording.h"
#include "kavrix/record.h"

namespace kavrix::record {
namespace {

// The message is kept per thread, so a failure on one thread does not overwrite another thread's
// text.
thread_local std::string t_message;

// The table is never destroyed: a recording still open when the process exits is left
// to the system and to libhdf5's own exit handler (which closes its files), rather than
// finished by a static destructor that would run after libhdf5 has shut down.
std::mutex g_table_mutex;
auto& g_table = *new std::map<std::uintptr_t, std::shared_ptr<Recording>>;
// Each open takes the next number in steps of 0x10 (0x1000, 0x1010, 0x1020, …), so a closed
// handle's number is not handed out to the next recording.
std::uintptr_t g_next_handle = 0x1000;

uint32_t Fail(std::uint32_t code, std::string message) {
  t_message = std::move(message);
  return code;
}

// A Failure keeps its own code and text. Any other exception becomes out-of-memory or an internal
// error, so no exception crosses the C boundary.
template <class F>
uint32_t Guard(F&& body) {
  try {
    body();
    return ERROR_SUCCESS;
  } catch (const Failure& f) {
    return Fail(f.code, f.message);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Fail(ERROR_INTERNAL_ERROR, e.what());
  } catch (...) {
    return Fail(ERROR_INTERNAL_ERROR, "unexpected failure");
  }
}

// The shared_ptr is copied under the table lock, so a recording removed by a concurrent close
// stays alive until this caller is done. After a removal, lookups of that handle fail with
// ERROR_INVALID_HANDLE.
std::shared_ptr<Recording> Find(kavrix_recording* handle, bool remove) {
  std::lock_guard lock(g_table_mutex);
  auto it = g_table.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == g_table.end()) throw Failure{ERROR_INVALID_HANDLE, "not an open recording"};
  std::shared_ptr<Recording> r = it->second;
  if (remove) g_table.erase(it);
  return r;
}

// The extension counts only after the last slash: "run.v2/data" has none, and "RUN.H5" becomes
// ".h5" after lowering.
std::uint32_t FormatOf(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".csv") return KAVRIX_REC_FORMAT_CSV;
  if (ext == ".h5" || ext == ".hdf5") return KAVRIX_REC_FORMAT_HDF5;
  if (ext == ".sr") return KAVRIX_REC_FORMAT_SIGROK;
  throw Failure{ERROR_NOT_SUPPORTED, "no recording format for the extension of '" + path + "' (.csv, .h5, .hdf5, .sr)"};
}

}  // namespace
}  // namespace kavrix::record

using namespace kavrix::record;

extern "C" uint32_t kavrix_rec_open(const char* path, const kavrix_rec_desc* desc, const kavrix_rec_options* options,
                                    kavrix_recording** recording) {
  // The out handle is nulled first, so every failure, including the checks below, leaves it null.
  if (recording) *recording = nullptr;
  return Guard([&] {
    if (!recording) throw Failure{ERROR_INVALID_PARAMETER, "recording (the handle's address) is null"};
    if (!path || !*path) throw Failure{ERROR_INVALID_PARAMETER, "path is null or empty"};
    if (!desc) throw Failure{ERROR_INVALID_PARAMETER, "description is null"};
    // Null options are replaced by value-initialized options.
    const kavrix_rec_options opts = options ? *options : kavrix_rec_options{};
    const Description d = MakeDescription(*desc);
    std::uint32_t format = opts.format;
    if (format == KAVRIX_REC_FORMAT_AUTO) format = FormatOf(path);
    std::unique_ptr<Writer> writer;
    switch (format) {
      case KAVRIX_REC_FORMAT_CSV:
        // csv_volts applies only to analog data; digital words are always written as raw values.
        writer = OpenCsv(path, d, opts.csv_volts != 0 && !d.digital);
        break;
      case KAVRIX_REC_FORMAT_HDF5:
        writer = OpenHdf5(path, d);
        break;
      case KAVRIX_REC_FORMAT_SIGROK:
        writer = OpenSigrok(path, d);
        break;
      default:
        throw Failure{ERROR_INVALID_PARAMETER, "unknown format " + std::to_string(format)};
    }
    // An interval of 0 means the 500 ms default.
    const auto interval = std::chrono::milliseconds(opts.flush_interval_ms ? opts.flush_interval_ms : 500);
    auto r = std::make_shared<Recording>(std::move(writer), d.Width(), interval);
    // A handle is taken only after the writer and the Recording exist, so a failed open leaves no
    // table entry.
    std::lock_guard lock(g_table_mutex);
    const std::uintptr_t handle = g_next_handle;
    g_next_handle += 0x10;
    g_table.emplace(handle, std::move(r));
    *recording = reinterpret_cast<kavrix_recording*>(handle);
  });
}

extern "C" uint32_t kavrix_rec_append(kavrix_recording* recording, uint64_t first_scan, const uint16_t* counts,
                                      uint64_t scans) {
  return Guard([&] {
    auto r = Find(recording, false);
    // The table lock is already released here. Calls on the same recording take turns, while calls
    // on other recordings do not wait on this lock.
    std::lock_guard lock(r->Lock());
    r->Append(first_scan, counts, scans);
  });
}

extern "C" uint32_t kavrix_rec_note_lost(kavrix_recording* recording, uint64_t first_missing_scan, uint64_t count) {
  return Guard([&] {
    auto r = Find(recording, false);
    std::lock_guard lock(r->Lock());
    r->NoteLost(first_missing_scan, count);
  });
}

extern "C" uint32_t kavrix_rec_flush(kavrix_recording* recording) {
  return Guard([&] {
    auto r = Find(recording, false);
    std::lock_guard lock(r->Lock());
    r->Flush();
  });
}

extern "C" uint32_t kavrix_rec_close(kavrix_recording* recording) {
  return Guard([&] {
    // The entry is removed before Close runs, so the handle is gone even if Close throws. The
    // Recording is destroyed when the last shared_ptr copy is dropped.
    auto r = Find(recording, true);
    std::lock_guard lock(r->Lock());
    r->Close();
  });
}

// The pointer refers to this thread's message and holds only until the next failure on the same
// thread.
extern "C" const char* kavrix_rec_last_message(void) { return t_message.c_str(); }
