// Caller memory copied as several pieces at once (the arguments of one request): every
// byte lands where it belongs and in order, a fault anywhere is reported and stops the
// copy there, and nothing about a page is remembered from one copy to the next.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/CallerMemory.h"

namespace kavrix {
namespace {

using CallerMemory::Piece;

// Pages of our own whose protection a test changes: page 0 stays usable.
class Pages {
 public:
  explicit Pages(std::size_t count) : size_(count * Page()) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  ~Pages() {
    if (base_) munmap(base_, size_);
  }
  static std::size_t Page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  std::uint8_t* at(std::size_t page) const { return base_ + page * Page(); }
  void Protect(std::size_t page, int prot) const { ASSERT_EQ(mprotect(at(page), Page(), prot), 0); }
  void Unmap(std::size_t page) const { ASSERT_EQ(munmap(at(page), Page()), 0); }
  explicit operator bool() const { return base_ != nullptr; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t size_;
};

TEST(CallerMemoryPieces, MoveEveryByteToItsOwnPlaceBothWays) {
  std::uint32_t length = 0x11223344;
  std::uint8_t block[5] = {1, 2, 3, 4, 5};
  std::uint32_t gotLength = 0;
  std::uint8_t gotBlock[5] = {};
  const Piece in[] = {{&gotLength, &length, 4}, {gotBlock, block, 5}};
  ASSERT_TRUE(CallerMemory::Read(in, 2));
  EXPECT_EQ(gotLength, 0x11223344u);
  EXPECT_EQ(std::memcmp(gotBlock, block, 5), 0);

  std::uint32_t newLength = 3;
  std::uint8_t answer[3] = {9, 8, 7};
  const Piece out[] = {{answer, block, 3}, {&newLength, &length, 4}};
  ASSERT_TRUE(CallerMemory::Write(out, 2));
  EXPECT_EQ(length, 3u);
  const std::uint8_t expected[5] = {9, 8, 7, 4, 5};
  EXPECT_EQ(std::memcmp(block, expected, 5), 0) << "bytes past the piece stay as they were";
}

TEST(CallerMemoryPieces, EmptyPiecesAreSkippedAndANullOneFaults) {
  std::uint32_t value = 7, got = 0;
  const Piece withEmpty[] = {{nullptr, nullptr, 0}, {&got, &value, 4}};
  ASSERT_TRUE(CallerMemory::Read(withEmpty, 2));
  EXPECT_EQ(got, 7u);
  const Piece withNull[] = {{&got, &value, 4}, {&got, nullptr, 4}};
  EXPECT_FALSE(CallerMemory::Read(withNull, 2));
  EXPECT_FALSE(CallerMemory::Write(withNull, 2));
}

// A fault in one piece: reported, and no later piece is copied.
TEST(CallerMemoryPieces, AFaultStopsTheCopyWhereItIs) {
  Pages pages(2);
  ASSERT_TRUE(pages);
  struct Case {
    const char* name;
    int prot;  // of page 1
    bool writing;
  };
  const Case cases[] = {
      {"unreadable", PROT_NONE, false},
      {"unwritable", PROT_NONE, true},
      {"read-only, written", PROT_READ, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages.Protect(1, c.prot);
    std::uint32_t first = 0, last = 0;
    std::uint32_t mineFirst = 5, mineLast = 6;
    std::uint8_t bad[8] = {};
    auto* lastSlot = reinterpret_cast<std::uint32_t*>(pages.at(0) + 16);
    *lastSlot = 0xAAAAAAAA;
    if (c.writing) {
      const Piece out[] = {{&mineFirst, pages.at(0), 4}, {bad, pages.at(1), 8}, {&mineLast, lastSlot, 4}};
      EXPECT_FALSE(CallerMemory::Write(out, 3));
      EXPECT_EQ(*lastSlot, 0xAAAAAAAAu) << "a piece after the fault was written";
    } else {
      const Piece in[] = {{&first, pages.at(0), 4}, {bad, pages.at(1), 8}, {&last, lastSlot, 4}};
      EXPECT_FALSE(CallerMemory::Read(in, 3));
      EXPECT_EQ(last, 0u) << "a piece after the fault was read";
    }
    pages.Protect(1, PROT_READ | PROT_WRITE);
  }
}

// A piece that starts on a good page and runs into a bad one.
TEST(CallerMemoryPieces, APieceRunningIntoABadPageFaults) {
  Pages pages(2);
  ASSERT_TRUE(pages);
  pages.Protect(1, PROT_NONE);
  std::uint8_t* edge = pages.at(1) - 4;
  std::uint8_t buf[16] = {};
  EXPECT_FALSE(CallerMemory::Read(buf, edge, 16));
  EXPECT_FALSE(CallerMemory::Write(edge, buf, 16));
  EXPECT_TRUE(CallerMemory::Read(buf, edge, 4)) << "the good part alone";
  EXPECT_EQ(CallerMemory::BytesToPageEnd(edge), 4u);
}

// Memory that goes away between two copies, or comes back with less access.
TEST(CallerMemoryPieces, NothingIsRememberedBetweenCopies) {
  Pages pages(2);
  ASSERT_TRUE(pages);
  std::uint32_t v = 1;
  auto* target = reinterpret_cast<std::uint32_t*>(pages.at(1));
  ASSERT_TRUE(CallerMemory::WriteValue(target, v));
  ASSERT_TRUE(CallerMemory::ReadValue(v, target));
  pages.Protect(1, PROT_READ);
  EXPECT_FALSE(CallerMemory::WriteValue(target, 2u));
  EXPECT_TRUE(CallerMemory::ReadValue(v, target));
  pages.Unmap(1);
  EXPECT_FALSE(CallerMemory::ReadValue(v, target));
  EXPECT_FALSE(CallerMemory::WriteValue(target, 2u));
}

// Longer copies take another way than short ones; both give the same bytes and faults.
TEST(CallerMemoryPieces, LongCopiesMoveEveryByteAndFaultAlike) {
  for (std::size_t n : {std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{300 * 1000}}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> src(n), dst(n);
    for (std::size_t i = 0; i < n; ++i) src[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    ASSERT_TRUE(CallerMemory::Read(dst.data(), src.data(), n));
    EXPECT_EQ(dst, src);
    std::fill(dst.begin(), dst.end(), 0);
    ASSERT_TRUE(CallerMemory::Write(dst.data(), src.data(), n));
    EXPECT_EQ(dst, src);
  }
  const std::size_t pageCount = (300 * 1000) / Pages::Page() + 2;
  Pages pages(pageCount);
  ASSERT_TRUE(pages);
  pages.Protect(pageCount - 1, PROT_NONE);
  std::vector<std::uint8_t> buf((pageCount - 1) * Pages::Page() + 1);
  EXPECT_FALSE(CallerMemory::Read(buf.data(), pages.at(0), buf.size()));
  EXPECT_FALSE(CallerMemory::Write(pages.at(0), buf.data(), buf.size()));
}

// Threads copy at the same time, each its own values: none sees another's bytes.
TEST(CallerMemoryPieces, ThreadsCopyingAtOnceKeepTheirOwnBytes) {
  constexpr int kThreads = 4;
  constexpr std::uint32_t kRounds = 20000;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] {
      std::uint32_t mine[4] = {};
      for (std::uint32_t i = 0; i < kRounds; ++i) {
        const std::uint32_t a = i * 4 + static_cast<std::uint32_t>(t) * 0x10000000u, b = ~a;
        std::uint32_t back[2] = {};
        const Piece out[] = {{const_cast<std::uint32_t*>(&a), &mine[0], 4}, {const_cast<std::uint32_t*>(&b), &mine[2], 4}};
        const Piece in[] = {{&back[0], &mine[0], 4}, {&back[1], &mine[2], 4}};
        if (!CallerMemory::Write(out, 2) || !CallerMemory::Read(in, 2) || back[0] != a || back[1] != b ||
            mine[0] != a || mine[2] != b)
          ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// After a fork, parent and child copy at the same time: a copy of one must never pass
// through the other's memory (a copy still addressed by the parent's process id would
// reach into the parent).
TEST(CallerMemoryPieces, AForkedChildAndItsParentCopyApart) {
  std::uint32_t warm = 0;
  ASSERT_TRUE(CallerMemory::WriteValue(&warm, 1u)) << "the parent's copying set up before the fork";
  constexpr std::uint32_t kRounds = 50000;
  auto rounds = [](std::uint32_t tag) {
    int wrong = 0;
    std::uint32_t cell = 0, back = 0;
    for (std::uint32_t i = 0; i < kRounds; ++i) {
      const std::uint32_t v = tag | i;
      if (!CallerMemory::WriteValue(&cell, v) || !CallerMemory::ReadValue(back, &cell) || back != v || cell != v)
        ++wrong;
    }
    return wrong;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(rounds(0x80000000u) == 0 ? 0 : 1);
  const int parentWrong = rounds(0x40000000u);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's copies went astray";
  EXPECT_EQ(parentWrong, 0) << "the parent's copies went astray";
}

}  // namespace
}  // namespace kavrix
