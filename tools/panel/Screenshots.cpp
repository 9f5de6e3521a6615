// Renders each page of the panel offscreen to a PNG: kavrix-panel-screenshots DIR. The
// default bench, with a sine and a square wave on the analog-input device's first two
// inputs so that the plot has something to show.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>

#include <nlohmann/json.hpp>

#include "PanelWindow.h"
#include "kavrix/sim.h"

using kavrix::panel::PanelWindow;

namespace {

// Runs the event loop in slices of up to 20 ms, sleeping 5 ms between them, until `ms` have
// passed, so that queued layouts, repaints and timers run before a grab.
void Wait(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// The short wait lets the page just chosen finish laying out and painting; the whole window is
// grabbed and written under `file` in `dir`, with the format taken from the file's suffix.
bool Save(PanelWindow& window, const QDir& dir, const char* file) {
  Wait(100);
  const QString path = dir.filePath(QString::fromLatin1(file));
  if (!window.grab().save(path)) {
    qCritical("cannot write %s", qPrintable(path));
    return false;
  }
  qInfo("%s", qPrintable(path));
  return true;
}

// Selects the device with this product ID and the page with this title.
bool Show(PanelWindow& window, std::uint32_t pid, const QString& title) {
  // Takes the first listed device with this product ID that has a tab with this title; a matching
  // device without that tab does not end the search.
  for (const auto& [index, row] : window.Devices())
    if (row.pid == pid) {
      window.SelectDevice(index);
      for (int i = 0; i < window.Tabs()->count(); ++i)
        if (window.Tabs()->tabText(i) == title) {
          window.Tabs()->setCurrentIndex(i);
          return true;
        }
    }
  qCritical("no page %s on product 0x%04X", qPrintable(title), pid);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Exit codes: 2 for wrong usage, 1 when a page is missing or a file cannot be written, 0 when
  // every screenshot was saved.
  if (argc != 2) {
    qCritical("usage: kavrix-panel-screenshots DIR");
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  // The last two arguments let a malformed bench throw and allow comments in its text.
  nlohmann::json bench = nlohmann::json::parse(kavrix_sim_default_bench(), nullptr, true, true);
  // The product ID is compared as the exact string "0x8140", so a device written with another
  // spelling keeps its own inputs.
  for (auto& device : bench["devices"])
    if (device["pid"] == "0x8140")
      device["analog_in"] = {{"0", {{"sine", {{"volts", 4.0}, {"hz", 5}}}}},
                             {"1", {{"square", {{"volts", 2.0}, {"hz", 2}, {"offset", 1.0}}}}}};
  PanelWindow window;
  window.resize(1280, 720);
  window.LoadBench(QByteArray::fromStdString(bench.dump()), QStringLiteral("default bench"));
  window.show();

  // Each later screenshot is taken only while every earlier one succeeded, since the && chain
  // skips the rest after the first failure.
  bool ok = Show(window, 0x8001, QStringLiteral("Digital I/O"));
  if (ok) {
    // Byte 0 driven, lines 0 and 3 on; the rest inputs, read once.
    auto* page = window.Tabs()->currentWidget();
    page->findChild<QCheckBox*>(QStringLiteral("ByteOut0"))->setChecked(true);
    page->findChild<QPushButton*>(QStringLiteral("ConfigureButton"))->click();
    for (const char* line : {"Switch0", "Switch3"}) page->findChild<QCheckBox*>(QString::fromLatin1(line))->setChecked(true);
    page->findChild<QPushButton*>(QStringLiteral("ReadButton"))->click();
    ok = Save(window, dir, "panel-digital.png");
  }
  ok = ok && Show(window, 0x8001, QStringLiteral("Counters")) && Save(window, dir, "panel-counters.png");
  ok = ok && Show(window, 0x8001, QStringLiteral("Watchdog")) && Save(window, dir, "panel-watchdog.png");
  ok = ok && Show(window, 0x4002, QStringLiteral("Analog output")) && Save(window, dir, "panel-analog-out.png");
  if (ok && Show(window, 0x8140, QStringLiteral("Analog input"))) {
    auto* page = window.Tabs()->currentWidget();
    // Inputs 0 and 1, the two given a signal above.
    page->findChild<QSpinBox*>(QStringLiteral("AiLast"))->setValue(1);
    for (const char* range : {"AiRange0", "AiRange1"})
      page->findChild<QComboBox*>(QString::fromLatin1(range))->setCurrentIndex(1);  // -10 to 10 V
    page->findChild<QPushButton*>(QStringLiteral("AiStart"))->click();
    // A second and a half of acquisition, so that the plot holds traces when grabbed.
    Wait(1500);
    ok = Save(window, dir, "panel-analog-in.png");
  } else {
    ok = false;
  }
  // Reached on every path after the window is shown, failures included.
  window.StopAll();
  return ok ? 0 : 1;
}
