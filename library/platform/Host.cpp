// The backend in use. Chosen once at load; the simulator's C API may switch to the
// simulated host later. Replaced backends are kept alive until unload, since a thread may
// still be inside one of their calls.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/Platform.h"
#include "platform/Trace.h"

namespace kavrix::platform {
namespace {
std::mutex g_m;
// Made by the first SetHost: the load hook may choose the backend before this source's
// own dynamic initialisers have run (their order between sources is the link order), so
// nothing here may need one.
std::vector<std::shared_ptr<Backend>>* g_all = nullptr;
std::atomic<Backend*> g_host{nullptr};
std::atomic<void (*)()> g_hook{nullptr};
}  // namespace

Backend& Host() {
  Backend* b = g_host.load(std::memory_order_acquire);
  if (!b) {
    SetHost(NoDeviceBackend());
    b = g_host.load(std::memory_order_acquire);
  }
  return *b;
}

void SetHost(std::shared_ptr<Backend> backend) {
  std::lock_guard lock(g_m);
  if (!g_all) g_all = new std::vector<std::shared_ptr<Backend>>();
  backend = TracedIfAsked(std::move(backend));
  g_all->push_back(backend);
  g_host.store(backend.get(), std::memory_order_release);
  if (auto hook = g_hook.load()) hook();
}

void SetHostChangedHook(void (*hook)()) { g_hook = hook; }

void ReleaseHosts() {
  std::lock_guard lock(g_m);
  g_host.store(nullptr, std::memory_order_release);
  delete g_all;
  g_all = nullptr;
  ReleaseTrace();
}

}  // namespace kavrix::platform
