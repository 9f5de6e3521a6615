#include "digital/CtrMonitorThread.h"

#include "kavrix/kavrix.h"

namespace kavrix {

namespace {
constexpr std::uint8_t kControlPipe = 0x00;
}

void TCtrMonitorThread::Execute() {
  const std::size_t count = MeasuredPulseWidth.size();
  // Two private readings, alternately refreshed: each pass compares the two latest.
  std::vector<std::uint16_t> a(count, 0), b(count, 0);
  {
    TransferWatch::Scope inFlight(Transfers(), DI, kControlPipe);
    CTR_8254ReadAll(DI, b.data());
  }
  for (bool intoA = true;; intoA = !intoA) {
    // A failed reading (the device is away, or the stop cut it short) leaves the older
    // values; keep polling.
    {
      TransferWatch::Scope inFlight(Transfers(), DI, kControlPipe);
      CTR_8254ReadAll(DI, intoA ? a.data() : b.data());
    }
    {
      std::lock_guard lock(hListMutex);
      for (std::size_t i = 0; i < count; ++i)
        if (a[i] == b[i]) MeasuredPulseWidth[i] = a[i];
    }
    if (Terminated()) break;
  }
}

}  // namespace kavrix
