// The simulator's C API. Any call switches the library to the simulated host, since
// whoever scripts a bench wants the library to see it.
#include <cstring>
#include <exception>
#include <string>

#include "kavrix/sim.h"
#include "platform/sim/SimActivation.h"
#include "sim/Bench.h"
#include "sim/Simulator.h"

using kavrix::sim::Simulator;

namespace {

// A plain array, not a string: a thread-local object with a destructor would keep the
// library loaded after the application unloads it, until the thread ends.
thread_local char t_error[1024];

void SetError(const char* text) {
  std::strncpy(t_error, text, sizeof t_error - 1);
  t_error[sizeof t_error - 1] = '\0';
}

template <typename F>
int Run(F&& f) {
  try {
    t_error[0] = '\0';
    const int r = f();
    kavrix::platform::ActivateSimHost();
    return r;
  } catch (const std::exception& e) {
    SetError(e.what());
  } catch (...) {
    SetError("unexpected failure");
  }
  return -1;
}

size_t CopyOut(const std::string& text, char* buf, size_t cap) {
  if (buf && cap > 0) {
    const size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  return text.size() + 1;
}

}  // namespace

extern "C" {

KAVRIX_API int kavrix_sim_load_bench(const char* json) {
  return Run([&] {
    if (!json) throw std::invalid_argument("no bench text");
    Simulator::Instance().LoadBench(kavrix::sim::ParseBench(json));
    return 0;
  });
}

KAVRIX_API int kavrix_sim_plug(const char* device_json) {
  return Run([&] {
    if (!device_json) throw std::invalid_argument("no device text");
    return Simulator::Instance().Plug(kavrix::sim::ParseDevice(kavrix::sim::ParseJsonText(device_json)));
  });
}

KAVRIX_API int kavrix_sim_unplug(int id) {
  return Run([&] {
    Simulator::Instance().Unplug(id);
    return 0;
  });
}

KAVRIX_API int kavrix_sim_set_winusb(int available) {
  return Run([&] {
    Simulator::Instance().SetWinUsbAvailable(available != 0);
    return 0;
  });
}

KAVRIX_API int kavrix_sim_fail(int id, const char* fault_json) {
  return Run([&] {
    if (!fault_json) throw std::invalid_argument("no fault text");
    Simulator::Instance().Fail(id, kavrix::sim::ParseJsonText(fault_json));
    return 0;
  });
}

KAVRIX_API int kavrix_sim_trigger(int id, unsigned edges) {
  return Run([&] {
    Simulator::Instance().Trigger(id, edges);
    return 0;
  });
}

KAVRIX_API size_t kavrix_sim_log(char* buf, size_t cap) {
  return CopyOut(Simulator::Instance().Log().Text(), buf, cap);
}

KAVRIX_API void kavrix_sim_log_clear(void) { Simulator::Instance().Log().Clear(); }

KAVRIX_API void kavrix_sim_log_enable(int on) { Simulator::Instance().Log().SetEnabled(on != 0); }

KAVRIX_API size_t kavrix_sim_state(int id, char* buf, size_t cap) {
  std::string text;
  if (Run([&] {
        text = Simulator::Instance().State(id).dump();
        return 0;
      }) != 0)
    return 0;
  return CopyOut(text, buf, cap);
}

KAVRIX_API const char* kavrix_sim_last_error(void) { return t_error; }

KAVRIX_API const char* kavrix_sim_default_bench(void) { return kavrix::sim::DefaultBenchText(); }

}  // extern "C"
