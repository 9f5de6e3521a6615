// The analog pages against simulated devices: a sine on an input shows its amplitude in
// the statistics (continuous and ring acquisition), a recording holds every scan the plot
// got, a waveform plays on the D/A device, and a device unplugged mid-stream or a window
// closed mid-stream ends cleanly and promptly.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include "AnalogInPage.h"
#include "PanelFixture.h"
#include "WaveformStreamer.h"

using kavrix::panel::AnalogInPage;

namespace {

// Sets up input 0 alone on the ±10 V range at `hz` scans a second, in the given mode, and
// starts the acquisition.
AnalogInPage* StartSine(PanelFixture& f, double hz, int mode) {
  auto* page = static_cast<AnalogInPage*>(f.Page(kAdcPid, "AnalogInPage"));
  f.Child<QSpinBox>(page, "AiFirst")->setValue(0);
  f.Child<QSpinBox>(page, "AiLast")->setValue(0);
  f.Child<QComboBox>(page, "AiRange0")->setCurrentIndex(1);
  f.Child<QDoubleSpinBox>(page, "AiRate")->setValue(hz);
  f.Child<QComboBox>(page, "AiMode")->setCurrentIndex(mode);
  f.Click(page, "AiStart");
  return page;
}

double Stat(QWidget* page, int row, int column) {
  QTableWidgetItem* item = PanelFixture::Child<QTableWidget>(page, "AiStats")->item(row, column);
  return item ? item->data(Qt::UserRole).toDouble() : 0.0;
}

}  // namespace

class PanelAnalogTest : public QObject {
  Q_OBJECT
 private slots:
  void SineAmplitudeInStatistics_data();
  void SineAmplitudeInStatistics();
  void RecordingHoldsEveryScan();
  void DirectOutputsReachTheDevice();
  void WaveformPlaysOnTheDevice();
  void UnplugMidStreamMarksTheDeviceGone();
  void ClosingDuringStreamsReturnsPromptly_data();
  void ClosingDuringStreamsReturnsPromptly();
};

void PanelAnalogTest::SineAmplitudeInStatistics_data() {
  QTest::addColumn<int>("mode");
  QTest::newRow("continuous") << 0;
  QTest::newRow("ring") << 1;
}

void PanelAnalogTest::SineAmplitudeInStatistics() {
  QFETCH(int, mode);
  PanelFixture f;  // 2 V, 50 Hz on input 0
  AnalogInPage* page = StartSine(f, 5000, mode);
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  // A full window of the plot (one second) holds 50 periods.
  // The table is filled in the same frame as the plot.
  QTRY_VERIFY_WITH_TIMEOUT(page->Plot()->Stats(0).samples >= 5000, 10000);
  QVERIFY2(std::abs(Stat(page, 0, 1) - 2.0) < 0.02, qPrintable(QString::number(Stat(page, 0, 1))));
  QVERIFY2(std::abs(Stat(page, 0, 0) + 2.0) < 0.02, qPrintable(QString::number(Stat(page, 0, 0))));
  QVERIFY2(std::abs(Stat(page, 0, 2)) < 0.05, qPrintable(QString::number(Stat(page, 0, 2))));
  QCOMPARE(page->Acquisition().Ring()->Dropped(), 0ull);
  f.Click(page, "AiStop");
  QVERIFY(!page->Acquisition().Running());
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  QCOMPARE(PanelFixture::State(SimIdOf(kAdcPid))["analog_in"]["continuous"].get<bool>(), false);
}

void PanelAnalogTest::RecordingHoldsEveryScan() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("scans.csv"));
  PanelFixture f;
  auto* page = static_cast<AnalogInPage*>(f.Page(kAdcPid, "AnalogInPage"));
  f.Child<QCheckBox>(page, "AiRecord")->setChecked(true);
  f.Child<QLineEdit>(page, "AiFile")->setText(path);
  f.Child<QSpinBox>(page, "AiLast")->setValue(1);
  f.Child<QDoubleSpinBox>(page, "AiRate")->setValue(2000);
  f.Click(page, "AiStart");
  QTRY_VERIFY_WITH_TIMEOUT(page->Acquisition().Ring()->Pushed() >= 1000, 10000);
  f.Click(page, "AiStop");
  const std::uint64_t scans = page->Acquisition().Ring()->Pushed();
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines.first(), QStringLiteral("scan,seconds,ch0_volts,ch1_volts"));
  QCOMPARE(static_cast<std::uint64_t>(lines.size() - 1), scans);
  // Scans in order, half a millisecond apart; input 1 carries no signal: 0.30 V.
  for (int k : {1, 2, static_cast<int>(lines.size()) - 1}) {
    const QStringList cells = lines[k].split(QLatin1Char(','));
    QCOMPARE(cells.size(), 4);
    QCOMPARE(cells[0].toULongLong(), static_cast<qulonglong>(k - 1));
    QVERIFY(std::abs(cells[1].toDouble() - (k - 1) / 2000.0) < 1e-6);
    QVERIFY2(std::abs(cells[3].toDouble() - 0.30) < 0.01, qPrintable(lines[k]));
  }
}

void PanelAnalogTest::DirectOutputsReachTheDevice() {
  PanelFixture f;
  QWidget* page = f.Page(kDacPid, "AnalogOutPage");
  f.Child<QSpinBox>(page, "DacCounts1")->setValue(1234);
  f.Child<QSlider>(page, "DacSlider0")->setValue(40000);
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  QCOMPARE(f.Child<QSpinBox>(page, "DacCounts0")->value(), 40000);
  const Json channels = PanelFixture::State(SimIdOf(kDacPid))["analog_out"]["channels"];
  QCOMPARE(channels[0].get<int>(), 40000);
  QCOMPARE(channels[1].get<int>(), 1234);
  // The device has 8 outputs: the ninth says so, and nothing is sent.
  f.Child<QSpinBox>(page, "DacChannels")->setValue(9);
  kavrix_sim_log_clear();
  f.Child<QSpinBox>(page, "DacCounts8")->setValue(7);
  QVERIFY2(f.Status().contains(QStringLiteral("DACDirect failed: error 487 (ERROR_INVALID_ADDRESS)")),
           qPrintable(f.Status()));
  QVERIFY2(LogText().isEmpty(), qPrintable(LogText()));
  QVERIFY(page->isEnabled());
}

void PanelAnalogTest::WaveformPlaysOnTheDevice() {
  PanelFixture f;
  QWidget* page = f.Page(kDacPid, "AnalogOutPage");
  f.Child<QComboBox>(page, "WaveShape")->setCurrentIndex(0);
  // 200 Hz at 20,000 points a second: 100 points per period, and a lead of most of a
  // second, so that a busy machine does not starve the device.
  f.Child<QDoubleSpinBox>(page, "WaveHz")->setValue(200);
  f.Child<QDoubleSpinBox>(page, "WaveRate")->setValue(20000);
  f.Click(page, "WaveStart");
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  const int dac = SimIdOf(kDacPid);
  QTRY_VERIFY_WITH_TIMEOUT(PanelFixture::State(dac)["analog_out"]["points"].get<std::uint64_t>() >= 20000, 10000);
  f.Click(page, "WaveStop");
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  // Everything sent plays to the end mark, without a gap.
  QTRY_VERIFY_WITH_TIMEOUT(PanelFixture::State(dac)["analog_out"]["end_played"].get<bool>(), 10000);
  const Json out = PanelFixture::State(dac)["analog_out"];
  const QString shown = f.Child<QLabel>(page, "WaveStatus")->text();
  QVERIFY2(shown.startsWith(QStringLiteral("stopped after ")), qPrintable(shown));
  const std::uint64_t sent = shown.section(QLatin1Char(' '), 2, 2).toULongLong();
  // What was sent played, plus at most the library's end mark (a zero point) when the
  // last frame filled its block exactly.
  const std::uint64_t points = out["points"].get<std::uint64_t>();
  QVERIFY2(points == sent || points == sent + 1, qPrintable(QStringLiteral("%1 of %2").arg(points).arg(sent)));
  QCOMPARE(out["underruns"].get<std::uint64_t>(), 0ull);
  QCOMPARE(out["clock_hz"].get<double>(), 20000.0);
  // The played values are the sine, point for point: 100 points per period.
  std::uint32_t checksum = 0;
  for (std::uint64_t k = 0; k < sent; ++k)
    checksum += kavrix::panel::WavePoint(kavrix::panel::WaveShape::Sine, static_cast<double>(k) / 100);
  QCOMPARE(out["checksum"].get<std::uint32_t>(), checksum);
  const Json first = out["first"];
  for (std::size_t k = 0; k < first.size(); ++k)
    QCOMPARE(first[k].get<int>(), int(kavrix::panel::WavePoint(kavrix::panel::WaveShape::Sine, k / 100.0)));
}

void PanelAnalogTest::UnplugMidStreamMarksTheDeviceGone() {
  PanelFixture f;
  const std::uint32_t slot = f.Slot(kAdcPid);
  AnalogInPage* page = StartSine(f, 5000, 0);
  QTRY_VERIFY_WITH_TIMEOUT(page->Acquisition().Ring()->Pushed() > 0, 10000);
  QCOMPARE(kavrix_sim_unplug(SimIdOf(kAdcPid)), 0);
  QTRY_VERIFY_WITH_TIMEOUT(f.Window->Devices().at(slot).gone, 5000);
  QVERIFY(!page->Acquisition().Running());
  QVERIFY2(f.Status().contains(QStringLiteral("ERROR_DEVICE_")), qPrintable(f.Status()));
  QVERIFY(!page->isEnabled());
  QVERIFY(EventLoopLatencyMs() < 1000);
  // The list says so too.
  auto* table = f.Window->findChild<QTableWidget*>(QStringLiteral("DeviceTable"));
  bool shownGone = false;
  for (int r = 0; r < table->rowCount(); ++r)
    if (table->item(r, 0)->text() == QString::number(slot)) shownGone = table->item(r, 4)->text() == QStringLiteral("gone");
  QVERIFY(shownGone);
  // A refresh keeps it gone and the others present.
  f.Click(f.Window.get(), "RefreshButton");
  QVERIFY(f.Window->Devices().at(slot).gone);
  QVERIFY(!f.Window->Devices().at(f.Slot(kDioPid)).gone);
}

void PanelAnalogTest::ClosingDuringStreamsReturnsPromptly_data() {
  QTest::addColumn<bool>("waveform");
  QTest::newRow("acquisition") << false;
  QTest::newRow("waveform") << true;
}

void PanelAnalogTest::ClosingDuringStreamsReturnsPromptly() {
  QFETCH(bool, waveform);
  PanelFixture f;
  // A stream has ended when the device has its end mark (D/A) or has been stopped (A/D).
  const auto running = [&] {
    return waveform ? PanelFixture::State(SimIdOf(kDacPid))["analog_out"]["points"].get<std::uint64_t>() > 0 &&
                          !PanelFixture::State(SimIdOf(kDacPid))["analog_out"]["end_received"].get<bool>()
                    : PanelFixture::State(SimIdOf(kAdcPid))["analog_in"]["continuous"].get<bool>();
  };
  if (waveform) f.Click(f.Page(kDacPid, "AnalogOutPage"), "WaveStart");
  else StartSine(f, 20000, 0);
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  QTRY_VERIFY_WITH_TIMEOUT(running(), 10000);
  QElapsedTimer timer;
  timer.start();
  QVERIFY(f.Window->close());
  QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
  QVERIFY(!running());
}

QTEST_MAIN(PanelAnalogTest)
#include "test_panel_analog.moc"
