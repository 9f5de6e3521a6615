// A/D calibration files: the loader reads a file of any size and content. The first
// byte of the input picks the file's size class (shorter than one table, one table, two
// tables, more), the rest is repeated to fill it, so small inputs reach every branch.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "kavrix/kavrix.h"
#include "kavrix/sim.h"

namespace {

constexpr std::size_t kTableBytes = 131072;

const std::string& Path() {
  static const std::string path = "/tmp/kavrix-fuzz-adc-cal-" + std::to_string(getpid()) + ".bin";
  return path;
}

void Bench() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  kavrix_sim_load_bench(R"({"devices": [{"pid": "0x8040", "driver": "winusb"}]})");
  KAVRIX_ReloadDeviceLinks();
  kavrix_sim_log_enable(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bench();
  if (size == 0) return 0;
  const std::size_t sizes[] = {size - 1, kTableBytes - 1 + (size & 3), kTableBytes, 2 * kTableBytes,
                               2 * kTableBytes + size};
  const std::size_t length = sizes[data[0] % 5];
  std::vector<std::uint8_t> file(length);
  for (std::size_t i = 0; i < length; ++i) file[i] = size > 1 ? data[1 + i % (size - 1)] : 0;
  if (FILE* f = std::fopen(Path().c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  const std::uint32_t r = ADC_SetCal(0, Path().c_str());
  if (r == ERROR_INTERNAL_ERROR) __builtin_trap();  // an escaped failure
  std::remove(Path().c_str());
  return 0;
}
