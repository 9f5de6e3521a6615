// Linux: the library's worker threads are standard threads. An unload (dlclose) runs the
// library's destructors on the unloading thread with nothing that stops a thread from
// ending, so a join waits for the thread's end as anywhere else.
#include <thread>

#include "platform/Platform.h"

namespace kavrix::platform {

namespace {
class StdThread final : public Thread {
 public:
  StdThread(void (*body)(void*), void* arg) : thread_(body, arg) {}
  ~StdThread() override {
    if (thread_.joinable()) thread_.join();
  }
  bool IsCurrent() const override { return thread_.get_id() == std::this_thread::get_id(); }
  void Join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};
}  // namespace

std::unique_ptr<Thread> StartThread(void (*body)(void*), void* arg) { return std::make_unique<StdThread>(body, arg); }

bool OtherThreadsStopped() { return false; }

}  // namespace kavrix::platform
