// HDF5: one group "recording" with the description as attributes, the counts as an
// appendable uint16 dataset (scan x channel; row k is scan k, lost scans are rows of
// zeros listed in "gaps"), and the lost scans as (first_missing_scan, count) rows.
// Volts are not stored: volts = volts_offset + volts_per_count * counts per channel.
// The file keeps the oldest format any reader knows and no open-for-writing mark, and
// it is flushed at least every flush interval: a killed recording opens in any HDF5
// reader with everything written up to the last flush.
#include <fcntl.h>
#include <hdf5.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "Writer.h"

namespace kavrix::record {
namespace {

// Serialises this library's HDF5 calls, for builds of libhdf5 that are not thread-safe.
std::mutex g_hdf5_mutex;

// HDF5 prints its error stack by default; this library prints nothing, so printing is
// off while it works (and restored after, for the application's own HDF5 use).
class QuietErrors {
 public:
  QuietErrors() {
    H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }

 private:
  H5E_auto2_t func_ = nullptr;
  void* data_ = nullptr;
};

herr_t FirstDescription(unsigned, const H5E_error2_t* e, void* out) {
  auto* text = static_cast<std::string*>(out);
  if (text->empty() && e->desc) *text = e->desc;
  return 0;
}

[[noreturn]] void Fail(const std::string& what) {
  std::string detail;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, FirstDescription, &detail);
  throw Failure{ERROR_GEN_FAILURE, "HDF5: " + what + (detail.empty() ? "" : ": " + detail)};
}

hid_t Check(hid_t id, const char* what) {
  if (id < 0) Fail(what);
  return id;
}
void Check(herr_t r, const char* what) {
  if (r < 0) Fail(what);
}

// An HDF5 identifier closed by its own close function.
class Id {
 public:
  Id() = default;
  Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  Id(Id&& o) noexcept : id_(o.id_), close_(o.close_) { o.id_ = -1; }
  Id& operator=(Id&& o) noexcept {
    std::swap(id_, o.id_);
    std::swap(close_, o.close_);
    return *this;
  }
  ~Id() { Reset(); }
  hid_t get() const { return id_; }
  herr_t Reset() {
    herr_t r = 0;
    if (id_ >= 0) r = close_(id_);
    id_ = -1;
    return r;
  }

 private:
  hid_t id_ = -1;
  herr_t (*close_)(hid_t) = nullptr;
};

Id Space(std::initializer_list<hsize_t> dims, std::initializer_list<hsize_t> max = {}) {
  std::vector<hsize_t> d(dims), m(max);
  return Id(Check(H5Screate_simple(static_cast<int>(d.size()), d.data(), m.empty() ? nullptr : m.data()), "dataspace"),
            H5Sclose);
}

Id TextType() {
  Id t(Check(H5Tcopy(H5T_C_S1), "string type"), H5Tclose);
  Check(H5Tset_size(t.get(), H5T_VARIABLE), "string type");
  Check(H5Tset_cset(t.get(), H5T_CSET_UTF8), "string type");
  return t;
}

void Attribute(hid_t where, const char* name, hid_t file_type, hid_t mem_type, const void* value, hsize_t n = 0) {
  Id space = n == 0 ? Id(Check(H5Screate(H5S_SCALAR), "dataspace"), H5Sclose) : Space({n});
  Id a(Check(H5Acreate2(where, name, file_type, space.get(), H5P_DEFAULT, H5P_DEFAULT), name), H5Aclose);
  Check(H5Awrite(a.get(), mem_type, value), name);
}

void TextAttribute(hid_t where, const char* name, const std::string& value) {
  Id t = TextType();
  const char* p = value.c_str();
  Attribute(where, name, t.get(), t.get(), &p);
}

class Hdf5Writer final : public Writer {
 public:
  Hdf5Writer(const std::string& path, const Description& d) : width_(d.Width()) {
    // Whether the file can be made at all, with the system's reason when it cannot.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      throw Failure{CodeOfErrno(err), "cannot create '" + path + "': " + std::strerror(err)};
    }
    ::close(fd);
    std::lock_guard lock(g_hdf5_mutex);
    QuietErrors quiet;
    file_ = Id(Check(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), "creating the file"), H5Fclose);
    group_ = Id(Check(H5Gcreate2(file_.get(), "recording", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "group"), H5Gclose);
    Describe(d);

    // Chunks of about 128 KiB; the chunk cache holds several, so that blocks of any size
    // fill a chunk in memory before it goes to the file.
    chunk_scans_ = std::max<hsize_t>(1, 65536 / width_);
    const hsize_t chunk_scans = chunk_scans_;
    Id dcpl(Check(H5Pcreate(H5P_DATASET_CREATE), "property list"), H5Pclose);
    const hsize_t chunk[2] = {chunk_scans, width_};
    Check(H5Pset_chunk(dcpl.get(), 2, chunk), "chunking");
    const std::uint16_t fill = 0;
    Check(H5Pset_fill_value(dcpl.get(), H5T_NATIVE_UINT16, &fill), "fill value");
    Id dapl(Check(H5Pcreate(H5P_DATASET_ACCESS), "property list"), H5Pclose);
    Check(H5Pset_chunk_cache(dapl.get(), 521, 8u << 20, 1.0), "chunk cache");
    Id space = Space({0, width_}, {H5S_UNLIMITED, width_});
    counts_ = Id(Check(H5Dcreate2(group_.get(), "counts", H5T_STD_U16LE, space.get(), H5P_DEFAULT, dcpl.get(),
                                  dapl.get()),
                       "counts dataset"),
                 H5Dclose);
    TextAttribute(counts_.get(), "layout", "row k is scan k (time start_time_unix_s + k / scan_rate_hz); rows of lost scans (see gaps) are 0");

    Id gcpl(Check(H5Pcreate(H5P_DATASET_CREATE), "property list"), H5Pclose);
    const hsize_t gchunk[2] = {256, 2};
    Check(H5Pset_chunk(gcpl.get(), 2, gchunk), "chunking");
    Id gspace = Space({0, 2}, {H5S_UNLIMITED, 2});
    gaps_ = Id(Check(H5Dcreate2(group_.get(), "gaps", H5T_STD_U64LE, gspace.get(), H5P_DEFAULT, gcpl.get(),
                                H5P_DEFAULT),
                     "gaps dataset"),
               H5Dclose);
    TextAttribute(gaps_.get(), "columns", "first_missing_scan, count");
    WriteLost();
    Check(H5Fflush(file_.get(), H5F_SCOPE_LOCAL), "flush");
  }

  void Write(std::uint64_t first_scan, const std::uint16_t* counts, std::uint64_t scans) override {
    std::lock_guard lock(g_hdf5_mutex);
    QuietErrors quiet;
    Extend(first_scan + scans);
    // Chunks the block covers whole go from the caller's buffer straight to the file (a
    // chunk is that many adjacent scans, in the file's byte order on this host); only the
    // partial chunks at the block's ends go through the chunk cache. Appends only move
    // forward, so a whole chunk was never written before.
    if constexpr (std::endian::native == std::endian::little) {
      const std::uint64_t end = first_scan + scans;
      const std::uint64_t whole_first = (first_scan + chunk_scans_ - 1) / chunk_scans_ * chunk_scans_;
      const std::uint64_t whole_end = end / chunk_scans_ * chunk_scans_;
      if (whole_first < whole_end) {
        if (whole_first > first_scan) Cached(first_scan, counts, whole_first - first_scan);
        for (std::uint64_t k = whole_first; k < whole_end; k += chunk_scans_) {
          const hsize_t offset[2] = {k, 0};
          Check(H5Dwrite_chunk(counts_.get(), H5P_DEFAULT, 0, offset, chunk_scans_ * width_ * 2,
                               counts + (k - first_scan) * width_),
                "writing counts");
        }
        if (end > whole_end) Cached(whole_end, counts + (whole_end - first_scan) * width_, end - whole_end);
        return;
      }
    }
    Cached(first_scan, counts, scans);
  }

  void Cached(std::uint64_t first_scan, const std::uint16_t* counts, std::uint64_t scans) {
    Id file_space(Check(H5Dget_space(counts_.get()), "dataspace"), H5Sclose);
    const hsize_t start[2] = {first_scan, 0}, count[2] = {scans, width_};
    Check(H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr), "selection");
    Id mem = Space({scans, width_});
    Check(H5Dwrite(counts_.get(), H5T_NATIVE_UINT16, mem.get(), file_space.get(), H5P_DEFAULT, counts), "writing counts");
  }

  void Gap(std::uint64_t first, std::uint64_t count) override {
    std::lock_guard lock(g_hdf5_mutex);
    QuietErrors quiet;
    Extend(first + count);
    const hsize_t dims[2] = {gap_rows_ + 1, 2};
    Check(H5Dset_extent(gaps_.get(), dims), "extending gaps");
    Id file_space(Check(H5Dget_space(gaps_.get()), "dataspace"), H5Sclose);
    const hsize_t start[2] = {gap_rows_, 0}, n[2] = {1, 2};
    Check(H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, n, nullptr), "selection");
    Id mem = Space({1, 2});
    const std::uint64_t row[2] = {first, count};
    Check(H5Dwrite(gaps_.get(), H5T_NATIVE_UINT64, mem.get(), file_space.get(), H5P_DEFAULT, row), "writing gaps");
    ++gap_rows_;
    lost_ += count;
  }

  void Flush() override {
    std::lock_guard lock(g_hdf5_mutex);
    QuietErrors quiet;
    WriteLost();
    Check(H5Fflush(file_.get(), H5F_SCOPE_LOCAL), "flush");
  }

  void Close() override {
    std::lock_guard lock(g_hdf5_mutex);
    QuietErrors quiet;
    WriteLost();
    Check(counts_.Reset(), "closing counts");
    Check(gaps_.Reset(), "closing gaps");
    Check(group_.Reset(), "closing the group");
    Check(file_.Reset(), "closing the file");
  }

  ~Hdf5Writer() override {
    std::lock_guard lock(g_hdf5_mutex);
    QuietErrors quiet;
    counts_.Reset();
    gaps_.Reset();
    group_.Reset();
    file_.Reset();
  }

 private:
  void Describe(const Description& d) {
    const hid_t g = group_.get();
    TextAttribute(g, "kind", d.digital ? "digital" : "analog");
    Attribute(g, "scan_rate_hz", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &d.scan_rate_hz);
    const std::uint32_t channels = static_cast<std::uint32_t>(width_);
    Attribute(g, "channel_count", H5T_STD_U32LE, H5T_NATIVE_UINT32, &channels);
    std::vector<const char*> names;
    std::vector<std::uint32_t> ranges;
    std::vector<double> per_count, offset;
    for (const Channel& c : d.channels) {
      names.push_back(c.name.c_str());
      ranges.push_back(c.range_code);
      per_count.push_back(c.volts_per_count);
      offset.push_back(c.volts_offset);
    }
    Id text = TextType();
    Attribute(g, "channel_names", text.get(), text.get(), names.data(), width_);
    Attribute(g, "range_codes", H5T_STD_U32LE, H5T_NATIVE_UINT32, ranges.data(), width_);
    if (!d.digital) {
      Attribute(g, "volts_per_count", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, per_count.data(), width_);
      Attribute(g, "volts_offset", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, offset.data(), width_);
      TextAttribute(g, "volts", "volts_offset + volts_per_count * counts, per channel");
    } else {
      TextAttribute(g, "lines", "bit i of channel w's word is line 16 * w + i");
    }
    Attribute(g, "product_id", H5T_STD_U32LE, H5T_NATIVE_UINT32, &d.product_id);
    Attribute(g, "serial_number", H5T_STD_U64LE, H5T_NATIVE_UINT64, &d.serial_number);
    TextAttribute(g, "calibration", d.calibration);
    TextAttribute(g, "start_time_utc", IsoTime(d.start_time_unix));
    Attribute(g, "start_time_unix_s", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &d.start_time_unix);
    Attribute(g, "start_time_uncertainty_s", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &d.start_time_uncertainty_s);
    Attribute(g, "scans_lost", H5T_STD_U64LE, H5T_NATIVE_UINT64, &lost_);
  }

  void WriteLost() {
    Id a(Check(H5Aopen(group_.get(), "scans_lost", H5P_DEFAULT), "scans_lost"), H5Aclose);
    Check(H5Awrite(a.get(), H5T_NATIVE_UINT64, &lost_), "scans_lost");
  }

  void Extend(std::uint64_t scans) {
    if (scans <= extent_) return;
    const hsize_t dims[2] = {scans, width_};
    Check(H5Dset_extent(counts_.get(), dims), "extending counts");
    extent_ = scans;
  }

  hsize_t width_;
  hsize_t chunk_scans_ = 1;
  Id file_, group_, counts_, gaps_;
  std::uint64_t extent_ = 0, gap_rows_ = 0, lost_ = 0;
};

}  // namespace

std::unique_ptr<Writer> OpenHdf5(const std::string& path, const Description& d) {
  return std::make_unique<Hdf5Writer>(path, d);
}

}  // namespace kavrix::record
