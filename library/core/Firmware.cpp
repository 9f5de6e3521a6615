// Firmware upload into devices that wait for it under the microcontroller's loader
// driver, and the restart of a device's microcontroller. Both use the loader request
// 0xA0, which writes into the microcontroller's memory; writing 1 to the CPU control
// register holds the CPU in reset, writing 0 lets it run.
#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "core/Discovery.h"
#include "core/ExportGuard.h"
#include "core/TheseUtils.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"
#include "platform/DeviceClasses.h"

namespace kavrix {

namespace {

constexpr std::uint8_t kLoaderRequest = 0xA0;
constexpr std::uint16_t kCPUCS = 0xE600;
constexpr std::uint32_t kPIDMask = 0x7FFF;  // bit 15 tells loaded firmware apart

struct TPIDFirmData {
  std::uint16_t PID = 0;
  THexChunks FirmContent;
};

// A control-out on a handle of our own, outside the device table.
std::uint32_t RawControlOut(platform::Handle h, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                            const std::string& data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  std::vector<std::uint8_t> buf(kRequestHeaderSize + data.size());
  BuildRequestHeader(buf.data(), 0x40, request, value, index, static_cast<std::uint16_t>(length), 0,
                     kRequestHeaderSize, length);
  std::copy(data.begin(), data.end(), buf.begin() + kRequestHeaderSize);
  std::uint32_t returned = 0;
  const auto size = static_cast<std::uint32_t>(buf.size());
  if (platform::Host().DeviceIoControl(h, kIoctlControlTransfer, buf.data(), size, buf.data(), size, &returned))
    return 0;
  const std::uint32_t e = platform::LastError();
  return e ? e : ERROR_GEN_FAILURE;
}

std::string UpperCase(std::string text) {
  // Only the ASCII letters: HEX records, paths' "PID_" and the digits are ASCII.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string TrimControls(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) < 33) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) < 33) --end;
  return text.substr(begin, end - begin);
}

// The file's bytes as 8-bit characters; false when it cannot be read whole.
bool ReadWholeFile(const std::string& path, std::string& text) {
  auto file = platform::OpenFileShared(path);
  if (!file) return false;
  const std::int64_t size = file->Size();
  if (size < 0) return false;
  text.clear();
  char block[65536];
  for (;;) {
    std::uint32_t got = 0;
    if (!file->Read(block, sizeof block, &got)) return false;
    if (got == 0) break;
    text.append(block, got);
  }
  return true;
}

// The chunks of one firmware file; empty when it is unreadable or malformed.
THexChunks LoadHexFile(const std::string& path) {
  try {
    std::string text;
    if (!ReadWholeFile(path, text)) return {};
    return ParseHexRecords(SplitLines(UpperCase(TrimControls(text))));
  } catch (const std::exception&) {
    return {};  // a bad digit, or too big to hold: that product ID has no firmware
  }
}

std::vector<TPIDFirmData> ReadFileList(const std::string& fileList) {
  std::vector<TPIDFirmData> list;
  for (const auto& line : SplitLines(fileList)) {
    if (line.empty() || line[0] == ';') continue;
    std::string left, right;
    SplitAtChar(line, '=', left, right);
    if (left.empty() || right.empty() || !IsHexString(left)) continue;
    if (!platform::FileExists(right)) continue;
    THexChunks chunks = LoadHexFile(right);
    if (chunks.empty()) continue;
    list.push_back({static_cast<std::uint16_t>(HexToInt(left) & kPIDMask), std::move(chunks)});
  }
  return list;
}

// The product ID in a loader path ("...PID_xxxx..."), or -1 when it has none.
int PathPID(const std::string& path) {
  const std::string upper = UpperCase(path);
  const std::size_t at = upper.find("PID_");
  if (at == std::string::npos || upper.size() < at + 8) return -1;
  const std::string digits = upper.substr(at + 4, 4);
  if (!IsHexString(digits)) return -1;
  return static_cast<int>(HexToInt(digits) & kPIDMask);
}

struct HandleCloser {
  platform::Handle h;
  ~HandleCloser() { platform::Host().CloseHandle(h); }
};

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_UploadD15LoFirmwaresByPID(const char* FileList) {
  std::uint32_t count = 0;
  try {
    const std::vector<TPIDFirmData> list = ReadFileList(CallerMemory::GetString(FileList));
    for (const auto& path : ListInterfacePaths(platform::kFirmwareLoaderClass)) {
      const int pid = PathPID(path);
      if (pid < 0) continue;
      // The last line for a product ID wins.
      auto firm = std::find_if(list.rbegin(), list.rend(), [&](const TPIDFirmData& f) { return f.PID == pid; });
      if (firm == list.rend()) continue;
      const platform::Handle h = platform::Host().OpenDevicePath(path, true, true);
      if (h == platform::kInvalidHandle) continue;
      HandleCloser closer{h};
      if (RawControlOut(h, kLoaderRequest, kCPUCS, 0, std::string(1, '\x01')) != 0) continue;
      // A failed chunk is not noticed here: the device is counted all the same.
      for (const auto& chunk : firm->FirmContent) RawControlOut(h, kLoaderRequest, chunk.Addr, 0, chunk.Data);
      RawControlOut(h, kLoaderRequest, kCPUCS, 0, std::string(1, '\x00'));
      ++count;
    }
    platform::SetLastError(0);
  } catch (...) {
    platform::SetLastError(ERROR_INTERNAL_ERROR);
  }
  return count;
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_ResetChip(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    std::uint8_t hold = 1, run = 0;
    if (std::uint32_t r = GenericVendorWrite(DeviceIndex, kLoaderRequest, kCPUCS, 0, 1, &hold)) return r;
    return GenericVendorWrite(DeviceIndex, kLoaderRequest, kCPUCS, 0, 1, &run);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_UploadFirmware(void) { return ERROR_NOT_SUPPORTED; }

}  // namespace kavrix
