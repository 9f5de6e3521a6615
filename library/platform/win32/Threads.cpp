// Windows: the library's worker threads are the system's own threads, so that nothing of
// the DLL's code (the C++ run-time's thread library is linked into it) runs after a body
// has returned.
//
// FreeLibrary runs the library's unload in DllMain, under the loader lock, and a thread
// cannot end while another holds that lock (its end calls every DLL's thread detach under
// it). The unload may wait for a worker's body, whose transfers the ender cuts short, but
// never for the thread's end. So a worker whose body has returned says so and leaves the
// DLL's code in one step: it queues two APCs to itself, both the system's own functions
// (CloseHandle of its own copy of the event it signals, then ExitThread), and signals the
// event in the same system call that begins an alertable wait (SignalObjectAndWait),
// which runs them at once. From the signal on the thread is in the system's code for good
// and ends as soon as the loader lock lets it: at once outside an unload, so that a
// worker that ends on its own leaves no thread behind; just after one, with the DLL gone
// and none of its code needed. Outside an unload the joiner then waits for the end as for
// any thread; during one it waits only for the signal. (A worker holding a reference on
// the DLL until it ends would not do: the application's FreeLibrary would then never
// reach the unload, and a stream whose device never answers would run, and keep the DLL,
// until the process ends.)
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
    // The thread signals and closes a copy of its own: a wait that the system resumes
    // after an APC of its own signals its object again, so the handle stays open until
    // the thread's last APC, whatever the joiner has done with its own by then.
    if (!::DuplicateHandle(::GetCurrentProcess(), parked_, ::GetCurrentProcess(), &ownParked_, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      const auto error = SystemError("DuplicateHandle");
      ::CloseHandle(parked_);
      throw error;
    }
    running_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Suspended until id_ is set: the body may ask whether it runs on this thread.
    thread_ = running_ ? ::CreateThread(nullptr, 0, &Entry, this, CREATE_SUSPENDED, &id_) : nullptr;
    if (!thread_) {
      const auto error = SystemError("CreateThread");
      if (running_) ::CloseHandle(running_);
      ::CloseHandle(ownParked_);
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
    // At process exit the system has stopped the thread, perhaps before its signal.
    if (detach != Detach::ProcessExit) {
      ::WaitForSingleObject(parked_, INFINITE);
      if (detach == Detach::None) ::WaitForSingleObject(thread_, INFINITE);
    }
    ::CloseHandle(parked_);
    ::CloseHandle(thread_);
    thread_ = parked_ = nullptr;
  }

 private:
  static DWORD WINAPI Entry(void* p) {
    auto* self = static_cast<NativeThread*>(p);
    ::SetEvent(self->running_);
    self->body_(self->arg_);
    // Once `parked` is signalled the joiner may free this object: what the thread needs
    // after it is on its stack. The wait is on its own process, never signalled while it
    // runs: only the APCs end it, and the last never returns.
    const HANDLE own = self->ownParked_;
    const HANDLE me = ::GetCurrentThread();
    ::QueueUserAPC(AsApc(&::CloseHandle), me, reinterpret_cast<ULONG_PTR>(own));
    ::QueueUserAPC(AsApc(&::ExitThread), me, 0);
    ::SignalObjectAndWait(own, ::GetCurrentProcess(), INFINITE, TRUE);
    for (;;) ::SleepEx(INFINITE, TRUE);
  }

  void (*body_)(void*);
  void* arg_;
  HANDLE running_ = nullptr;    // set by the thread as it begins, while it starts
  HANDLE parked_ = nullptr;     // the joiner's: signalled as the thread leaves the DLL's code
  HANDLE ownParked_ = nullptr;  // the thread's copy of it, which the thread closes
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
};
}  // namespace

std::unique_ptr<Thread> StartThread(void (*body)(void*), void* arg) {
  return std::make_unique<NativeThread>(body, arg);
}

bool OtherThreadsStopped() { return g_detach.load(std::memory_order_acquire) == Detach::ProcessExit; }

namespace win32 {
void UnloadingUnderLoaderLock() { g_detach.store(Detach::Unloading, std::memory_order_release); }
void OtherThreadsStoppedBySystem() { g_detach.store(Detach::ProcessExit, std::memory_order_release); }
}  // namespace win32

}  // namespace kavrix::platform
