/* A D/A waveform: one second of a 50 Hz sine on output 0 of the first device with a D/A
 * stream, 10,000 points per second (one output: a point is one sample), then the stream
 * closed once the device has it all.
 *
 * Build: cc dac_waveform.c $(pkg-config --cflags --libs kavrix) -lm
 * (-lm: sin() and lround() are in the maths library, which a C program links by name). */
#include <math.h>
#include <stdio.h>

#include "kavrix/kavrix.h"

#define POINTS 10000u
#define FRAME 2000u

static int failed(uint32_t dev, const char* what, uint32_t e) {
  fprintf(stderr, "%s failed: error %u\n", what, e);
  DACOutputClose(dev, 0);
  return 1;
}

/* The first device whose D/A stream opens, its stream left open; MAX_DEVICES if none. */
static uint32_t OpenFirstStream(double* clock) {
  uint32_t mask = GetDevices();
  for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
    double hz = *clock;
    if ((mask & (1u << i)) && DACOutputOpen(i, &hz) == 0) {
      *clock = hz;
      return i;
    }
  }
  return MAX_DEVICES;
}

int main(void) {
  double clock = 10000.0;
  const uint32_t dev = OpenFirstStream(&clock);
  if (dev == MAX_DEVICES) {
    printf("no device with a D/A stream\n");
    return 3;
  }
  uint32_t e;
  if ((e = DACOutputSetCount(dev, 1))) return failed(dev, "DACOutputSetCount", e);

  static uint16_t wave[POINTS];
  uint32_t checksum = 0;
  for (uint32_t i = 0; i < POINTS; ++i) {
    wave[i] = (uint16_t)lround(2047.5 + 2047.0 * sin(2.0 * 3.14159265358979 * 50.0 * i / clock));
    checksum += wave[i];
  }
  for (uint32_t sent = 0; sent < POINTS;) {
    e = DACOutputFrame(dev, FRAME, wave + sent);
    if (e == ERROR_NOT_READY) continue; /* the queue is full: the device is still playing */
    if (e) return failed(dev, "DACOutputFrame", e);
    sent += FRAME;
  }
  /* A short stream may not reach the pre-fill that starts the clock by itself. */
  e = DACOutputStart(dev);
  if (e && e != ERROR_ALREADY_EXISTS && e != ERROR_BAD_TOKEN_TYPE) return failed(dev, "DACOutputStart", e);
  if ((e = DACOutputClose(dev, 0))) {
    fprintf(stderr, "DACOutputClose failed: error %u\n", e);
    return 1;
  }
  printf("device %u: %u points sent at %.3f Hz, checksum %u\n", dev, POINTS, clock, checksum);
  return 0;
}
