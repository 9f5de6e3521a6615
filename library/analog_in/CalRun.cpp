/*
 * Helpers of a calibration run held in TCalRun. They measure the calibration input with a
 * software-started scan under the working block, send the calibration table to the device in
 * chunks, move the table to and from files, and put back the device's saved block when the run
 * ends. The methods share Table, WorkConfig, SavedConfig, SaveFile and bSuccess; failures of the
 * upload or of the file read or write clear bSuccess. Free functions read the calibration
 * reference from EEPROM, ask whether the device supports calibration, and round a value into a
 * table entry.
 */
#include "analog_in/CalRun.h"

#include <algorithm>
#include <cmath>

#include "analog_in/AcquireScan.h"
#include "analog_in/ConfigBlock.h"
#include "core/DeviceTable.h"
#include "core/Transport.h"
#include "kavrix/kavrix.h"

namespace kavrix {

namespace {

constexpr std::uint8_t kRequestEEPROM = 0xA2;
constexpr std::uint16_t kCalReferenceAddress = 0x1DF2;

}  // namespace

// Returns the platform's last error, or ERROR_GEN_FAILURE when it reports none, so a failed file
// call never returns 0.
std::uint32_t FileError() {
  const std::uint32_t e = platform::LastError();
  return e ? e : ERROR_GEN_FAILURE;
}

std::uint32_t TCalRun::WriteWorkConfig() {
  std::uint32_t size = static_cast<std::uint32_t>(WorkConfig.size());
  return ADC_SetConfig(DeviceIndex, WorkConfig.data(), &size);
}

std::uint32_t TCalRun::UploadCalTable() {
  bool first = true;
  // Sends the table in chunks of at most Chunk entries, each followed by a store request naming
  // its position and size; the store request's result is ignored.
  for (std::uint32_t pos = 0; pos < kCalTableEntries;) {
    const std::uint32_t n = std::min(kCalTableEntries - pos, Chunk);
    std::uint32_t written = 0;
    const std::uint32_t r = BulkTransfer(DeviceIndex, kCalPipe, Table.data() + pos, n * 2, written);
    if (r != 0) {
      bSuccess = false;
      return r;
    }
    GenericVendorWrite(DeviceIndex, kRequestStoreCal, static_cast<std::uint16_t>(pos), static_cast<std::uint16_t>(n), 0,
                       nullptr);
    // Progress counts only the words the transfer actually took, with Mask applied.
    const std::uint32_t w = (written / 2) & Mask;
    // A write that took less than one packet would have the loop send the same words
    // for ever.
    if (w == 0) {
      bSuccess = false;
      return ERROR_HANDLE_EOF;
    }
    pos += w;
    // The device takes the first chunk only on its second arrival.
    if (first) {
      first = false;
      pos = 0;
    }
  }
  return 0;
}

std::uint32_t TCalRun::MeasureCalInput(double& reading) {
  if (std::uint32_t r = WriteWorkConfig()) return r;
  std::vector<std::uint16_t> counts;
  std::uint8_t start = 0, end = 0;
  // A copy, because AcquireScan resolves the index in place.
  std::uint32_t index = DeviceIndex;
  if (std::uint32_t r = AcquireScan(index, WorkConfig.data(), static_cast<std::uint32_t>(WorkConfig.size()), counts,
                                    start, end, 0))
    return r;
  // The scan may lower the oversample it ran with, so the returned block gives the real count.
  // Only the first channel's samples are averaged: oversample 3 with counts 100, 101, 102, 103
  // reads 101.5.
  const std::size_t samples = WorkConfig[kOversampleByte] + 1u;
  if (counts.size() < samples) return ERROR_INVALID_DATA;
  double sum = 0.0;
  for (std::size_t j = 0; j < samples; ++j) sum += counts[j];
  reading = sum / static_cast<double>(samples);
  return 0;
}

std::uint32_t TCalRun::ReadCalTable(platform::File& file) {
  std::uint32_t got = 0;
  if (!file.Read(Table.data(), kCalTableBytes, &got)) {
    bSuccess = false;
    return FileError();
  }
  // A short read would leave part of the table stale, so it fails with ERROR_HANDLE_EOF.
  if (got < kCalTableBytes) {
    bSuccess = false;
    return ERROR_HANDLE_EOF;
  }
  return 0;
}

std::uint32_t TCalRun::WriteCalTable() {
  // Without a save file there is nothing to write, so it succeeds.
  if (!SaveFile) return 0;
  std::uint32_t put = 0;
  if (!SaveFile->Write(Table.data(), kCalTableBytes, &put)) {
    bSuccess = false;
    return FileError();
  }
  if (put < kCalTableBytes) {
    bSuccess = false;
    return ERROR_HANDLE_EOF;
  }
  return 0;
}

// Puts the saved block back at most once, ignoring the result. It then releases the buffers and
// the save file and passes the caller's result through unchanged.
std::uint32_t TCalRun::RestoreCalConfig(std::uint32_t result) {
  if (bSaved) {
    std::uint32_t size = static_cast<std::uint32_t>(SavedConfig.size());
    ADC_SetConfig(DeviceIndex, SavedConfig.data(), &size);
    bSaved = false;
  }
  Table = {};
  SavedConfig = {};
  WorkConfig = {};
  SaveFile.reset();
  return result;
}

double CalReferenceValue(std::uint32_t slot) {
  std::uint8_t word[2] = {};
  std::uint32_t length = sizeof word;
  // The reference is stored little-endian: bytes 0x10 0x27 give 10000. A failed or short read, or
  // an all-zero or all-ones word, falls back to the nominal value.
  if (ControlIn(slot, kRequestEEPROM, kCalReferenceAddress, 0, length, word) != 0 || length != sizeof word)
    return kNominalCalReference;
  const std::uint16_t value = static_cast<std::uint16_t>(word[0] | word[1] << 8);
  if (value == 0 || value == 0xFFFF) return kNominalCalReference;
  return value;
}

std::uint32_t QueryCalSupport(std::uint32_t slot) {
  // Preset to 0xFF so an empty reply cannot pass for support; only a single byte equal to
  // kCalSupported succeeds.
  std::uint8_t answer = 0xFF;
  std::uint32_t length = 1;
  if (std::uint32_t r = ControlIn(slot, kRequestQueryCal, 0, 0, length, &answer)) return r;
  return (length == 1 && answer == kCalSupported) ? 0 : ERROR_NOT_SUPPORTED;
}

std::uint16_t CalEntry(double value) {
  // The default rounding mode: to nearest, halves to even.
  const double v = std::nearbyint(value);
  // NaN and values at or below zero give 0, and large values clamp. For example, 2.5 gives 2, 3.5
  // gives 4, and 70000 gives 65535.
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(v);
}

}  // namespace kavrix
