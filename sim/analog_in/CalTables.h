// The converter's two calibration tables (bipolar and unipolar path): the support
// query, the table words that arrive on the bulk pipe and the request that stores them,
// and the correction of every raw count.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/Model.h"

namespace kavrix::sim {

class CalTables {
 public:
  // A device without tables answers the query with 0x00 and takes no table words.
  explicit CalTables(bool supported) : supported_(supported) {}

  // Requests 0xBA (query) and 0xBB (store the words received into the table that bit 2
  // of `calByte` selects); Handled::No for any other request.
  Handled Control(const Setup& s, std::uint8_t calByte, Bytes& reply);
  // Table words on bulk OUT pipe 0x02; false when the pipe is not this model's.
  bool Receive(std::uint8_t pipe, std::span<const std::uint8_t> data, Outcome& outcome);
  // The count the device hands on for a raw conversion on one path. A table never
  // loaded passes counts through unchanged.
  std::uint16_t Correct(std::uint16_t raw, bool bipolar) const;
  void State(Json& analogIn) const;

 private:
  static constexpr std::size_t kEntries = 65536;
  const bool supported_;
  std::vector<std::uint16_t> received_;             // words since the last store
  std::array<std::vector<std::uint16_t>, 2> table_;  // [0] unipolar, [1] bipolar; empty: never loaded
  std::uint32_t stores_ = 0;
};

}  // namespace kavrix::sim
