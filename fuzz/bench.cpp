// Bench files: any text is a bench or a refusal with a message, never a crash; a bench
// that loads is listed by the library.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kavrix/kavrix.h"
#include "kavrix/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (kavrix_sim_load_bench(text.c_str()) == 0) {
    KAVRIX_ReloadDeviceLinks();
    (void)GetDevices();
    ClearDevices();
  } else if (std::strlen(kavrix_sim_last_error()) == 0) {
    __builtin_trap();  // a refusal names what is wrong
  }
  return 0;
}
