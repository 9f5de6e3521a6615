/* A scan in volts: channels 0 to 7 of the first device with analog input, 0 to 10 V.
 *
 * Build: cc scan_volts.c $(pkg-config --cflags --libs kavrix) */
#include <math.h>
#include <stdio.h>

#include "kavrix/kavrix.h"

static int failed(const char* what, uint32_t e) {
  fprintf(stderr, "%s failed: error %u\n", what, e);
  return 1;
}

/* The first device that has an A/D configuration block, or MAX_DEVICES. */
static uint32_t FirstAnalogDevice(void) {
  uint32_t mask = GetDevices();
  for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
    uint8_t block[64];
    uint32_t size = sizeof block;
    if ((mask & (1u << i)) && ADC_GetConfig(i, block, &size) == 0 && size >= 20) return i;
  }
  return MAX_DEVICES;
}

int main(void) {
  const uint32_t dev = FirstAnalogDevice();
  if (dev == MAX_DEVICES) {
    printf("no device with analog input\n");
    return 3;
  }
  uint32_t e;
  for (uint32_t ch = 0; ch < 8; ++ch)
    if ((e = ADC_Range1(dev, ch, 0 /* 0 to 10 V */, 0))) return failed("ADC_Range1", e);
  if ((e = ADC_SetScanLimits(dev, 0, 7))) return failed("ADC_SetScanLimits", e);
  if ((e = ADC_SetOversample(dev, 3))) return failed("ADC_SetOversample", e);

  double volts[256];
  for (int i = 0; i < 256; ++i) volts[i] = NAN;
  if ((e = ADC_GetScanV(dev, volts))) return failed("ADC_GetScanV", e);
  for (int ch = 0; ch < 8; ++ch) printf("device %u channel %d: %.4f V\n", dev, ch, volts[ch]);
  return 0;
}
