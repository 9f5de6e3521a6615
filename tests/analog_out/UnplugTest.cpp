// A D/A worker whose device goes away ends by itself: nothing is left waiting for a
// close that will never come, the close returns at once, and the slot takes a new
// stream afterwards.
#include <chrono>
#include <future>

#include "DacTest.h"
#include "support/Platform.h"

namespace kavrix::test {
namespace {

// Threads of this process, from the system.
std::size_t ThreadCount() { return static_cast<std::size_t>(CurrentResources().threads); }

class UnplugTest : public DacTest {
 protected:
  void SetUp() override { Bench(kQueuedPid); }
  void Stream() {
    double clock = 200000.0;
    ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
    ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
    // More blocks than the device holds: the worker still has some to write when the
    // device goes.
    auto frame = Ramp(4096);
    for (int queued = 0; queued < 45;) {
      const std::uint32_t r = DACOutputFrame(0, 4096, frame.data());
      if (r == ERROR_NOT_READY) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ASSERT_EQ(r, 0u);
      ++queued;
    }
    ASSERT_TRUE(WaitUntil([] { return Out()["started"] == true; })) << "the worker streams";
    // The process's threads besides the worker (counted now: the runtime may start
    // threads of its own on first use).
    others_ = ThreadCount() - 1;
  }
  std::size_t others_ = 0;
};

TEST_F(UnplugTest, WorkerEndsByItselfWhenTheDeviceGoesAway) {
  Stream();
  ASSERT_EQ(kavrix_sim_unplug(0), 0);
  ASSERT_TRUE(WaitUntil([&] { return ThreadCount() == others_; })) << "the worker's thread has ended";
  auto closed = std::async(std::launch::async, [] { return DACOutputClose(0, 0); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the close returns";
  EXPECT_EQ(closed.get(), ERROR_DEVICE_REMOVED);

  // The device comes back into the same slot, once the table has let the vanished one
  // go: a new stream plays.
  ASSERT_EQ(ClearDevices(), 0u);
  Bench(kQueuedPid);
  if (IsSkipped()) return;
  double clock = 1000000.0;
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  std::uint16_t w[3] = {1, 2, 3};
  ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
  ASSERT_EQ(DACOutputFrame(0, 3, w), 0u);
  ASSERT_EQ(DACOutputStart(0), 0u);
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  // The close has joined its worker; the system's count of threads may trail the join by
  // a moment (under qemu-user the joined thread's host thread is still winding down).
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == others_; }, std::chrono::seconds(2)))
      << "the close collected its worker: " << ThreadCount() << " threads, " << others_ << " expected";
  ASSERT_TRUE(WaitUntil([] { return Out()["end_played"] == true; }));
  EXPECT_EQ(Out()["points"], 3);
}

TEST_F(UnplugTest, CloseOfAStreamWhoseDeviceFailsMidwayReturns) {
  // The device leaves while the close waits for the worker to write the queue out.
  Stream();
  ASSERT_EQ(kavrix_sim_fail(0, R"({"unplug_after": 3})"), 0);
  auto closed = std::async(std::launch::async, [] { return DACOutputClose(0, 0); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the close returns";
  // 0 when the device left while the close waited, 1617 when it was gone before the
  // close looked; never a hang, and no worker left.
  const std::uint32_t r = closed.get();
  EXPECT_TRUE(r == 0 || r == ERROR_DEVICE_REMOVED) << r;
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == others_; }));
}

}  // namespace
}  // namespace kavrix::test
