// Every transfer is marked with its thread's id, so that an end can cut short the
// transfers of the thread it waits for (on the legacy path, by that thread's own handle).
// The id is asked of the system once per thread and remembered: a thread must still get
// its own id, and a forked child, whose thread has a new one, must not go on with the id
// its parent's thread remembered.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "platform/Platform.h"

namespace kavrix {
namespace {

std::uint32_t SystemThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

// The child's exit code: 0 its id is its own at every ask, 1 the first ask gave another,
// 2 a later ask did.
int ChildIdsAreItsOwn() {
  const auto own = static_cast<std::uint32_t>(getpid());  // the child's one thread
  if (platform::CurrentThreadId() != own) return 1;
  return platform::CurrentThreadId() == own ? 0 : 2;
}

// Forks and reports the child's exit code (-1 when it did not exit by itself).
int ForkAndWait() {
  const pid_t child = fork();
  if (child == 0) _exit(ChildIdsAreItsOwn());
  if (child < 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ThreadId, EachThreadGetsItsOwnAtEveryAsk) {
  const std::uint32_t main = platform::CurrentThreadId();
  EXPECT_EQ(main, SystemThreadId());
  EXPECT_EQ(platform::CurrentThreadId(), main) << "the remembered id";
  std::uint32_t first = 0, second = 0, system = 0;
  std::thread([&] {
    first = platform::CurrentThreadId();
    second = platform::CurrentThreadId();
    system = SystemThreadId();
  }).join();
  EXPECT_EQ(first, system);
  EXPECT_EQ(second, system);
  EXPECT_NE(first, main) << "a second thread took the first one's id";
  EXPECT_EQ(platform::CurrentThreadId(), main);
}

TEST(ThreadIdFork, AForkedChildHasItsOwnId) {
  // The main thread has remembered its id before the fork.
  ASSERT_EQ(platform::CurrentThreadId(), SystemThreadId());
  EXPECT_EQ(ForkAndWait(), 0);
  EXPECT_EQ(platform::CurrentThreadId(), SystemThreadId()) << "the parent's id after the fork";
}

TEST(ThreadIdFork, AChildForkedFromAnotherThreadHasItsOwnId) {
  // The child's one thread is the one that forked: a thread other than the main one,
  // whose id it remembered.
  int code = -1;
  std::uint32_t before = 0, after = 0, system = 0;
  std::thread([&] {
    before = platform::CurrentThreadId();
    code = ForkAndWait();
    after = platform::CurrentThreadId();
    system = SystemThreadId();
  }).join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(before, system);
  EXPECT_EQ(after, system) << "the forking thread's id after the fork";
}

}  // namespace
}  // namespace kavrix
#endif
