#include "analog_in/ContBufThreads.h"

#include <algorithm>

#include "core/Transport.h"
#include "platform/Platform.h"

namespace kavrix {

namespace {
constexpr std::uint8_t kStartClocked = 0xC5;
constexpr std::uint8_t kStartPayload[4] = {0x07, 0x00, 0x00, 0x01};
constexpr std::uint8_t kStopPayload[4] = {0x02, 0x00, 0x02, 0x00};
constexpr std::uint16_t kFramesStart = 3;
constexpr std::uint16_t kFramesStop = 0x10;
}  // namespace

// --- The pool ---

TADCContBufWorker::TADCContBufWorker(std::uint32_t bytesPerBuf, std::uint32_t baseBufCount)
    : BytesPerBuf(bytesPerBuf),
      hBlankBufSem(static_cast<std::int32_t>(std::min<std::uint32_t>(baseBufCount, kContSemMax)), kContSemMax),
      hDataBufSem(0, kContSemMax),
      hKillSem(0, kContSemMax) {
  BufBuf.reserve(baseBufCount);
  for (std::uint32_t i = 0; i < baseBufCount; ++i) BufBuf.push_back(std::make_unique<TContBuf>(BytesPerBuf));
  MakeRoomForPool();
  for (auto it = BufBuf.rbegin(); it != BufBuf.rend(); ++it) blank_.push_back(it->get());
}

void TADCContBufWorker::MakeRoomForPool() {
  blank_.reserve(BufBuf.size());
  if (dataRing_.size() >= BufBuf.size()) return;
  std::vector<PContBuf> grown(BufBuf.size());
  for (std::size_t i = 0; i < dataCount_; ++i) grown[i] = dataRing_[(dataHead_ + i) % dataRing_.size()];
  dataRing_.swap(grown);
  dataHead_ = 0;
}

PContBuf TADCContBufWorker::AddBuffer() {
  // Allocated outside the lock: the buffer thread may be waiting for it.
  auto buf = std::make_unique<TContBuf>(BytesPerBuf);
  buf->BufState = bsAccessing;
  PContBuf p = buf.get();
  std::lock_guard lock(hBufMutex);
  BufBuf.push_back(std::move(buf));
  MakeRoomForPool();
  return p;
}

PContBuf TADCContBufWorker::GetBlankBuffer(std::uint32_t FlagsIn) {
  if (hBlankBufSem.Wait(0) == WaitResult::Signaled) {
    std::lock_guard lock(hBufMutex);
    if (!blank_.empty()) {
      PContBuf b = blank_.back();
      blank_.pop_back();
      b->BufState = bsAccessing;
      b->Flags = FlagsIn;
      return b;
    }
  }
  PContBuf p = AddBuffer();
  std::lock_guard lock(hBufMutex);
  p->Flags = FlagsIn | kContFlagsAdded;
  return p;
}

void TADCContBufWorker::QueueDataBuffer(PContBuf buf) {
  {
    std::lock_guard lock(hBufMutex);
    buf->BufState = bsGotData;
    buf->Index = NextIndexIn++;
    dataRing_[(dataHead_ + dataCount_) % dataRing_.size()] = buf;
    ++dataCount_;
  }
  hDataBufSem.Release();
}

void TADCContBufWorker::ReturnBlankBuffer(PContBuf buf) {
  {
    std::lock_guard lock(hBufMutex);
    buf->BufState = bsBlank;
    blank_.push_back(buf);
  }
  hBlankBufSem.Release();
}

PContBuf TADCContBufWorker::WaitForDataBuffer() {
  for (;;) {
    hDataBufSem.Wait();
    {
      // The oldest data buffer is the next in index order: buffers are queued in it.
      std::lock_guard lock(hBufMutex);
      if (dataCount_ > 0) {
        PContBuf b = dataRing_[dataHead_];
        dataHead_ = (dataHead_ + 1) % dataRing_.size();
        --dataCount_;
        b->BufState = bsAccessing;
        ++NextIndexOut;
        return b;
      }
    }
    if (hKillSem.Wait(0) == WaitResult::Signaled) return nullptr;
  }
}

void TADCContBufWorker::GetDebugStats(std::uint32_t& Blanks, std::uint32_t& Accessings, std::uint32_t& GotDatas) {
  std::uint32_t counts[3] = {};
  {
    std::lock_guard lock(hBufMutex);
    for (auto& b : BufBuf) ++counts[b->BufState];
  }
  Blanks = counts[bsBlank];
  Accessings = counts[bsAccessing];
  GotDatas = counts[bsGotData];
}

void TADCContBufWorker::Deliver(std::uint16_t* buf, std::uint32_t size, std::uint32_t flags) noexcept {
  // Whatever the application's function does, the stream goes on.
  try {
    Callback(buf, size, flags, CallbackContext);
  } catch (...) {
  }
}

void TADCContBufWorker::Execute() {
  BodyThread.store(std::this_thread::get_id(), std::memory_order_release);
  while (!Terminated()) {
    PContBuf buf = WaitForDataBuffer();
    if (!buf) {
      Deliver(nullptr, 0, kContFlagsEnd);
      break;
    }
    if (buf->UsedSize != 0 || buf->Flags != 0)
      Deliver(reinterpret_cast<std::uint16_t*>(buf->ADBuf.get()), buf->UsedSize, buf->Flags);
    ReturnBlankBuffer(buf);
  }
  SetResult(ERROR_OPERATION_ABORTED);
}

// --- The acquisition thread ---

void TADCContAcqWorker::SendStart() {
  if (BCStyle == bsDIO) ControlOut(DI, kRequestADCStart, kFramesStart, 0, 0, nullptr);
  else if (bCounterControl) ControlOut(DI, kStartClocked, DivisorA, DivisorB, 0, nullptr);
  else ControlOut(DI, kRequestADCStart, 0, 0, sizeof kStartPayload, kStartPayload);
}

void TADCContAcqWorker::ReportAcqError(std::uint32_t code) {
  IOStatus = code;
  SetResult(code);
  MyBufThread->SignalEnd();
}

bool TADCContAcqWorker::ReadInto(PContBuf buf, std::uint32_t bytes, bool stopOnFailure) {
  buf->UsedSize = 0;
  std::uint32_t got = 0;
  std::uint32_t e = 0;
  {
    TransferWatch::Scope inFlight(Transfers(), DI, static_cast<std::uint8_t>(TargetPipe));
    e = BulkTransfer(DI, TargetPipe, buf->ADBuf.get(), bytes, got);
  }
  // The end cut a read short that had not come back: no failure of the stream. What it
  // brought still counts, and the device is stopped and drained as at every end.
  if (e == ERROR_OPERATION_ABORTED && Terminated()) e = 0;
  if (e) {
    // The device is stopped before the buffer thread hears of the end, so that the
    // end-of-stream call comes after the last request this thread sends. A device that
    // is gone is not asked: its slot may already belong to the application again.
    if (stopOnFailure && e != ERROR_DEVICE_REMOVED) SendStop();
    ReportAcqError(e);
    return false;
  }
  buf->UsedSize = std::min(got, bytes);
  return true;
}

// After the stop the device says how many bytes it still holds; every one of them is
// read and queued, so the samples converted before the stop reach the application too.
void TADCContAcqWorker::SendStop() {
  if (BCStyle == bsDIO) ControlOut(DI, kRequestADCStart, kFramesStop, 0, 0, nullptr);
  else ControlOut(DI, kRequestADCStart, 0, 0, sizeof kStopPayload, kStopPayload);
}

std::uint32_t TADCContAcqWorker::StopAndDrain() {
  SendStop();
  std::uint8_t held[4] = {};
  std::uint32_t length = sizeof held;
  if (std::uint32_t e = ControlIn(DI, kRequestADCStart, 0, 0, length, held)) {
    ReportAcqError(e);
    return e;
  }
  std::uint32_t left = held[0] | held[1] << 8;
  while (left > 0) {
    PContBuf buf = MyBufThread->GetBlankBuffer(0);
    if (!ReadInto(buf, std::min(left, MyBufThread->BytesPerBuf), false)) {
      MyBufThread->ReturnBlankBuffer(buf);
      return IOStatus;
    }
    if (buf->UsedSize == 0) {
      // A device that promised bytes but sends none: stop asking.
      MyBufThread->ReturnBlankBuffer(buf);
      break;
    }
    left -= std::min(left, buf->UsedSize);
    MyBufThread->QueueDataBuffer(buf);
  }
  return 0;
}

void TADCContAcqWorker::Execute() {
  try {
    Run();
  } catch (...) {
    ReportAcqError(ERROR_INTERNAL_ERROR);
  }
  hStartEvent.Set();  // also when the body failed before its start request
}

void TADCContAcqWorker::Run() {
  platform::SetCurrentThreadTimeCritical();
  IOStatus = 0;
  SendStart();
  hStartEvent.Set();
  while (!Terminated()) {
    PContBuf buf = MyBufThread->GetBlankBuffer(0);
    // On failure the buffer stays out of the pool; it is freed with the pool at the end.
    if (!ReadInto(buf, MyBufThread->BytesPerBuf, true)) return;
    if (buf->UsedSize > 0) MyBufThread->QueueDataBuffer(buf);
    else MyBufThread->ReturnBlankBuffer(buf);
  }
  if (BCStyle == bsDIO) {
    SendStop();
    KAVRIX_ClearFIFO(DI, 0);
  } else if (StopAndDrain() != 0) {
    return;
  }
  SetResult(0);
}

}  // namespace kavrix
