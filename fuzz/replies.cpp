// Device replies: the first input byte picks a request the library parses, the rest is
// the device's whole answer to it (cut to the length asked). Whatever comes, the call
// returns a code and keeps to the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavrix/kavrix.h"
#include "kavrix/sim.h"

namespace {

// Slots in bench order.
enum : std::uint32_t { kDio, kLegacyDio, kCounters, kStream, kAdc };

const char* kBench = R"({"devices": [
  {"pid": "0x8001", "driver": "winusb", "name": "DIO-32 simulated", "serial": "0x00000000DEADBEEF"},
  {"pid": "0x8001", "driver": "legacy", "name": "DIO-32 legacy"},
  {"pid": "0x8020", "driver": "winusb"},
  {"pid": "0x800C", "driver": "winusb"},
  {"pid": "0x8040", "driver": "winusb", "analog_in": {"pipe_timeout_ms": 5}}]})";

void Bench() {
  kavrix_sim_load_bench(kBench);
  KAVRIX_ReloadDeviceLinks();
  kavrix_sim_log_enable(0);
  for (std::uint32_t i = kDio; i <= kAdc; ++i) {
    std::uint32_t size = 0;
    GenericVendorRead(i, 0xA2, 0x1E00, 0, &size, nullptr);  // probe
  }
}

void Arm(std::uint32_t simId, std::uint8_t request, const std::uint8_t* data, std::size_t size) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(digits[data[i] >> 4]);
    hex.push_back(digits[data[i] & 15]);
  }
  const std::string fault = "{\"reply\": \"" + hex + "\", \"request\": " + std::to_string(request) + "}";
  if (kavrix_sim_fail(static_cast<int>(simId), fault.c_str()) != 0) __builtin_trap();
}

template <std::size_t N>
void CheckGuard(const std::uint8_t (&bytes)[N], std::size_t used) {
  for (std::size_t i = used; i < N; ++i)
    if (bytes[i] != 0xA5) __builtin_trap();  // written past what the caller gave
}

void KAVRIX_CALL Ignore(std::uint16_t*, std::uint32_t, std::uint32_t, std::uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = (Bench(), true);
  (void)ready;
  if (size == 0) return 0;
  const std::uint8_t which = data[0] % 9;
  ++data;
  --size;
  std::uint8_t out[64];
  std::fill(std::begin(out), std::end(out), 0xA5);
  std::uint32_t r = 0;
  switch (which) {
    case 0: {  // the product name
      Arm(kDio, 0x06, data, size);
      std::uint32_t pid = 0, nameSize = 16;
      r = QueryDeviceInfo(kDio, &pid, &nameSize, reinterpret_cast<char*>(out), nullptr, nullptr);
      CheckGuard(out, 16);
      break;
    }
    case 1:    // the device descriptor, read when a device is first used
    case 2:    // the firmware probe
    case 3: {  // the plug-and-play record
      const std::uint8_t request = which == 1 ? 0x06 : which == 2 ? 0xA3 : 0x3F;
      ClearDevices();
      KAVRIX_ReloadDeviceLinks();
      Arm(which == 1 ? kDio : kLegacyDio, request, data, size);
      std::uint32_t n = 8;
      r = GenericVendorRead(which == 1 ? kDio : kLegacyDio, 0xA2, 0x1E00, 0, &n, out);
      CheckGuard(out, 8);
      std::uint8_t bit = 0;
      DIO_Read1(kLegacyDio, 0, &bit);
      break;
    }
    case 4: {  // the serial number in the EEPROM
      Arm(kDio, 0xA2, data, size);
      std::uint64_t serial = 0;
      r = GetDeviceSerialNumber(kDio, &serial);
      break;
    }
    case 5: {  // the counter block
      Arm(kCounters, 0x25, data, size);
      std::uint16_t values[32];
      std::fill(std::begin(values), std::end(values), 0xA5A5);
      r = CTR_8254ReadAll(kCounters, values);
      for (int i = 15; i < 32; ++i)
        if (values[i] != 0xA5A5) __builtin_trap();
      break;
    }
    case 6: {  // the watchdog's status block
      Arm(kLegacyDio, 0x2E, data, size);
      std::uint32_t n = 4;
      r = WDG_GetStatus(kLegacyDio, out, &n);
      CheckGuard(out, 4);
      break;
    }
    case 7: {  // the stream status
      std::uint32_t status = 0;
      Arm(kStream, 0xB4, data, size);
      r = KAVRIX_GetStreamStatus(kStream, &status);
      break;
    }
    case 8: {  // the drain answer at the end of a continuous acquisition
      ADC_SetScanLimits(kAdc, 0, 0);
      ADC_ADMode(kAdc, 0x04, 0);
      double hz = 1000;
      if (ADC_BulkContinuousCallbackStartClocked(kAdc, 512, 2, 0, &Ignore, &hz) != 0) __builtin_trap();
      Arm(kAdc, 0xBC, data, size);
      std::uint32_t status = 0;
      r = ADC_BulkContinuousEnd(kAdc, &status);
      break;
    }
  }
  if (r == ERROR_INTERNAL_ERROR) __builtin_trap();  // a failure escaped the library's own checks
  return 0;
}
