/* A program outside the project, built against the installed library: it scripts a
 * simulated device, finds it and reads its serial number. */
#include <stdio.h>

#include <kavrix/kavrix.h>
#include <kavrix/sim.h>

int main(void) {
  if (kavrix_sim_load_bench("{\"devices\": [{\"pid\": \"0x8001\", \"serial\": \"0x00000000C0FFEE01\"}]}") != 0) {
    fprintf(stderr, "bench: %s\n", kavrix_sim_last_error());
    return 1;
  }
  if (KAVRIX_ReloadDeviceLinks() != 0) return 1;
  const uint32_t mask = GetDevices();
  uint64_t serial = 0;
  const uint32_t r = GetDeviceSerialNumber(0, &serial);
  printf("devices 0x%X serial %016llX\n", (unsigned)mask, (unsigned long long)serial);
  return mask == 1 && r == 0 && serial == 0xC0FFEE01ull ? 0 : 1;
}
