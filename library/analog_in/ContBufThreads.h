// Continuous acquisition's two workers and the pool of buffers they share: the
// acquisition thread fills blank buffers from the bulk pipe and queues them; the buffer
// thread hands them to the application's callback strictly in the order they were
// filled and returns them to the pool. The acquisition thread never waits for the
// application: when no blank buffer is free it adds one, so the pool grows instead of
// the device's FIFO overflowing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analog_in/BulkAcquire.h"
#include "core/Sync.h"
#include "core/WorkerThread.h"
#include "kavrix/kavrix.h"

namespace kavrix {

enum TBufState : std::uint8_t { bsBlank = 0, bsAccessing = 1, bsGotData = 2 };

// Callback flags.
inline constexpr std::uint32_t kContFlagsData = 0;
inline constexpr std::uint32_t kContFlagsEnd = 2;
inline constexpr std::uint32_t kContFlagsAdded = 4;

inline constexpr std::int32_t kContSemMax = 0xFFFFFF;

struct TContBuf {
  // Left unfilled when made: every byte the callback is given is one the read wrote, and
  // a buffer added while the stream runs must cost no pass of its own over its memory.
  explicit TContBuf(std::uint32_t bytes) : ADBuf(std::make_unique_for_overwrite<std::uint8_t[]>(bytes)) {}
  std::unique_ptr<std::uint8_t[]> ADBuf;
  TBufState BufState = bsBlank;
  std::int32_t Index = 0;
  std::uint32_t UsedSize = 0;
  std::uint32_t Flags = 0;
};
using PContBuf = TContBuf*;

class TADCContAcqWorker;

class TADCContBufWorker : public WorkerThread {
 public:
  TADCContBufWorker(std::uint32_t bytesPerBuf, std::uint32_t baseBufCount);
  ~TADCContBufWorker() override { TerminateAndWait(); }

  // Pool operations; each takes hBufMutex for its bookkeeping only.
  PContBuf AddBuffer();
  PContBuf GetBlankBuffer(std::uint32_t FlagsIn);
  void QueueDataBuffer(PContBuf buf);
  void ReturnBlankBuffer(PContBuf buf);
  PContBuf WaitForDataBuffer();
  void GetDebugStats(std::uint32_t& Blanks, std::uint32_t& Accessings, std::uint32_t& GotDatas);
  // Tells the buffer thread to end once nothing more is queued in order.
  void SignalEnd() {
    hKillSem.Release();
    hDataBufSem.Release();
  }
  // Whether the caller is this worker's thread: the application's callback calling back
  // into the library.
  bool RunsTheCaller() const { return BodyThread.load(std::memory_order_acquire) == std::this_thread::get_id(); }

  const std::uint32_t BytesPerBuf;
  std::mutex hBufMutex;
  Semaphore hBlankBufSem;
  Semaphore hDataBufSem;
  Semaphore hKillSem;
  TADCContAcqWorker* MyAcqThread = nullptr;
  std::vector<std::unique_ptr<TContBuf>> BufBuf;
  std::int32_t NextIndexIn = 0;
  std::int32_t NextIndexOut = 0;
  PContCallback Callback = nullptr;
  std::uint32_t CallbackContext = 0;

 protected:
  void Execute() override;

 private:
  void Deliver(std::uint16_t* buf, std::uint32_t size, std::uint32_t flags) noexcept;
  // With hBufMutex held, after the pool has grown: room for every buffer in both lists.
  void MakeRoomForPool();

  // The blank buffers (the last returned is taken first) and the data buffers in the
  // order they were queued, which is their index order: each is found at once however
  // far the pool has grown behind a slow callback. Their room grows with the pool, so
  // moving a buffer between them allocates nothing. Guarded by hBufMutex.
  std::vector<PContBuf> blank_;
  std::vector<PContBuf> dataRing_;
  std::size_t dataHead_ = 0;
  std::size_t dataCount_ = 0;
  std::atomic<std::thread::id> BodyThread{};
};

class TADCContAcqWorker : public WorkerThread {
 public:
  ~TADCContAcqWorker() override { TerminateAndWait(); }

  std::uint32_t DI = 0;
  std::uint32_t TargetPipe = kADCPipe;
  bool bCounterControl = false;
  std::uint16_t DivisorA = 0;
  std::uint16_t DivisorB = 0;
  std::atomic<std::uint32_t> IOStatus{0};
  TBCStyle BCStyle = bsADC;
  TADCContBufWorker* MyBufThread = nullptr;
  ManualResetEvent hStartEvent;

 protected:
  void Execute() override;

 private:
  void Run();
  void SendStart();
  // Ends the acquisition with `code`: the buffer thread delivers what is queued, then ends.
  void ReportAcqError(std::uint32_t code);
  void SendStop();
  // Reads one buffer; false (and the error reported) when the read failed.
  bool ReadInto(PContBuf buf, std::uint32_t bytes, bool stopOnFailure);
  std::uint32_t StopAndDrain();
};

}  // namespace kavrix
