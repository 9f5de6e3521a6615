// One simulated PCI card of the stand-in PELMOR library and the set of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelmor_sim {

using Clock = std::chrono::steady_clock;

struct RegisterWrite {
    uint32_t offset;
    int width;
    uint32_t value;
};

// The watchdog part of a watchdog card. The status register bit 0 (base + 4)
// reads 1 until the watchdog fires.
struct WatchdogModel {
    double timeoutMs = 2000.0;
    double resetMs = 1.0;
    // A faulty card fires this long after WDGStart whatever its pets and timeout.
    std::optional<double> fireAfterStartMs;
    bool running = false;
    bool fired = false;
    Clock::time_point deadline{};
    int inits = 0, starts = 0, stops = 0, pets = 0;
    std::vector<uint32_t> handleIrqActions;
    double temperature = 25.0;
    uint8_t status = 0x01;
};

class SimCard {
public:
    std::string name;
    uint32_t deviceId = 0;
    uint32_t base = 0;
    uint32_t bar3 = 0;
    uint32_t infoError = 0;  // nonzero: QueryCardInfo fails with this code
    double irqRateHz = 0.0;  // scripted interrupts; 0 = only pelmor_sim_irq
    std::vector<uint8_t> cos; // 3 bytes a group
    std::optional<WatchdogModel> watchdog;

    // Registers and watchdog, guarded by mutex.
    uint32_t Read(uint32_t offset, int width);
    void Write(uint32_t offset, int width, uint32_t value);
    bool StatusBit();  // bit 0 of the watchdog status register, live

    // Interrupts.
    uint32_t Wait(int32_t groups, uint8_t* data, uint32_t& error);
    bool Abort();
    bool Raise(const uint8_t* data, int32_t groups);
    int Waiters();
    void HandleWatchdogIRQ(uint32_t action);

    // Watchdog calls; false when the card has no watchdog.
    template <class F> bool WithWatchdog(F&& f) {
        std::lock_guard lock(mutex);
        if (!watchdog) return false;
        Update();
        f(*watchdog);
        return true;
    }

    std::string StateJson();
    void SetRegisters(const std::map<uint32_t, uint8_t>& bytes) { registers = bytes; }

private:
    void Update();  // lets the watchdog fire when its time has come
    uint8_t ReadByte(uint32_t offset);
    void CopyCos(int32_t groups, uint8_t* data) const;

    std::mutex mutex;
    std::condition_variable wake;
    std::map<uint32_t, uint8_t> registers;
    std::vector<RegisterWrite> writes;
    bool pending = false;         // a WaitForIRQ/COSWaitForIRQ is waiting
    bool wdgHandlerPending = false;
    int waiters = 0;
    uint64_t raised = 0;          // interrupts delivered to the current waiter
    uint64_t abortGeneration = 0;
    int lostIrqs = 0;
    std::optional<Clock::time_point> nextScriptedIrq;
};

struct Bench {
    bool kernelDriver = true;
    bool rebootOk = true;
    int rebootRequests = 0;
    std::vector<std::shared_ptr<SimCard>> cards;
};

// Parses a card file; throws std::runtime_error naming the problem.
Bench ParseBench(const std::string& json);
extern const char* const DefaultBenchJson;

}  // namespace pelmor_sim
