/*
 * Simulates one card's registers, its interrupt wait and its watchdog, with each public method
 * taking the card's mutex before touching state. Register reads and writes go byte by byte through
 * a little-endian map, except the watchdog status byte, which is computed live. Wait blocks a
 * single caller until Raise delivers an interrupt, Abort ends the wait, or the scripted interrupt
 * rate comes due. Every register write and watchdog call is recorded, and StateJson reports them.
 */
#include "SimCard.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

namespace pelmor_sim {

namespace {
// On watchdog cards, ReadByte intercepts this offset, so a write here is recorded but never read
// back.
constexpr uint32_t kStatusRegister = 4;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;

// Converts fractional milliseconds to the clock's tick type. For example, 1000.0 / 3 Hz gives
// about 333.3 ms.
Clock::duration Ms(double ms) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}
}  // namespace

// The caller must already hold mutex. The watchdog fires lazily: only when a read, status check,
// watchdog call or state dump happens after the deadline.
void SimCard::Update() {
    if (watchdog && watchdog->running && Clock::now() >= watchdog->deadline) {
        watchdog->running = false;
        watchdog->fired = true;
    }
}

// True only while a watchdog exists and has not fired. A card without a watchdog gives false.
bool SimCard::StatusBit() {
    std::lock_guard lock(mutex);
    Update();
    return watchdog && !watchdog->fired;
}

// Bits 1 to 7 of the status byte come from the model and bit 0 is 1 until the watchdog fires. For
// example, status 0x03 reads 0x03 before firing and 0x02 after. Bytes never written read as 0.
uint8_t SimCard::ReadByte(uint32_t offset) {
    if (watchdog && offset == kStatusRegister) {
        Update();
        return uint8_t((watchdog->status & 0xFE) | (watchdog->fired ? 0 : 1));
    }
    auto it = registers.find(offset);
    return it == registers.end() ? 0 : it->second;
}

// Assembles the value little-endian from the highest byte down. For width 16 at offset 2 the
// result is reg[3] << 8 | reg[2]. Width 8 reads one byte.
uint32_t SimCard::Read(uint32_t offset, int width) {
    std::lock_guard lock(mutex);
    uint32_t value = 0;
    for (int i = width / 8 - 1; i >= 0; --i) value = (value << 8) | ReadByte(offset + uint32_t(i));
    return value;
}

// Logs the write, then stores its bytes low first. For example, 0x1234 with width 16 at offset 0
// sets reg[0] = 0x34 and reg[1] = 0x12.
void SimCard::Write(uint32_t offset, int width, uint32_t value) {
    std::lock_guard lock(mutex);
    writes.push_back({offset, width, value});
    for (int i = 0; i < width / 8; ++i) registers[offset + uint32_t(i)] = uint8_t(value >> (8 * i));
}

// Fills every requested byte, zeroing what the card lacks. For example, 2 groups want 6 bytes and
// cos holds 3, so bytes 3 to 5 become 0.
void SimCard::CopyCos(int32_t groups, uint8_t* data) const {
    if (!data || groups <= 0) return;
    const size_t want = size_t(groups) * 3;
    std::memset(data, 0, want);
    std::memcpy(data, cos.data(), std::min(want, cos.size()));
}

// Allows only one waiter per card; a second concurrent call fails at once with error 1. The loop
// compares snapshots of the abort and raise counters, so spurious wakeups just loop again. On
// success error is left untouched.
uint32_t SimCard::Wait(int32_t groups, uint8_t* data, uint32_t& error) {
    std::unique_lock lock(mutex);
    if (pending) {
        error = ERROR_INVALID_FUNCTION;
        return 0;
    }
    pending = true;
    ++waiters;
    const uint64_t generation = abortGeneration;
    const uint64_t seen = raised;
    // The schedule persists across waits, so scripted interrupts keep their cadence. For example,
    // at 10 Hz one is due every 100 ms, counted from the first wait.
    if (irqRateHz > 0 && !nextScriptedIrq) nextScriptedIrq = Clock::now() + Ms(1000.0 / irqRateHz);
    uint32_t result = 0;
    for (;;) {
        if (abortGeneration != generation) {
            error = ERROR_OPERATION_ABORTED;
            break;
        }
        if (raised != seen) {
            result = 1;
            break;
        }
        if (nextScriptedIrq) {
            // A timeout that coincides with an abort is not counted as an interrupt; the next pass
            // reports the abort instead.
            if (wake.wait_until(lock, *nextScriptedIrq) == std::cv_status::timeout &&
                abortGeneration == generation) {
                *nextScriptedIrq += Ms(1000.0 / irqRateHz);
                result = 1;
                break;
            }
        } else {
            wake.wait(lock);
        }
    }
    // Change-of-state data is copied only for a delivered interrupt, not for an abort.
    if (result) CopyCos(groups, data);
    pending = false;
    --waiters;
    return result;
}

// Returns false when neither a wait nor a watchdog handler is pending. Otherwise it clears the
// handler and bumps the generation, which ends the wait with error 995.
bool SimCard::Abort() {
    std::lock_guard lock(mutex);
    if (!pending && !wdgHandlerPending) return false;
    wdgHandlerPending = false;
    ++abortGeneration;
    wake.notify_all();
    return true;
}

// The change-of-state data is stored even when nobody waits, so the next delivered interrupt still
// copies it.
bool SimCard::Raise(const uint8_t* data, int32_t groups) {
    std::lock_guard lock(mutex);
    if (data && groups > 0) cos.assign(data, data + size_t(groups) * 3);
    if (!pending) {
        ++lostIrqs;  // nobody waits: the interrupt is not remembered
        return false;
    }
    ++raised;
    wake.notify_all();
    return true;
}

int SimCard::Waiters() {
    std::lock_guard lock(mutex);
    return waiters;
}

// Marks a handler pending, which a later Abort clears.
void SimCard::HandleWatchdogIRQ(uint32_t action) {
    std::lock_guard lock(mutex);
    if (!watchdog) return;
    watchdog->handleIrqActions.push_back(action);
    wdgHandlerPending = true;
}

// Update runs first, so "fired" reflects the current time even if nothing polled the card.
std::string SimCard::StateJson() {
    std::lock_guard lock(mutex);
    Update();
    nlohmann::json j;
    j["waiters"] = waiters;
    j["lost_irqs"] = lostIrqs;
    j["writes"] = nlohmann::json::array();
    for (const auto& w : writes) j["writes"].push_back({{"offset", w.offset}, {"width", w.width}, {"value", w.value}});
    if (watchdog) {
        const auto& wd = *watchdog;
        j["watchdog"] = {{"inits", wd.inits},     {"starts", wd.starts},         {"stops", wd.stops},
                         {"pets", wd.pets},       {"timeout_ms", wd.timeoutMs},  {"reset_ms", wd.resetMs},
                         {"running", wd.running}, {"fired", wd.fired},           {"handle_irq", wd.handleIrqActions},
                         {"handler_pending", wdgHandlerPending}};
    }
    return j.dump();
}

}  // namespace pelmor_sim
