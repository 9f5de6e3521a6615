/*
 * Builds the JSON object for each kind of log entry, and joins a record with its sequence number
 * into one dumped line.
 */
#include "sim/TransferRecord.h"

namespace kavrix::sim {

Json ControlRecord(int dev, const Setup& s, const std::uint8_t* data, std::size_t n, std::uint32_t error) {
  // Codes are fixed-width hex, so request 6 reads "0x06" and value 256 reads "0x0100".
  Json e = {{"dev", dev},
            {"kind", "control"},
            {"dir", s.In() ? "in" : "out"},
            {"type", HexWord(s.type, 2)},
            {"request", HexWord(s.request, 2)},
            {"value", HexWord(s.value, 4)},
            {"index", HexWord(s.index, 4)},
            {"length", s.length},
            {"data", Hex(data, n)}};
  // The error key appears only for a nonzero code, so a successful transfer's line has no error
  // field.
  if (error) e["error"] = error;
  return e;
}

Json BulkRecord(int dev, std::uint8_t ep, std::uint32_t length, std::uint32_t transferred, std::uint32_t error) {
  Json e = {{"dev", dev},
            {"kind", "bulk"},
            {"dir", (ep & 0x80) ? "in" : "out"},
            {"ep", HexWord(ep, 2)},
            {"length", length},
            {"transferred", transferred}};
  if (error) e["error"] = error;
  return e;
}

Json IoctlRecord(int dev, std::uint32_t code) { return {{"dev", dev}, {"kind", "ioctl"}, {"code", HexWord(code, 6)}}; }

std::string TransferLine(std::uint64_t seq, const Json& record) {
  Json line = Json::object();
  line["seq"] = seq;
  for (auto& [k, v] : record.items()) line[k] = v;
  return line.dump();
}

}  // namespace kavrix::sim
