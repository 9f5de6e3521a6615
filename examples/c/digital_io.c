/* Digital I/O: makes every line of the first device's port an output, writes a pattern,
 * sets one bit, and reads the port back.
 *
 * Build: cc digital_io.c $(pkg-config --cflags --libs kavrix) */
#include <stdio.h>
#include <string.h>

#include "kavrix/kavrix.h"

static int failed(const char* what, uint32_t e) {
  fprintf(stderr, "%s failed: error %u\n", what, e);
  return 1;
}

int main(void) {
  const uint32_t dev = DeviceIndexFirst;
  uint32_t dioBytes = 0;
  uint32_t e = QueryDeviceInfo(dev, NULL, NULL, NULL, &dioBytes, NULL);
  if (e) return failed("QueryDeviceInfo", e);
  if (dioBytes == 0 || dioBytes > 32) {
    printf("the first device has no digital port\n");
    return 3;
  }
  unsigned char outputs[32], data[32], back[32];
  memset(outputs, 0xFF, sizeof outputs); /* every group of lines an output */
  memset(data, 0, sizeof data);
  if ((e = DIO_Configure(dev, 0, outputs, data))) return failed("DIO_Configure", e);

  if ((e = DIO_Write8(dev, 0, 0xA5))) return failed("DIO_Write8", e);
  if ((e = DIO_Write1(dev, 9, 1))) return failed("DIO_Write1", e); /* byte 1, bit 1 */
  if ((e = DIO_ReadAll(dev, back))) return failed("DIO_ReadAll", e);
  uint8_t bit = 0;
  if ((e = DIO_Read1(dev, 9, &bit))) return failed("DIO_Read1", e);

  printf("port:");
  for (uint32_t i = 0; i < dioBytes; ++i) printf(" %02X", back[i]);
  printf("\nbit 9: %u\n", bit);
  return 0;
}
