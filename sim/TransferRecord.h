// One entry of the transfer log, as a JSON object: what a control, bulk or driver request
// was and how it ended. The simulator's log and the library's trace (KAVRIX_TRACE) write
// the same lines, so a trace taken on a real device reads like the simulator's own log.
#pragma once

#include <cstdint>
#include <string>

#include "sim/Types.h"

namespace kavrix::sim {

// `data`: the bytes that moved (a control-in's answer, a control-out's data stage);
// `error` 0 for success, else the Windows code the host reported.
Json ControlRecord(int dev, const Setup& s, const std::uint8_t* data, std::size_t n, std::uint32_t error);
Json BulkRecord(int dev, std::uint8_t ep, std::uint32_t length, std::uint32_t transferred, std::uint32_t error);
Json IoctlRecord(int dev, std::uint32_t code);

// The record as one line of the log (no line end), numbered `seq`.
std::string TransferLine(std::uint64_t seq, const Json& record);

}  // namespace kavrix::sim
