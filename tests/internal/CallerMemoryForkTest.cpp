// The Linux caller-memory copy names its own process to the kernel. It remembers its
// process id, so a forked child must not go on copying with its parent's id: its copies
// would land in the parent (or fail), not in its own memory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "platform/CallerMemory.h"

namespace kavrix {
namespace {

TEST(CallerMemoryFork, AForkedChildCopiesWithinItself) {
  std::uint32_t value = 1;
  ASSERT_TRUE(CallerMemory::WriteValue(&value, 2u)) << "the parent's copy, which remembers its id";
  ASSERT_EQ(value, 2u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 the child's own variable changed, 1 the copy failed, 2 it did not land.
    std::uint32_t read = 0;
    if (!CallerMemory::WriteValue(&value, 3u) || !CallerMemory::ReadValue(read, &value)) _exit(1);
    _exit(value == 3u && read == 3u ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(value, 2u) << "the child's copy reached the parent";
}

}  // namespace
}  // namespace kavrix
