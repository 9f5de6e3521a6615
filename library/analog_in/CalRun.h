// One load of the device's A/D calibration tables: the run's record and the steps every
// source of table content shares (upload, measurement, table files, restoring the block).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Platform.h"

namespace kavrix {

inline constexpr std::uint32_t kCalTableEntries = 65536;
inline constexpr std::uint32_t kCalTableBytes = kCalTableEntries * 2;

inline constexpr std::uint8_t kRequestQueryCal = 0xBA;
inline constexpr std::uint8_t kRequestStoreCal = 0xBB;
inline constexpr std::uint8_t kCalSupported = 0xBB;
inline constexpr std::uint32_t kCalPipe = 0x02;

// Calibration byte values during a run: bit 2 picks the bipolar table, bit 1 the
// reference rather than ground.
inline constexpr std::uint8_t kCalBipolarGround = 5;
inline constexpr std::uint8_t kCalUnipolarGround = 1;
inline constexpr std::uint8_t kCalReferenceBit = 0x02;

// What the calibration reference reads on the unipolar 0 to 10 V range when the device
// stores no value of its own.
inline constexpr double kNominalCalReference = 65102.80704;

struct TCalRun {
  std::uint32_t DeviceIndex = 0;
  std::vector<std::uint8_t> SavedConfig;   // the caller's block, put back at the end
  std::vector<std::uint8_t> WorkConfig;    // the block the run writes
  std::vector<std::uint16_t> Table;        // the working table, 65,536 entries
  std::unique_ptr<platform::File> SaveFile;  // null: no save file
  // False once any upload, table read or table write has failed; it never turns true
  // again, so a failure early in the run cannot be hidden by a later success.
  bool bSuccess = true;
  std::uint32_t B = 32;       // words of one bus packet
  std::uint32_t Mask = 0;     // clears the low bits of a word count (whole packets)
  std::uint32_t Chunk = 128;  // words of one upload chunk
  bool bSaved = false;        // SavedConfig holds the caller's block: restore on exit

  // Sends the working table into the device table the device's calibration byte
  // selects. 0, or the code of the failed write (a write that moved less than one
  // packet is ERROR_HANDLE_EOF).
  std::uint32_t UploadCalTable();
  // One averaged reading of the calibration input the working block selects. 0 and the
  // mean of all samples, or the scan's code.
  std::uint32_t MeasureCalInput(double& reading);
  // The working table from or to a file: 0, ERROR_HANDLE_EOF for a short transfer, or
  // the system's code. Without a save file WriteCalTable does nothing.
  std::uint32_t ReadCalTable(platform::File& file);
  std::uint32_t WriteCalTable();
  // Writes the saved block back (once it was saved), releases the table, both blocks
  // and the save file, and hands back `result`.
  std::uint32_t RestoreCalConfig(std::uint32_t result);
  // Writes the working block to the device.
  std::uint32_t WriteWorkConfig();
};

// The count the calibration reference should read on the unipolar range: the word at
// 0x1DF2 of the device's EEPROM, or the nominal value where it holds none.
double CalReferenceValue(std::uint32_t slot);

// The calibration support query on a validated slot: 0 when the device has tables,
// ERROR_NOT_SUPPORTED when not, or the transfer's code.
std::uint32_t QueryCalSupport(std::uint32_t slot);

// The system's code for a failed file operation, or ERROR_GEN_FAILURE where it gave none.
std::uint32_t FileError();

// A table entry from a computed value: rounded to nearest (halves to even), then
// limited to 0..65535.
std::uint16_t CalEntry(double value);

}  // namespace kavrix
