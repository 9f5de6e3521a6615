# Tests that cannot run under wine, each as "<suite>:<Test.Name>" (a gtest pattern) with
# the reason above it. They are skipped in the Windows run only; on Linux they all run.
set(KAVRIX_WINDOWS_SKIPS
  # A 100 kHz stream with 512-byte buffers: the reading worker must fetch a buffer every
  # 2.56 ms or the simulated device's FIFO overflows, and the test counts an overflow as
  # lost data. Under wine every bulk read through the simulated driver checks the
  # caller's buffer with VirtualQuery and WriteProcessMemory, calls that go through
  # wine's server; on a busy two-core machine the worker falls behind (seen: 2,369
  # samples overflowed). It passes under wine on a quiet machine.
  "analog_in:ContinuousTest.ASlowCallbackGrowsThePoolAndLosesNothing"
  # A callback that throws a C++ exception into the library's worker thread: the DLL and
  # the test program each carry their own static copy of the unwinder, and an exception
  # does not travel from one copy's frames into the other's.
  "faults:Faults/CallbackTable.TheStreamGoesOnAndEndsInTime/Throws"
)

# Test sources not built for Windows at all, with the reason.
set(KAVRIX_WINDOWS_SKIP_SOURCES
  # The tool's adc stream tests drive the tool through a pseudo-terminal (forkpty), send
  # it SIGINT as Ctrl-C and wait for it with waitpid: none of these exists on Windows,
  # and wine gives a console program no terminal to tell apart from a pipe.
  analog_in/AdcStreamToolTest.cpp
  # A forked child's copies of its own memory: Windows has no fork, and its caller-memory
  # copy names the current process by a pseudo-handle that no child inherits.
  internal/CallerMemoryForkTest.cpp
  # The same copies in pieces: made on pages set up with mmap and mprotect, and a fork.
  internal/CallerMemoryPiecesTest.cpp
)

# Test folders not built for Windows at all, with the reason.
set(KAVRIX_WINDOWS_SKIP_DIRS
  # The tool's conventions are tested through a POSIX shell: env(1) to change the
  # environment of one run, sh scripts, pipes and redirections of standard output and
  # error, which cmd.exe reads otherwise.
  tool
  # 10,000 cycles that each start and join two worker threads and rediscover the bench:
  # under wine every thread start and every simulated transfer goes through wine's
  # server, and the suite would take most of the Windows run. The load and unload cycles
  # of the lifetime suite run under wine; the library's own code in these cycles is the
  # same on both systems.
  cycles
  # Minutes of streaming whose every sample is checked: the A/D stream loses samples when
  # the host falls behind the simulated converter, which under wine on a busy two-core
  # machine it does (see the continuous test skipped above).
  soak
)

# Tests that cannot run through the Windows backend over the stand-ins of Windows' USB
# stack (the suites' second run under wine), as "<suite>:<Test.Name>" with the reason.
set(KAVRIX_WIN32_BACKEND_SKIPS
)
