/*
 * Keeps the process-wide bench of simulated devices under one mutex. LoadBench replaces the list
 * and plugs each described device, and Plug gives each device the next sim id and an instance tag
 * that never repeats. Lookups by id hand out shared pointers, so a device outlives its removal
 * from the list while a caller holds it. Devices reach back into the simulator through the two
 * callbacks Plug installs.
 */
#include "sim/Simulator.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace kavrix::sim {

namespace {
// Made on first use and freed only by Release(): a worker thread still running when the
// process exits must find it in place.
std::atomic<Simulator*> g_instance{nullptr};
std::mutex g_instanceMutex;
}  // namespace

Simulator& Simulator::Instance() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the built Simulator and skips the mutex.
  if (Simulator* s = g_instance.load(std::memory_order_acquire)) return *s;
  std::lock_guard lock(g_instanceMutex);
  if (!g_instance.load(std::memory_order_relaxed)) g_instance.store(new Simulator(), std::memory_order_release);
  return *g_instance.load(std::memory_order_relaxed);
}

void Simulator::Release() {
  std::lock_guard lock(g_instanceMutex);
  // The pointer is cleared before the delete, so a later Instance() builds a new simulator.
  delete g_instance.exchange(nullptr);
}

Simulator::Simulator() {
  const char* log = std::getenv("KAVRIX_SIM_LOG");
  if (log && std::string(log) == "0") log_.SetEnabled(false);
}

void Simulator::LoadBench(const Bench& bench) {
  // The old devices are swapped out under the lock but marked unplugged after it is dropped. Sim
  // ids start again at 0 for the new bench, while instance tags keep counting.
  std::vector<Entry> old;
  {
    std::lock_guard lock(m_);
    old.swap(all_);
    nextId_ = 0;
    winusb_ = bench.winusb;
  }
  for (auto& e : old) e.device->MarkUnplugged();
  for (const auto& desc : bench.devices) Plug(desc);
}

int Simulator::Plug(const DeviceSpec& desc) {
  std::lock_guard lock(m_);
  const int id = nextId_++;
  auto dev = std::make_shared<Device>(id, desc, log_);
  dev->onSelfUnplug = [this](int simId) { Unplug(simId); };
  dev->onReenumerate = [this](int simId, const DeviceSpec& next) { return Reenumerate(simId, next); };
  all_.push_back({std::move(dev), nextInstance_++});
  return id;
}

std::shared_ptr<Device> Simulator::Find(int id) const {
  std::lock_guard lock(m_);
  for (const auto& e : all_)
    if (e.device->SimId() == id) return e.device;
  return nullptr;
}

void Simulator::Unplug(int id) {
  auto dev = Find(id);
  if (!dev) throw std::invalid_argument("no simulated device with id " + std::to_string(id));
  if (!dev->Plugged()) throw std::invalid_argument("simulated device " + std::to_string(id) + " is not plugged in");
  dev->MarkUnplugged();
}

// A restarted device leaves the bus and comes back under a new sim id and path.
std::shared_ptr<Device> Simulator::Reenumerate(int id, const DeviceSpec& next) {
  auto dev = Find(id);
  // A device already gone yields null and plugs nothing. Otherwise the old one leaves first and
  // the new spec takes the next id: on a one-device bench, sim id 0 comes back as 1.
  if (!dev || !dev->Plugged()) return nullptr;
  dev->MarkUnplugged();
  return Find(Plug(next));
}

void Simulator::Fail(int id, const Json& fault) {
  auto dev = Find(id);
  if (!dev) throw std::invalid_argument("no simulated device with id " + std::to_string(id));
  dev->ArmFault(fault);
}

void Simulator::Trigger(int id, std::uint32_t edges) {
  auto dev = Find(id);
  if (!dev) throw std::invalid_argument("no simulated device with id " + std::to_string(id));
  dev->Trigger(edges);
}

Json Simulator::State(int id) const {
  auto dev = Find(id);
  if (!dev) throw std::invalid_argument("no simulated device with id " + std::to_string(id));
  return dev->State();
}

// Unplugged devices stay in all_ until the next LoadBench; this skips them and keeps plug order.
std::vector<Simulator::Entry> Simulator::Plugged() const {
  std::lock_guard lock(m_);
  std::vector<Entry> out;
  for (const auto& e : all_)
    if (e.device->Plugged()) out.push_back(e);
  return out;
}

bool Simulator::WinUsbAvailable() const {
  std::lock_guard lock(m_);
  return winusb_;
}

void Simulator::SetWinUsbAvailable(bool on) {
  std::lock_guard lock(m_);
  winusb_ = on;
}

}  // namespace kavrix::sim
