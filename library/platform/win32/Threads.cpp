// Windows: the library's worker threads are the system's own threads, so that nothing of
// the DLL's code (the C++ run-time's thread library is linked into it) runs after a body
// has returned.
//
// FreeLibrary runs the library's unload in DllMain, under the loader lock, and a thread
// cannot end while another holds that lock (its end calls every DLL's thread detach under
// it). The unload may wait for a worker's body, whose transfers the ender cuts short, but
// never for the thread's end. So a worker whose body has returned tells so and parks in
// one step (SignalObjectAndWait), in the system's code; its joiner ends it with APCs of
// the system's own functions, the last ExitThread, which never comes back into the DLL.
// Outside an unload the joiner then waits for the end as for any thread; during one it
// does not: the thread ends when the unload has let go of the lock, with the DLL gone and
// none of its code needed. (A worker holding a reference on the DLL until it ends would
// not do: the application's FreeLibrary would then never reach the unload, and a stream
// whose device never answers would run, and keep the DLL, until the process ends.)
#include "platform/win32/Threads.h"

#include <windows.h>

#include <atomic>
#include <system_error>

#include "platform/Platform.h"

namespace kavrix::platform {

namespace {
enum class Detach { None, Unloading, ProcessExit };
std::atomic<Detach> g_detach{Detach::None};

std::system_error SystemError(const char* what) {
  return std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

template <typename F>
PAPCFUNC AsApc(F* f) {
  return reinterpret_cast<PAPCFUNC>(reinterpret_cast<void (*)()>(f));
}

class NativeThread final : public Thread {
 public:
  NativeThread(void (*body)(void*), void* arg) : body_(body), arg_(arg) {
    parked_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!parked_) throw SystemError("CreateEventW");
    running_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Suspended until id_ is set: the body may ask whether it runs on this thread.
    thread_ = running_ ? ::CreateThread(nullptr, 0, &Entry, this, CREATE_SUSPENDED, &id_) : nullptr;
    if (!thread_) {
      const auto error = SystemError("CreateThread");
      if (running_) ::CloseHandle(running_);
      ::CloseHandle(parked_);
      throw error;
    }
    ::ResumeThread(thread_);
    // A new thread first passes through the loader (every DLL's thread attach), under the
    // loader lock. Once the start returns the thread is past it, so that an unload, which
    // holds that lock, never meets a worker that could not begin its body.
    ::WaitForSingleObject(running_, INFINITE);
    ::CloseHandle(running_);
    running_ = nullptr;
  }
  ~NativeThread() override { Join(); }

  bool IsCurrent() const override { return id_ == ::GetCurrentThreadId(); }

  void Join() override {
    if (!thread_) return;
    const Detach detach = g_detach.load(std::memory_order_acquire);
    if (detach == Detach::ProcessExit) {
      ::CloseHandle(parked_);
    } else {
      ::WaitForSingleObject(parked_, INFINITE);
      // Two APCs, run in turn by the parked thread, both the system's own functions
      // taking one integer argument as an APC routine does: the thread closes `parked`
      // itself (a wait that the system resumes signals its object again, so the handle
      // stays open while the thread waits), then ends, never coming back into the DLL.
      ::QueueUserAPC(AsApc(&::CloseHandle), thread_, reinterpret_cast<ULONG_PTR>(parked_));
      ::QueueUserAPC(AsApc(&::ExitThread), thread_, 0);
      if (detach == Detach::None) ::WaitForSingleObject(thread_, INFINITE);
    }
    ::CloseHandle(thread_);
    thread_ = parked_ = nullptr;
  }

 private:
  static DWORD WINAPI Entry(void* p) {
    auto* self = static_cast<NativeThread*>(p);
    ::SetEvent(self->running_);
    self->body_(self->arg_);
    // Once `parked` is set the joiner may free this object. The thread waits on its own
    // process, not signalled while it runs: only the joiner's APCs end the wait.
    ::SignalObjectAndWait(self->parked_, ::GetCurrentProcess(), INFINITE, TRUE);
    for (;;) ::SleepEx(INFINITE, TRUE);
  }

  void (*body_)(void*);
  void* arg_;
  HANDLE running_ = nullptr;  // set by the thread as it begins, while it starts
  HANDLE parked_ = nullptr;   // set by the thread as it parks
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
};
}  // namespace

std::unique_ptr<Thread> StartThread(void (*body)(void*), void* arg) { return std::make_unique<NativeThread>(body, arg); }

bool OtherThreadsStopped() { return g_detach.load(std::memory_order_acquire) == Detach::ProcessExit; }

namespace win32 {
void UnloadingUnderLoaderLock() { g_detach.store(Detach::Unloading, std::memory_order_release); }
void OtherThreadsStoppedBySystem() { g_detach.store(Detach::ProcessExit, std::memory_order_release); }
}  // namespace win32

}  // namespace kavrix::platform
