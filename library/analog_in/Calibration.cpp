// The A/D calibration exports: the support query, and the loads of the device's two
// tables from a measurement (":AUTO:"), the stored reference (":NORM:"), identity tables
// (":1TO1:", ":NONE:") or a file of raw tables, optionally saved to a file as loaded.
#include <algorithm>
#include <cmath>
#include <string>

#include "analog_in/BulkAcquire.h"
#include "analog_in/CalRun.h"
#include "analog_in/CalSaveFile.h"
#include "analog_in/ConfigBlock.h"
#include "core/DeviceTable.h"
#include "core/Discovery.h"
#include "core/ExportGuard.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr double kReferenceTolerance = 4096.0;
constexpr double kGroundTolerance = 256.0;
constexpr double kNormLow = 66.0;     // nominal raw reading of ground
constexpr double kNormHigh = 65087.0; // nominal raw reading of the reference
constexpr std::uint32_t kSettleMs = 10;
constexpr double kFullScale = 65535.0;

// The block is put back on every way out once it was saved, also when something throws.
class CalRunScope {
 public:
  explicit CalRunScope(TCalRun& run) : run_(run) {}
  ~CalRunScope() {
    try {
      run_.RestoreCalConfig(0);
    } catch (...) {
    }
  }
  CalRunScope(const CalRunScope&) = delete;
  CalRunScope& operator=(const CalRunScope&) = delete;

 private:
  TCalRun& run_;
};

void FillIdentity(std::vector<std::uint16_t>& table) {
  for (std::uint32_t i = 0; i < kCalTableEntries; ++i) table[i] = static_cast<std::uint16_t>(i);
}

// Table i = raw count i mapped linearly so that `low` reads `base` and `high` reads
// base + span; on the bipolar path the result is then halved around mid-scale.
void FillLinear(std::vector<std::uint16_t>& table, double low, double high, double span, double base, bool bipolar) {
  for (std::uint32_t i = 0; i < kCalTableEntries; ++i) {
    double v = (i - low) / (high - low) * span + base;
    if (bipolar) v = (v + 65536.0) * 0.5;
    table[i] = CalEntry(v);
  }
}

// The same table into the bipolar, then the unipolar device table, saved after each.
std::uint32_t LoadBothTables(TCalRun& run) {
  run.WorkConfig[kCalByte] = kCalBipolarGround;
  for (int pass = 0; pass < 2; ++pass) {
    if (std::uint32_t r = run.WriteWorkConfig()) return r;
    if (std::uint32_t r = run.UploadCalTable()) return r;
    if (std::uint32_t r = run.WriteCalTable()) return r;
    run.WorkConfig[kCalByte] = kCalUnipolarGround;
  }
  return 0;
}

std::uint32_t MeasuredCalibration(TCalRun& run) {
  const double ref = CalReferenceValue(run.DeviceIndex);
  const double ground = 0.0;
  const double span = ref - ground;
  std::vector<std::uint8_t>& w = run.WorkConfig;
  w[kCalByte] = kCalBipolarGround;
  w[0] = 1;  // -10 to +10 V
  for (int pass = 0; pass < 2; ++pass) {
    const bool bipolar = pass == 0;
    if (std::uint32_t r = run.WriteWorkConfig()) return r;
    // The measurements must see raw counts.
    FillIdentity(run.Table);
    if (std::uint32_t r = run.UploadCalTable()) return r;
    w[kTriggerByte] = kTriggerScanMode;
    w[kChannelByte] = 0;
    w[kOversampleByte] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, run.Chunk - 1));

    double high = 0.0, low = 0.0;
    w[kCalByte] |= kCalReferenceBit;
    if (std::uint32_t r = run.MeasureCalInput(high)) return r;
    const double expectHigh = bipolar ? (ref + 65536.0) * 0.5 : ref;
    if (std::fabs(high - expectHigh) > kReferenceTolerance) return ERROR_INVALID_DATA;
    // A reference that reads full scale is clipped: the gain cannot be known from it,
    // and a table drawn through it would be off by the part that was cut.
    if (high >= kFullScale) return ERROR_INVALID_DATA;
    platform::SleepMs(kSettleMs);

    w[kCalByte] &= static_cast<std::uint8_t>(~kCalReferenceBit);
    if (std::uint32_t r = run.MeasureCalInput(low)) return r;
    const double expectLow = bipolar ? (ground + 65536.0) * 0.5 : ground;
    if (std::fabs(low - expectLow) > kGroundTolerance) return ERROR_INVALID_DATA;
    platform::SleepMs(kSettleMs);
    // Readings that do not differ give no line to correct along.
    if (high == low) return ERROR_INVALID_DATA;

    FillLinear(run.Table, low, high, span, ground, bipolar);
    if (std::uint32_t r = run.UploadCalTable()) return r;
    if (std::uint32_t r = run.WriteCalTable()) return r;
    w[kCalByte] = kCalUnipolarGround;
    w[0] = 0;  // 0 to 10 V
  }
  return 0;
}

std::uint32_t NominalCalibration(TCalRun& run) {
  FillLinear(run.Table, kNormLow, kNormHigh, CalReferenceValue(run.DeviceIndex), 0.0, false);
  return LoadBothTables(run);
}

std::uint32_t IdentityCalibration(TCalRun& run) {
  FillIdentity(run.Table);
  return LoadBothTables(run);
}

std::uint32_t FileCalibration(TCalRun& run, const std::string& name) {
  std::unique_ptr<platform::File> file = platform::OpenFileShared(name);
  if (!file) return FileError();
  const std::int64_t size = file->Size();
  if (size < 0) return FileError();
  if (size >= 2 * std::int64_t{kCalTableBytes}) {
    std::vector<std::uint8_t>& w = run.WorkConfig;
    w[kCalByte] = kCalBipolarGround;
    w[0] = 1;
    for (int pass = 0; pass < 2; ++pass) {
      if (std::uint32_t r = run.WriteWorkConfig()) return r;
      if (std::uint32_t r = run.ReadCalTable(*file)) return r;
      if (std::uint32_t r = run.UploadCalTable()) return r;
      if (std::uint32_t r = run.WriteCalTable()) return r;
      w[kCalByte] = kCalUnipolarGround;
      w[0] = 0;
    }
    return 0;
  }
  if (size >= kCalTableBytes) {
    const std::uint32_t r = run.ReadCalTable(*file);
    file.reset();
    if (r) return r;
    // Into whichever table the caller's block selects: the working block is not written.
    if (std::uint32_t u = run.UploadCalTable()) return u;
    return run.WriteCalTable();
  }
  return ERROR_HANDLE_EOF;
}

std::uint32_t RunCalibration(TCalRun& run, const std::string& name) {
  if (name == ":AUTO:") return MeasuredCalibration(run);
  if (name == ":NORM:") return NominalCalibration(run);
  if (name == ":1TO1:" || name == ":NONE:") return IdentityCalibration(run);
  if (!name.empty() && name[0] == ':') return ERROR_MOD_NOT_FOUND;
  return FileCalibration(run, name);
}

std::uint32_t SetCalAndSave(std::uint32_t index, const char* calFileName, const char* saveFileName) {
  if (std::uint32_t r = ValidateDeviceIndex(index)) return r;
  const TDeviceData& d = DeviceTable[index];
  if (!d.bADCBulk) return ERROR_BAD_TOKEN_TYPE;
  // The run rewrites the block and takes scans: under a running acquisition it would
  // change what the stream converts and compete for its pipe.
  if (AcquisitionRunning(index)) return ERROR_TOO_MANY_OPEN_FILES;
  const std::string name = CallerMemory::GetString(calFileName);
  const std::string saveName = saveFileName ? CallerMemory::GetString(saveFileName) : std::string();
  // Refused before the device or any file is touched.
  if (saveFileName && IsTheCalibrationFile(saveName, name)) return ERROR_INVALID_PARAMETER;
  if (std::uint32_t r = QueryCalSupport(index)) return r;

  TCalRun run;
  run.DeviceIndex = index;
  run.B = QueryUSBSpeed(index) == usHigh ? 256 : 32;
  run.Mask = ~(run.B - 1);
  run.Chunk = 4 * run.B;
  // Declared before the scope: the run's end closes the file before it is put in place
  // or removed.
  CalSaveFile save;
  if (saveFileName) {
    if (std::uint32_t r = save.Create(saveName)) return r;
    run.SaveFile = save.TakeFile();
  }
  CalRunScope scope(run);
  // The bulk products' blocks hold at least the 20 bytes the run sets; the device
  // receives its own ConfigBytes of them.
  const std::uint32_t blockBytes = std::max<std::uint32_t>(d.ConfigBytes, kChannelHighByte);
  run.SavedConfig.assign(blockBytes, 0);
  run.WorkConfig.assign(blockBytes, 0);
  std::uint32_t size = d.ConfigBytes;
  // Without the caller's block there is nothing true to put back: writing the zeroed
  // copy at the end would wipe the caller's configuration.
  if (std::uint32_t r = ADC_GetConfig(index, run.SavedConfig.data(), &size)) return r;
  run.bSaved = true;
  run.Table.assign(kCalTableEntries, 0);

  const std::uint32_t r = RunCalibration(run, name);
  const std::uint32_t result = run.RestoreCalConfig(r ? r : run.bSuccess ? 0 : ERROR_GEN_FAILURE);
  if (result != 0 || !saveFileName) return result;
  return save.Commit();
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_QueryCal(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    if (!DeviceTable[DeviceIndex].bADCBulk) return ERROR_BAD_TOKEN_TYPE;
    return QueryCalSupport(DeviceIndex);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_SetCalAndSave(std::uint32_t DeviceIndex, const char* CalFileName,
                                                          const char* SaveFileName) {
  return Guard([&] { return SetCalAndSave(DeviceIndex, CalFileName, SaveFileName); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_SetCal(std::uint32_t DeviceIndex, const char* CalFileName) {
  return Guard([&] { return ADC_SetCalAndSave(DeviceIndex, CalFileName, nullptr); });
}

// Writes a whole block and loads a table in one call; the functions it calls validate
// the device index, so with nothing to do it touches nothing.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_Initialize(std::uint32_t DeviceIndex, std::uint8_t* pConfigBuf,
                                                       std::uint32_t* pConfigBufSize, const char* CalFileName) {
  return Guard([&]() -> std::uint32_t {
    if (pConfigBuf && CallerMemory::Get(pConfigBufSize) != 0)
      if (std::uint32_t r = ADC_SetConfig(DeviceIndex, pConfigBuf, pConfigBufSize)) return r;
    if (CalFileName) return ADC_SetCal(DeviceIndex, CalFileName);
    return 0;
  });
}

}  // namespace kavrix
