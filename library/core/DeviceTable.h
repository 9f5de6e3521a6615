// The table of 32 device slots, its record, and the rules that turn a device index
// argument into a slot and fill a slot's capability fields once per claim.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Sync.h"
#include "platform/Platform.h"

namespace kavrix {

// Worker types of the families: the record owns them, core never looks inside.
class TDACWorker;
class TCtrMonitorThread;
class TADCWorker;
class TADCContAcqWorker;
class TADCContBufWorker;
struct TRingAcqData;

enum TUSBDriverType : std::uint8_t { dtNone = 0, dtWinUSB = 1, dtCyUSB2 = 2, dtCyUSB3 = 3 };
enum TUSBSpeed : std::uint8_t { usUnknown = 0, usLowFull = 1, usHigh = 2 };

#pragma pack(push, 1)
struct TPNPData {
  std::uint8_t PNPSize;
  std::uint16_t Rev;
  std::uint8_t nADCConfigBytes;
  std::uint8_t nDIOControlBytes;
  std::uint8_t nDIOBytes;
  std::uint8_t nCounterBlocks;
  std::uint8_t nDACWords;
  std::uint8_t HasDeb;
  std::uint8_t HasLatch;
  std::uint8_t PWMTableMaxLen;
  std::uint8_t MapTableMaxLen;
  std::uint8_t MapHighSrcBit;
  std::uint8_t MapHighDstBit;
  std::uint8_t HasDIOWrite1;
};
#pragma pack(pop)
static_assert(sizeof(TPNPData) == 15);

struct THandleTableEntry {
  std::uint32_t ThreadID;
  platform::Handle hDevice;
};

struct TDeviceData {
  // The transport marks a vanished device from whichever thread finds it gone (a
  // stream worker too), while the application's thread reads these flags.
  std::atomic<bool> bOpen{false};
  std::atomic<bool> bDeviceWasHere{false};
  std::atomic<bool> bGotHandle{false};
  std::mutex hHandleTableMutex;  // exists for every slot from load to unload
  std::vector<THandleTableEntry> HandleTable;
  platform::Handle hWinUSBFile = 0;
  TUSBDriverType USBDriverType = dtNone;
  std::string DevPath;
  std::uint32_t DIOBytes = 0;
  std::uint32_t DIOConfigBits = 0;
  std::vector<std::uint8_t> LastDIOData;
  std::uint32_t Counters = 0;
  std::uint32_t Tristates = 0;
  bool bGateSelectable = false;
  double RootClock = 0.0;
  std::uint32_t PID = 0;
  std::uint16_t CtrDivisor = 0;
  bool bGetName = false;
  std::uint32_t ConfigBytes = 0;
  std::uint32_t ImmDACs = 0;
  std::uint32_t ImmADCs = 0;
  double ImmADCPostScale = 0.0;
  bool bDACBoardRange = false;
  bool bDACChannelCal = false;
  bool bDACStream = false;
  bool bDACDIOStream = false;
  bool bDACSlowWaveStream = false;
  std::int32_t DACsUsed = 0;
  // D/A stream state is shared between the application's threads and the D/A worker.
  std::atomic<bool> bDACOpen{false};
  std::atomic<bool> bDACClosing{false};
  std::atomic<bool> bDACAborting{false};
  std::atomic<bool> bDACStarted{false};
  std::vector<std::string> DACData;
  std::mutex hDACDataMutex;
  Semaphore hDACDataSem;
  std::string PendingDACData;
  TDACWorker* WorkerThread = nullptr;
  TCtrMonitorThread* CtrMonitorThread = nullptr;
  bool bADCBulk = false;
  bool bADCDIOStream = false;
  std::uint32_t ADCChannels = 0;
  std::uint32_t ADCMUXChannels = 0;
  TADCWorker* ADCWorker = nullptr;
  TADCContAcqWorker* ADCContAcqWorker = nullptr;
  TADCContBufWorker* ADCContBufWorker = nullptr;
  TRingAcqData* pRingAcqData = nullptr;
  std::uint8_t RangeShift = 0;
  std::vector<std::uint8_t> FastITConfig;
  std::vector<std::uint8_t> FastITBakConfig;
  std::vector<std::uint8_t> QOR_FastConfig;
  std::vector<std::uint8_t> QOR_FastBakConfig;
  bool bDIOStream = false;
  // Read by a frame in flight while another thread's close clears it.
  std::atomic<bool> bDIOOpen{false};
  bool bDIORead = false;
  std::uint32_t StreamingBlockSize = 0;
  std::uint32_t StreamingBlockSizeFloor = 0;
  bool bDIODebounce = false;
  bool bDIOSPI = false;
  bool bSetCustomClocks = false;
  std::uint32_t WDGBytes = 0;
  bool bClearFIFO = false;
  std::int32_t FlashSectors = 0;
  bool bFirmware20 = false;
  TUSBSpeed USBSpeed = usUnknown;
  TPNPData PNPData{};
};

// Whether the device's A/D sends its scans through the bulk pipe (a bulk A/D board or a
// digital-stream board), not through control transfers.
inline bool BulkOrStream(const TDeviceData& d) { return d.bADCBulk || d.bADCDIOStream; }

inline constexpr std::uint32_t kSlotCount = 32;
inline constexpr std::uint32_t kDeviceIndexFirst = 0xFFFFFFFE;
inline constexpr std::uint32_t kDeviceIndexOnly = 0xFFFFFFFD;

extern std::array<TDeviceData, kSlotCount> DeviceTable;

std::uint32_t ResolveSpecialIndex(std::uint32_t& index);
std::uint32_t ProbeDevice(std::uint32_t slot);
std::uint32_t ValidateDeviceIndex(std::uint32_t& index);
std::uint32_t CheckFirmware20(std::uint32_t slot);
void ReadPNPData(std::uint32_t slot);
// True when the field at `offset` of TPNPData lies inside the record the device sent.
bool PNPFieldPresent(std::uint32_t slot, std::size_t offset);
#define PNP_FIELD(field) offsetof(::kavrix::TPNPData, field)

// Fills the capability fields of a record from the capability table, by its PID.
void ApplyCapabilities(TDeviceData& d);

}  // namespace kavrix
