/* Lists the devices the library found: slot, product ID, name, ports, counters, serial.
 *
 * Build: cc list_devices.c $(pkg-config --cflags --libs kavrix) */
#include <inttypes.h>
#include <stdio.h>

#include "kavrix/kavrix.h"

int main(void) {
  uint32_t mask = GetDevices();
  if (mask == 0) {
    printf("no devices found\n");
    return 3;
  }
  for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
    if (!(mask & (1u << i))) continue;
    uint32_t pid = 0, dio = 0, counters = 0;
    char name[128];
    uint32_t nameSize = sizeof name - 1;
    uint32_t e = QueryDeviceInfo(i, &pid, &nameSize, name, &dio, &counters);
    if (e) {
      fprintf(stderr, "QueryDeviceInfo(%u) failed: error %u\n", i, e);
      return 1;
    }
    name[nameSize < sizeof name ? nameSize : sizeof name - 1] = '\0';
    uint64_t serial = 0;
    e = GetDeviceSerialNumber(i, &serial);
    printf("device %u: PID 0x%04X \"%s\", %u digital bytes, %u counters, serial ", i, pid, name, dio, counters);
    if (e) printf("unknown (error %u)\n", e);
    else printf("0x%016" PRIX64 "\n", serial);
  }
  return 0;
}
