// The PELMOR entry points of the stand-in library, answered from simulated cards.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "PELMORSim.h"
#include "SimCard.h"

using namespace pelmor_sim;

namespace {

// Values of the Win32 system error codes with the same meaning, stored in lastError.
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInternalError = 1359;
constexpr uint16_t kNoKernelDriver = 0xAA55;
// An entry point that leaves this in lastError set no error.
constexpr uint32_t kNoErrorSet = 0xFFFFFFFF;

// The entry points set the calling thread's last error here; on Windows it is
// handed on to the system's (Guard), elsewhere GetLastError reads it.
thread_local uint32_t lastError = 0;
// Taken whenever bench, loaded or loadError change. Each card's registers and waits are guarded by
// the card's own mutex instead.
std::mutex benchMutex;
Bench bench;
bool loaded = false;
std::string loadError;

// The caller must hold benchMutex. Parsing comes first, so a bad text throws before the current
// bench is touched. A thread still blocked in Wait holds a shared_ptr from Card, so its old card
// outlives the swap.
void LoadLocked(const std::string& json) {
    Bench next = ParseBench(json);
    for (auto& card : bench.cards) card->Abort();  // pending waits end as aborted
    bench = std::move(next);
    loaded = true;
}

// The first call loads PELMOR_SIM_CARDS, or the default set when it is not set.
void EnsureLoadedLocked() {
    // loaded is set before the file is read, so a failing card file is tried only once. Later
    // calls then see the default empty Bench, with no cards.
    if (loaded) return;
    loaded = true;
    const char* path = std::getenv("PELMOR_SIM_CARDS");
    try {
        if (!path || !*path) {
            LoadLocked(DefaultBenchJson);
            return;
        }
        std::ifstream file(path);
        if (!file) throw std::runtime_error(std::string("cannot open ") + path);
        std::stringstream text;
        text << file.rdbuf();
        LoadLocked(text.str());
    } catch (const std::exception& e) {
        // A stand-in with a broken card file has no cards; say why once.
        loadError = e.what();
        std::fprintf(stderr, "PELMOR stand-in: PELMOR_SIM_CARDS: %s\n", e.what());
    }
}

// Gives nullptr when there is no kernel driver or the number is out of range. The negative check
// comes before the size_t cast, so -1 cannot wrap to a huge index.
std::shared_ptr<SimCard> Card(int32_t num) {
    std::lock_guard lock(benchMutex);
    EnsureLoadedLocked();
    if (!bench.kernelDriver || num < 0 || size_t(num) >= bench.cards.size()) return nullptr;
    return bench.cards[size_t(num)];
}

// Every entry point answers failure instead of letting an exception out.
template <class R, class F> R GuardBody(R failure, F&& f) {
    // Any exception, including one thrown by JSON parsing or allocation, becomes the failure value
    // with error 1359.
    try {
        return f();
    } catch (...) {
        lastError = kErrorInternalError;
        return failure;
    }
}

// A call that sets no error leaves the thread's last error as it was.
template <class R, class F> R Guard(R failure, F&& f) {
    // Uses a sentinel to detect whether the body set an error. For example, a thread whose last
    // error is 87 calls GetNumCards, which sets none, so lastError returns to 87. Only a call that
    // did set an error is copied to the system on Windows.
    const uint32_t before = lastError;
    lastError = kNoErrorSet;
    const R result = GuardBody(failure, std::forward<F>(f));
    if (lastError == kNoErrorSet) {
        lastError = before;
    } else {
#if defined(_WIN32)
        ::SetLastError(lastError);
#endif
    }
    return result;
}

// An invalid card number and a missing kernel driver both give 0 with error 87.
template <class F> uint32_t OnCard(int32_t num, F&& f) {
    return Guard<uint32_t>(0, [&]() -> uint32_t {
        auto card = Card(num);
        if (!card) {
            lastError = kErrorInvalidParameter;
            return 0;
        }
        return f(*card);
    });
}

// f runs under the card's mutex after the watchdog has had a chance to fire. A card without a
// watchdog gives 0 with error 1.
template <class F> uint32_t OnWatchdog(int32_t num, F&& f) {
    return OnCard(num, [&](SimCard& card) -> uint32_t {
        if (card.WithWatchdog(f)) return 1;
        lastError = kErrorInvalidFunction;
        return 0;
    });
}

// With PELMOR_SIM_STATE_FILE set, the state of the library and of every card
// is written there when the process ends, so that a test in another process
// sees what a program did to the cards.
struct StateFileAtExit {
    // Being defined after benchMutex and bench in this file, this object is destroyed before them,
    // so both are still valid here. Exceptions are swallowed because a destructor must not throw.
    ~StateFileAtExit() {
        const char* path = std::getenv("PELMOR_SIM_STATE_FILE");
        if (!path || !*path) return;
        try {
            std::lock_guard lock(benchMutex);
            nlohmann::json state{{"cards", nlohmann::json::array()},
                                 {"kernel_driver", bench.kernelDriver},
                                 {"reboot_requests", bench.rebootRequests}};
            for (auto& card : bench.cards) state["cards"].push_back(nlohmann::json::parse(card->StateJson()));
            std::ofstream(path) << state.dump(1) << "\n";
        } catch (...) {
            // Nothing to report to at this point.
        }
    }
} stateFileAtExit;

Clock::duration Ms(double ms) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

extern "C" {

#if !defined(_WIN32)
// Off Windows these two stand in for the system calls and read the per-thread value directly.
uint32_t GetLastError(void) { return lastError; }
void SetLastError(uint32_t code) { lastError = code; }
#endif

// Without a kernel driver this reports 0 cards and sets no error, so the caller's last error is
// kept.
uint32_t GetNumCards(void) {
    return Guard<uint32_t>(0, [] {
        std::lock_guard lock(benchMutex);
        EnsureLoadedLocked();
        return bench.kernelDriver ? uint32_t(bench.cards.size()) : 0u;
    });
}

// The pointers are optional and nameSize is in/out. With name "ABC" (4 bytes needed) and *nameSize
// 2, nothing is copied, *nameSize becomes 4 and the call fails with error 122. With a null name it
// only reports the size and returns 1.
uint32_t QueryCardInfo(int32_t num, uint32_t* deviceId, uint32_t* base, uint32_t* nameSize, char* name) {
    return OnCard(num, [&](SimCard& card) -> uint32_t {
        if (card.infoError) {
            lastError = card.infoError;
            return 0;
        }
        if (deviceId) *deviceId = card.deviceId;
        if (base) *base = card.base;
        if (nameSize) {
            const uint32_t needed = uint32_t(card.name.size() + 1);
            if (name && *nameSize >= needed) std::memcpy(name, card.name.c_str(), needed);
            const bool fits = *nameSize >= needed;
            *nameSize = needed;
            if (name && !fits) {
                lastError = kErrorInsufficientBuffer;
                return 0;
            }
        }
        return 1;
    });
}

uint32_t QueryBARBase(int32_t num, int32_t barIndex, uint32_t* barBase) {
    return OnCard(num, [&](SimCard& card) -> uint32_t {
        // Indices 0 to 5 are accepted. Index 2 reports the card's base and index 3 reports bar3;
        // every other index reports 0.
        if (barIndex < 0 || barIndex > 5 || !barBase) {
            lastError = kErrorInvalidParameter;
            return 0;
        }
        *barBase = barIndex == 3 ? card.bar3 : barIndex == 2 ? card.base : 0;
        return 1;
    });
}

// The thread_local lastError is passed by reference, so an error from Wait lands on the calling
// thread. The wait blocks holding only the card's mutex, never benchMutex.
uint32_t WaitForIRQ(int32_t num) {
    return OnCard(num, [](SimCard& card) { return card.Wait(0, nullptr, lastError); });
}

uint32_t COSWaitForIRQ(int32_t num, int32_t groups, void* data) {
    return OnCard(num, [&](SimCard& card) { return card.Wait(groups, static_cast<uint8_t*>(data), lastError); });
}

// Succeeds only if a wait or a watchdog handler was pending.
uint32_t AbortRequest(int32_t num) {
    return OnCard(num, [](SimCard& card) -> uint32_t {
        if (card.Abort()) return 1;
        lastError = kErrorInvalidFunction;
        return 0;
    });
}

// Clears the running and fired flags but keeps the timeout and reset settings.
uint32_t WDGInit(int32_t num) {
    return OnWatchdog(num, [](WatchdogModel& wd) {
        ++wd.inits;
        wd.running = false;
        wd.fired = false;
    });
}

// Checks for a watchdog here as well, so a card without one fails with error 1 instead of silently
// ignoring the call.
uint32_t WDGHandleIRQ(int32_t num, uint32_t action) {
    return OnCard(num, [&](SimCard& card) -> uint32_t {
        if (!card.watchdog) {
            lastError = kErrorInvalidFunction;
            return 0;
        }
        card.HandleWatchdogIRQ(action);
        return 1;
    });
}

// The clock argument is ignored and the requested milliseconds are returned as given.
double WDGSetTimeout(int32_t num, double ms, double) {
    OnWatchdog(num, [&](WatchdogModel& wd) { wd.timeoutMs = ms; });
    return ms;
}

double WDGSetResetDuration(int32_t num, double ms, double) {
    OnWatchdog(num, [&](WatchdogModel& wd) { wd.resetMs = ms; });
    return ms;
}

uint32_t WDGStart(int32_t num) {
    return OnWatchdog(num, [](WatchdogModel& wd) {
        ++wd.starts;
        wd.running = true;
        wd.fired = false;
        // A configured fire time overrides the timeout. With timeoutMs 2000 and fireAfterStartMs
        // 500, the watchdog fires 500 ms after start.
        wd.deadline = Clock::now() + Ms(wd.fireAfterStartMs.value_or(wd.timeoutMs));
    });
}

uint32_t WDGStop(int32_t num) {
    return OnWatchdog(num, [](WatchdogModel& wd) {
        ++wd.stops;
        wd.running = false;
    });
}

// Petting restarts the full timeout from now, but only while the watchdog is running.
uint32_t WDGPet(int32_t num) {
    return OnWatchdog(num, [](WatchdogModel& wd) {
        ++wd.pets;
        // A card that fires on its own schedule ignores pets.
        if (wd.running && !wd.fireAfterStartMs) wd.deadline = Clock::now() + Ms(wd.timeoutMs);
    });
}

// Gives 0.0 when the card is invalid or has no watchdog.
double WDGReadTemp(int32_t num) {
    double temperature = 0.0;
    OnWatchdog(num, [&](WatchdogModel& wd) { temperature = wd.temperature; });
    return temperature;
}

// Reads through Read, so bit 0 reflects the live fired state. An invalid card number also gives
// error 1 here, not 87.
uint32_t WDGReadStatus(int32_t num) {
    return Guard<uint32_t>(0, [&]() -> uint32_t {
        auto card = Card(num);
        if (!card || !card->watchdog) {
            lastError = kErrorInvalidFunction;
            return 0;
        }
        return card->Read(4, 8);
    });
}

uint32_t EmergencyReboot(void) {
    return Guard<uint32_t>(0, []() -> uint32_t {
        std::lock_guard lock(benchMutex);
        EnsureLoadedLocked();
        ++bench.rebootRequests;  // recorded only; the stand-in never reboots anything
        if (bench.rebootOk) return 1;
        lastError = kErrorAccessDenied;
        return 0;
    });
}

// The port is matched against each card's 0x100-byte window; the last card whose window contains
// it wins. For example, base 0x300 and port 0x304 read offset 4. An unclaimed port reads 0xFF.
uint16_t InPortB(uint32_t port) {
    return Guard<uint16_t>(0xFF, [&]() -> uint16_t {
        std::shared_ptr<SimCard> owner;
        {
            std::lock_guard lock(benchMutex);
            EnsureLoadedLocked();
            if (!bench.kernelDriver) return kNoKernelDriver;
            for (auto& card : bench.cards)
                if (port >= card->base && port - card->base < 0x100) owner = card;
        }
        return owner ? uint16_t(owner->Read(port - owner->base, 8)) : uint16_t(0xFF);
    });
}

// Read's result passes through OnCard's uint32_t and is narrowed back to the register width.
uint16_t RelInPortB(int32_t num, uint32_t reg) {
    return uint16_t(OnCard(num, [&](SimCard& card) { return card.Read(reg, 8); }));
}
uint16_t RelInPort(int32_t num, uint32_t reg) {
    return uint16_t(OnCard(num, [&](SimCard& card) { return card.Read(reg, 16); }));
}
uint32_t RelInPortL(int32_t num, uint32_t reg) {
    return OnCard(num, [&](SimCard& card) { return card.Read(reg, 32); });
}

// The value is masked to the width before Write, so the write log records only the bits actually
// written.
uint32_t RelOutPortB(int32_t num, uint32_t reg, uint32_t value) {
    return OnCard(num, [&](SimCard& card) { card.Write(reg, 8, value & 0xFF); return 1u; });
}
uint32_t RelOutPort(int32_t num, uint32_t reg, uint32_t value) {
    return OnCard(num, [&](SimCard& card) { card.Write(reg, 16, value & 0xFFFF); return 1u; });
}
uint32_t RelOutPortL(int32_t num, uint32_t reg, uint32_t value) {
    return OnCard(num, [&](SimCard& card) { card.Write(reg, 32, value); return 1u; });
}

// ---- control interface ----

int pelmor_sim_load(const char* json) {
    // A null text loads the default set. On a parse failure the bench stays as it was and
    // loadError holds the message.
    std::lock_guard lock(benchMutex);
    try {
        LoadLocked(json ? json : DefaultBenchJson);
        loadError.clear();
        return 0;
    } catch (const std::exception& e) {
        loadError = e.what();
        return -1;
    }
}

const char* pelmor_sim_last_error(void) { return loadError.c_str(); }

// Gives 1 only when a waiting thread received the interrupt; otherwise the card counts it as lost.
int pelmor_sim_irq(int32_t num, const uint8_t* data, int32_t groups) {
    auto card = Card(num);
    return card && card->Raise(data, groups) ? 1 : 0;
}

// Any negative number sums over all cards. The card list is copied under benchMutex and each card
// is queried outside it, so a blocked wait is never contended on benchMutex here.
int pelmor_sim_waiters(int32_t num) {
    if (num >= 0) {
        auto card = Card(num);
        return card ? card->Waiters() : 0;
    }
    std::vector<std::shared_ptr<SimCard>> cards;
    {
        std::lock_guard lock(benchMutex);
        cards = bench.cards;
    }
    int total = 0;
    for (auto& card : cards) total += card->Waiters();
    return total;
}

// Behaves like snprintf: the text is truncated to fit and always NUL-terminated, and the return
// value is the full size. For example, a 10-character text with cap 4 writes 3 characters and a
// NUL, and returns 11.
size_t pelmor_sim_state(int32_t num, char* buf, size_t cap) {
    std::string text;
    if (num < 0) {
        std::lock_guard lock(benchMutex);
        EnsureLoadedLocked();
        text = nlohmann::json{{"cards", bench.cards.size()},
                              {"kernel_driver", bench.kernelDriver},
                              {"reboot_requests", bench.rebootRequests}}.dump();
    } else if (auto card = Card(num)) {
        text = card->StateJson();
    } else {
        text = "{}";
    }
    if (buf && cap) {
        const size_t n = std::min(cap - 1, text.size());
        std::memcpy(buf, text.data(), n);
        buf[n] = 0;
    }
    return text.size() + 1;
}

}  // extern "C"
