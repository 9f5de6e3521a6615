// A behavioural 8254: three 16-bit down-counters programmed by control words, counting
// in real time. Counters 0 and 1 count the block's clock; counter 2 counts the output of
// counter 1, so that counters 1 and 2 together divide the clock by the product of their
// counts. The gates are held high and never pulse, so the hardware-triggered modes 1
// and 5 wait for a trigger that does not come. Times are seconds on any steady scale.
#pragma once

#include <array>
#include <cstdint>

namespace kavrix::sim {

class Chip8254 {
 public:
  explicit Chip8254(double clockHz) : clockHz_(clockHz) {}

  // A control word for counter c (bits 7-6 of the word are ignored: c says which).
  // Read/write bits 00 latch the count instead of programming the counter.
  void WriteControl(int c, std::uint8_t word, double now);
  // A 16-bit count, taken the way the last control word said (low byte, high byte or
  // both); loading starts the count at the next clock edge.
  void LoadCount(int c, std::uint16_t count, double now);
  // The count as a read of the counter gives it (a latched count first, if any).
  std::uint16_t Read(int c, double now);
  // The 8254 status byte: OUT, null count, read/write mode, mode, BCD.
  std::uint8_t Status(int c, double now) const;
  bool Out(int c, double now) const;
  // The counter's current value, without latching or byte selection.
  std::uint16_t Value(int c, double now) const;
  // Rate of the counter's periodic output (modes 2 and 3 with a count), else 0.
  double OutputHz(int c) const;
  int Mode(int c) const { return counters_[c].mode; }
  std::uint32_t InitialCount(int c) const { return counters_[c].armed ? counters_[c].count : 0; }
  // The bench can pull a counter's gate low for good once it has counted `clocks` input
  // edges after a load: the counter then stands still, as a measured pulse ends.
  void HoldGateLowAfter(int c, double clocks) { counters_[c].gateLowAfter = clocks; }

 private:
  struct Counter {
    int rw = 3;
    int mode = 0;
    int bcd = 0;
    bool armed = false;       // a count has been loaded since the last control word
    std::uint32_t count = 0;  // 1..65536 (a written 0 means 65536)
    double clocksBefore = 0;  // clock edges counted before `since`
    double since = 0;
    std::uint16_t held = 0;  // what the counter shows while it is not counting
    bool latched = false;
    std::uint16_t latch = 0;
    double gateLowAfter = -1;  // < 0: the gate stays high
  };
  double InputHz(int c) const;
  double Clocks(int c, double now) const;
  // Counter 2 counts counter 1's output: before counter 1 changes, bank the edges
  // counter 2 has seen so far.
  void Rebase(int c, double now);

  double clockHz_;
  std::array<Counter, 3> counters_{};
};

}  // namespace kavrix::sim
