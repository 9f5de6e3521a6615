/* Firmware upload: loads every device that waits for its firmware from the Intel HEX
 * files a list names ("PID=path" lines), then lists the devices again.
 *
 * Build: cc firmware_upload.c $(pkg-config --cflags --libs kavrix) */
#include <stdio.h>
#include <stdlib.h>

#include "kavrix/kavrix.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: firmware_upload LISTFILE\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  static char list[65536];
  size_t n = fread(list, 1, sizeof list - 1, f);
  fclose(f);
  list[n] = '\0';

  printf("devices before: 0x%08X\n", GetDevices());
  const uint32_t loaded = KAVRIX_UploadD15LoFirmwaresByPID(list);
  printf("firmware loaded into %u device(s)\n", loaded);
  /* Loaded devices restart with their own firmware and are found by the next search. */
  printf("devices after: 0x%08X\n", GetDevices());
  return 0;
}
