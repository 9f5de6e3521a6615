// kavrix dio stream read|write DEV --points N --clock HZ [--out FILE | --in FILE]:
// one digital stream, moved in frames, with a progress bar on long transfers and the
// rate achieved at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "Cli.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

struct StreamArgs {
  std::string direction;
  std::string device;
  std::uint32_t points = 1024;
  double clock = 1000000.0;
  std::string out, in;
};

constexpr std::uint32_t kFramePoints = 16384;
constexpr std::uint32_t kProgressFrom = 100000;  // points: below this no bar is drawn

// The points of a write stream: the file's, or a counter when no file is named.
bool LoadPoints(const StreamArgs& a, std::vector<std::uint16_t>& points) {
  if (a.in.empty()) {
    points.resize(a.points);
    for (std::uint32_t i = 0; i < a.points; ++i) points[i] = static_cast<std::uint16_t>(i);
    return true;
  }
  std::ifstream f(a.in, std::ios::binary);
  if (!f) {
    std::cerr << "kavrix: cannot read " << a.in << "\n";
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t n = std::min<std::size_t>(bytes.size() / 2, a.points);
  points.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    points[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
  return true;
}

int RunStream(const StreamArgs& a) {
  const bool read = a.direction == "read";
  const std::uint32_t dev = ParseDeviceIndex(a.device);
  std::vector<std::uint16_t> points;
  if (read) points.resize(a.points);
  else if (!LoadPoints(a, points)) return 1;
  if (points.empty()) {
    std::cerr << "kavrix: no points to stream\n";
    return 1;
  }

  double readHz = read ? a.clock : 0.0, writeHz = read ? 0.0 : a.clock;
  if (std::uint32_t e = DIO_StreamSetClocks(dev, &readHz, &writeHz)) return Fail("DIO_StreamSetClocks", e);
  if (std::uint32_t e = DIO_StreamOpen(dev, read ? 1 : 0)) return Fail("DIO_StreamOpen", e);
  // The stream is closed on every way out.
  const auto closer = std::unique_ptr<const std::uint32_t, void (*)(const std::uint32_t*)>(
      &dev, [](const std::uint32_t* d) { DIO_StreamClose(*d); });
  std::cerr << (read ? "reading " : "writing ") << points.size() << " points at " << (read ? readHz : writeHz)
            << " Hz\n";

  const std::uint64_t total = points.size();
  const bool bar = total >= kProgressFrom;
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t done = 0;
  int idle = 0;
  ProgressLine progress;
  while (done < total) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFramePoints, total - done));
    std::uint32_t bytes = 0;
    if (std::uint32_t e = DIO_StreamFrame(dev, n, points.data() + done, &bytes)) {
      progress.Finish();
      return Fail("DIO_StreamFrame", e);
    }
    done += bytes / 2;
    // A device paced slower than asked sends short frames; one that sends nothing for
    // long has stopped.
    idle = bytes ? 0 : idle + 1;
    if (idle >= 20) {
      progress.Finish();
      std::cerr << "kavrix: the stream stopped after " << done << " points\n";
      return 1;
    }
    if (bar && progress.Due()) progress.Draw(ProgressBar(done, total));
  }
  if (bar) progress.Finish(ProgressBar(done, total));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (read && !a.out.empty()) {
    std::ofstream f(a.out, std::ios::binary);
    for (std::uint16_t p : points) {
      const char b[2] = {static_cast<char>(p & 0xFF), static_cast<char>(p >> 8)};
      f.write(b, 2);
    }
    if (!f) {
      std::cerr << "kavrix: cannot write " << a.out << "\n";
      return 1;
    }
  } else if (read) {
    for (std::size_t i = 0; i < std::min<std::size_t>(points.size(), 16); ++i)
      std::cout << (i ? " " : "") << HexText(points[i], 4);
    std::cout << (points.size() > 16 ? " ...\n" : "\n");
  }
  char rate[96];
  std::snprintf(rate, sizeof rate, "%llu points in %.3f s: %.0f points/s\n", static_cast<unsigned long long>(done),
                seconds, seconds > 0 ? done / seconds : 0.0);
  std::cout << rate;
  return 0;
}

}  // namespace

void AddDioStreamCommand(CLI::App& dio, Registry& r) {
  auto args = std::make_shared<StreamArgs>();
  auto* sub = dio.add_subcommand("stream", "Stream 16-bit points in or out through the device's FIFO");
  sub->add_option("direction", args->direction, "read or write")->required()->check(CLI::IsMember({"read", "write"}));
  sub->add_option("device", args->device, "Device index, \"first\" or \"only\"")->required();
  sub->add_option("--points", args->points, "Number of points")->check(CLI::PositiveNumber);
  sub->add_option("--clock", args->clock, "Stream clock in Hz (0: external)");
  auto* out = sub->add_option("--out", args->out, "Read stream: write the points to this file (little-endian)");
  auto* in = sub->add_option("--in", args->in, "Write stream: take the points from this file (little-endian)");
  out->excludes(in);
  r.Add(sub, [args] {
    if (args->direction == "read" && !args->in.empty()) throw CLI::ValidationError("--in", "is for write streams");
    if (args->direction == "write" && !args->out.empty()) throw CLI::ValidationError("--out", "is for read streams");
    return RunStream(*args);
  });
}

}  // namespace kavrix::cli
