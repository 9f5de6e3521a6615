// A panel window over a bench of simulated devices, and the means to drive it and to read
// what the simulated devices received.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QFile>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "PanelWindow.h"
#include "kavrix/sim.h"

using Json = nlohmann::json;
using kavrix::panel::PanelWindow;

// Devices of the benches below, by product ID.
inline constexpr std::uint32_t kDioPid = 0x8001, kAdcPid = 0x8140, kDacPid = 0x4002;

// A bench of one digital/counter device (inputs A5 on byte 0), one bulk A/D device with a
// 2 V, 50 Hz sine on input 0 and one D/A waveform device, in sim ids 0, 1, 2.
inline std::string TestBench() {
  return R"({ "winusb": true, "devices": [
    { "id": "dio0", "pid": "0x8001", "driver": "legacy", "serial": "0x0000000000000D10",
      "name": "DIO test", "speed": "high", "firmware20": true, "digital_in": "A5000000" },
    { "id": "adc0", "pid": "0x8140", "driver": "winusb", "serial": "0x0000000000000AD0",
      "name": "ADC test", "speed": "high", "firmware20": true,
      "analog_in": { "0": { "sine": { "volts": 2.0, "hz": 50 } } } },
    { "id": "dac0", "pid": "0x4002", "driver": "winusb", "serial": "0x0000000000000DA0",
      "name": "DAC test", "speed": "high", "firmware20": true } ] })";
}
inline int SimIdOf(std::uint32_t pid) { return pid == kDioPid ? 0 : pid == kAdcPid ? 1 : 2; }

struct PanelFixture {
  explicit PanelFixture(const std::string& bench = TestBench()) : Window(std::make_unique<PanelWindow>()) {
    if (!Window->LoadBench(QByteArray::fromStdString(bench), QStringLiteral("test bench")))
      qFatal("bench refused: %s", kavrix_sim_last_error());
    Window->show();
    Window->statusBar()->clearMessage();  // "bench loaded": the tests look for failures
    kavrix_sim_log_clear();
  }
  ~PanelFixture() {
    Window.reset();
    kavrix_sim_load_bench(R"({"devices": []})");
    KAVRIX_ReloadDeviceLinks();
  }

  // The slot of the device with this product ID.
  std::uint32_t Slot(std::uint32_t pid) const {
    for (const auto& [index, row] : Window->Devices())
      if (row.pid == pid && !row.gone) return index;
    qFatal("no device 0x%04X listed", pid);
  }
  // Shows the device's page called `name` and returns it.
  QWidget* Page(std::uint32_t pid, const char* name) {
    Window->SelectDevice(Slot(pid));
    QWidget* page = Window->Tabs()->findChild<QWidget*>(QString::fromLatin1(name));
    if (!page) qFatal("no page %s on 0x%04X", name, pid);
    Window->Tabs()->setCurrentWidget(page);
    return page;
  }
  template <class T = QWidget>
  static T* Child(QWidget* page, const QString& name) {
    T* child = page->findChild<T*>(name);
    if (!child) qFatal("no child %s", qPrintable(name));
    return child;
  }
  static void Click(QWidget* page, const char* name) {
    QTest::mouseClick(Child<QAbstractButton>(page, QString::fromLatin1(name)), Qt::LeftButton);
  }
  QString Status() const { return Window->statusBar()->currentMessage(); }

  static Json State(int simId) {
    std::string text(1024, '\0');
    for (;;) {
      const std::size_t n = kavrix_sim_state(simId, text.data(), text.size());
      if (n == 0) return Json();
      if (n <= text.size()) return Json::parse(text.c_str());
      text.assign(n + 1024, '\0');
    }
  }

  std::unique_ptr<PanelWindow> Window;
};

// The transfer log as text, one request a line.
inline QString LogText() {
  // The size includes the terminator; the log may grow meanwhile, and then ends short.
  std::string text(kavrix_sim_log(nullptr, 0) + 4096, '\0');
  kavrix_sim_log(text.data(), text.size());
  return QString::fromUtf8(text.c_str());
}

// A file's bytes ("<unreadable>" when it cannot be read).
inline QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}
// Makes a file holding `bytes` (a file of the user's, which a recording must leave alone).
inline bool MakeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Milliseconds the window's event loop takes to run a queued call: how responsive it is.
inline qint64 EventLoopLatencyMs() {
  QElapsedTimer timer;
  timer.start();
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  if (!QTest::qWaitFor([&] { return ran; }, 5000)) return 5000;
  return timer.elapsed();
}
