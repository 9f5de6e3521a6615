// The D/A sample clock of each kind of stream: a 12 MHz divisor (request 0xB2), the
// device tick rate, or the digital stream's write oscillator (request 0xBD).
#pragma once

#include <cstdint>

namespace kavrix {

inline constexpr std::uint8_t kDACStreamControl = 0xB0;  // value 0x80 set up, 0x01 start, 0x20/0x00 interlock
inline constexpr std::uint16_t kDACControlStart = 0x01;  // kDACStreamControl's value that starts the clock
inline constexpr std::uint8_t kDACStreamSetup = 0xB1;
inline constexpr std::uint8_t kDACStreamDivisor = 0xB2;

// The divisor of the 12 MHz clock nearest to `clock` (ties to even), and the rate it
// gives. A clock that is not a positive number, or whose divisor does not fit 1 to
// 65,535, is refused with ERROR_INVALID_PARAMETER: a 16-bit divisor cannot hold it.
std::uint32_t DACStreamDivisor(double clock, std::uint16_t& divisor, double& obtained);

// Sets up a queued-kind stream: the divisor checked before the device hears anything,
// then set-up (0xB0 0x80), 0xB1 and the clock; `clock` becomes the rate obtained.
std::uint32_t SetUpQueuedStream(std::uint32_t slot, double& clock);

// Programs the sample clock of the slot's kind of stream (a validated slot with a D/A
// stream); `clock` becomes the rate obtained.
std::uint32_t WriteDACClock(std::uint32_t slot, double& clock);

}  // namespace kavrix
