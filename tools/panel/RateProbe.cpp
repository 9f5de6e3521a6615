// kavrix-panel-rate: the highest scan rate the analog-input page's live plot follows on
// this machine without losing data. It runs the page itself on a simulated bulk A/D
// device, one channel, for a few seconds per rate, and counts what the device converted,
// what overflowed its FIFO, what reached the plot and what the plot's ring dropped.
#include <cstdio>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>

#include <nlohmann/json.hpp>

#include "AnalogInPage.h"
#include "PanelWindow.h"
#include "kavrix/sim.h"

using kavrix::panel::AnalogInPage;
using kavrix::panel::PanelWindow;

namespace {

nlohmann::json State(int id) {
  std::string text(4096, '\0');
  for (;;) {
    const std::size_t n = kavrix_sim_state(id, text.data(), text.size());
    if (n <= text.size()) return nlohmann::json::parse(text.c_str());
    text.assign(n + 1024, '\0');
  }
}

void Run(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int channels = argc > 2 ? std::atoi(argv[2]) : 1;
  PanelWindow window;
  window.LoadBench(R"({"devices": [{"id": "adc0", "pid": "0x8140", "driver": "winusb", "serial": "0x1",
      "name": "ADC", "speed": "high", "firmware20": true,
      "analog_in": {"0": {"sine": {"volts": 2.0, "hz": 50}}}}]})",
                   QStringLiteral("rate probe"));
  kavrix_sim_log_enable(0);
  window.show();
  double best = 0;
  std::printf("%d channel(s), %d s per rate; scans:\n", channels, seconds);
  std::printf("%12s %12s %12s %12s %12s %10s %10s\n", "asked", "programmed", "converted", "plotted", "expected",
              "overflows", "dropped");
  for (double hz : {10e3, 20e3, 50e3, 100e3, 200e3, 500e3, 1e6, 2e6, 2.5e6}) {
    window.SelectDevice(window.Devices().begin()->first);
    auto* page = window.Tabs()->findChild<AnalogInPage*>();
    window.Tabs()->setCurrentWidget(page);
    page->findChild<QSpinBox*>(QStringLiteral("AiLast"))->setValue(channels - 1);
    page->findChild<QComboBox*>(QStringLiteral("AiRange0"))->setCurrentIndex(1);
    page->findChild<QDoubleSpinBox*>(QStringLiteral("AiRate"))->setValue(hz);
    page->findChild<QPushButton*>(QStringLiteral("AiStart"))->click();
    if (!page->Acquisition().Running()) {
      std::printf("%12.0f did not start\n", hz);
      break;
    }
    Run(seconds * 1000);
    page->findChild<QPushButton*>(QStringLiteral("AiStop"))->click();
    const double programmed = page->Rate();
    const nlohmann::json in = State(0)["analog_in"];
    const auto converted = in.value("samples_converted", std::uint64_t(0));
    const auto overflows = in.value("overflows", std::uint64_t(0));
    const std::uint64_t plotted = page->Acquisition().Ring()->Pushed();
    const std::uint64_t dropped = page->Acquisition().Ring()->Dropped();
    // The device counts samples; the plot, scans.
    const std::uint64_t plottedSamples = plotted * static_cast<std::uint64_t>(channels);
    const double expected = programmed * seconds * channels;
    std::printf("%12.0f %12.0f %12llu %12llu %12.0f %10llu %10llu\n", hz, programmed,
                static_cast<unsigned long long>(converted),
                static_cast<unsigned long long>(plottedSamples), expected, static_cast<unsigned long long>(overflows),
                static_cast<unsigned long long>(dropped));
    // Followed: nothing overflowed the device's FIFO or was dropped by the plot's ring, the
    // device converted at the rate asked (within 5 %), and what it converted reached the
    // plot (the end of a stream may leave its last buffer undelivered: 1 % allowed).
    const bool followed =
        overflows == 0 && dropped == 0 && converted > 0.95 * expected && plottedSamples >= 0.99 * converted;
    if (!followed) break;
    best = programmed;
  }
  std::printf("highest rate followed without loss: %.0f scans/s (%.0f samples/s)\n", best, best * channels);
  window.StopAll();
  return 0;
}
