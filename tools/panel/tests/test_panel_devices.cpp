// The window over several devices at once: a device's acquisition, recording and waveform
// run on while other devices are shown, the list says which devices are busy, discovery
// waits for them, one device vanishing ends only its own streams, closing the window ends
// them all (no thread left), and failures leave the status bar.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include "AnalogInPage.h"
#include "AnalogOutPage.h"
#include "PanelFixture.h"

using kavrix::panel::AnalogInPage;

namespace {

int Threads() { return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

std::uint64_t PointsPlayed() {
  return PanelFixture::State(SimIdOf(kDacPid))["analog_out"]["points"].get<std::uint64_t>();
}
bool AcquisitionOnDevice() {
  return PanelFixture::State(SimIdOf(kAdcPid))["analog_in"]["continuous"].get<bool>();
}

// The "State" cell of the device in `slot`.
QString StateOf(PanelFixture& f, std::uint32_t slot) {
  auto* table = f.Window->findChild<QTableWidget*>(QStringLiteral("DeviceTable"));
  for (int r = 0; r < table->rowCount(); ++r)
    if (table->item(r, 0)->text() == QString::number(slot)) return table->item(r, 4)->text();
  return QStringLiteral("<not listed>");
}

// Inputs 0 and 1 at 2000 scans a second, recorded to `path` when it is not empty.
AnalogInPage* StartAcquisition(PanelFixture& f, const QString& path) {
  auto* page = static_cast<AnalogInPage*>(f.Page(kAdcPid, "AnalogInPage"));
  f.Child<QSpinBox>(page, "AiLast")->setValue(1);
  f.Child<QDoubleSpinBox>(page, "AiRate")->setValue(2000);
  f.Child<QCheckBox>(page, "AiRecord")->setChecked(!path.isEmpty());
  if (!path.isEmpty()) f.Child<QLineEdit>(page, "AiFile")->setText(path);
  f.Click(page, "AiStart");
  return page;
}

QWidget* StartWaveform(PanelFixture& f) {
  QWidget* page = f.Page(kDacPid, "AnalogOutPage");
  f.Child<QDoubleSpinBox>(page, "WaveHz")->setValue(200);
  f.Child<QDoubleSpinBox>(page, "WaveRate")->setValue(20000);
  f.Click(page, "WaveStart");
  return page;
}

qint64 Lines(const QString& path) { return FileBytes(path).count('\n'); }

}  // namespace

class PanelDevicesTest : public QObject {
  Q_OBJECT
 private slots:
  void StreamsRunWhileOtherDevicesAreShown();
  void RefreshWaitsForTheStreams();
  void VanishedDeviceEndsOnlyItsOwnStreams();
  void ClosingEndsEveryDevicesStreams();
  void FailuresLeaveTheStatusBar();
};

void PanelDevicesTest::StreamsRunWhileOtherDevicesAreShown() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("scans.csv"));
  PanelFixture f;
  const std::uint32_t adc = f.Slot(kAdcPid), dac = f.Slot(kDacPid), dio = f.Slot(kDioPid);
  AnalogInPage* in = StartAcquisition(f, path);
  QWidget* out = StartWaveform(f);  // selecting the D/A device already left the A/D device
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  QCOMPARE(f.Window->Tabs()->indexOf(in), -1);
  f.Page(kDioPid, "DigitalPage");
  QCOMPARE(f.Window->Tabs()->indexOf(out), -1);

  // Both go on, the recording grows on disk, and the list says who is busy.
  QCOMPARE(StateOf(f, adc), QStringLiteral("busy: recording"));
  QCOMPARE(StateOf(f, dac), QStringLiteral("busy: waveform"));
  QCOMPARE(StateOf(f, dio), QStringLiteral("present"));
  const std::uint64_t pushed = in->Acquisition().Ring()->Pushed();
  const std::uint64_t played = PointsPlayed();
  QTRY_VERIFY_WITH_TIMEOUT(Lines(path) > 1000, 10000);
  const qint64 lines = Lines(path);
  QTRY_VERIFY_WITH_TIMEOUT(in->Acquisition().Ring()->Pushed() > pushed + 2000, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(PointsPlayed() > played + 20000, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(Lines(path) > lines + 1000, 10000);
  QVERIFY(AcquisitionOnDevice());

  // Back on each device, its own Stop ends it; nothing was lost on the way.
  f.Page(kAdcPid, "AnalogInPage");
  QCOMPARE(f.Window->Tabs()->currentWidget(), in);
  f.Click(in, "AiStop");
  QVERIFY(!AcquisitionOnDevice());
  QCOMPARE(static_cast<std::uint64_t>(Lines(path) - 1), in->Acquisition().Ring()->Pushed());
  QCOMPARE(in->Acquisition().Ring()->Dropped(), 0ull);
  QCOMPARE(StateOf(f, adc), QStringLiteral("present"));
  QCOMPARE(StateOf(f, dac), QStringLiteral("busy: waveform"));
  f.Click(f.Page(kDacPid, "AnalogOutPage"), "WaveStop");
  QTRY_VERIFY_WITH_TIMEOUT(PanelFixture::State(SimIdOf(kDacPid))["analog_out"]["end_played"].get<bool>(), 10000);
  QCOMPARE(PanelFixture::State(SimIdOf(kDacPid))["analog_out"]["underruns"].get<std::uint64_t>(), 0ull);
  QCOMPARE(StateOf(f, dac), QStringLiteral("present"));
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
}

void PanelDevicesTest::RefreshWaitsForTheStreams() {
  PanelFixture f;
  auto* refresh = f.Child<QPushButton>(f.Window.get(), QStringLiteral("RefreshButton"));
  auto* bench = f.Child<QPushButton>(f.Window.get(), QStringLiteral("BenchButton"));
  AnalogInPage* in = StartAcquisition(f, QString());
  f.Page(kDioPid, "DigitalPage");
  QVERIFY(!refresh->isEnabled());
  QVERIFY(!bench->isEnabled());
  // Discovery beside a running stream is refused, and the status bar says what to stop.
  kavrix_sim_log_clear();
  QVERIFY(!f.Window->Refresh());
  QVERIFY2(f.Status().contains(QStringLiteral("stop the streams of device %1").arg(f.Slot(kAdcPid))),
           qPrintable(f.Status()));
  QVERIFY(in->Acquisition().Running());
  QVERIFY(AcquisitionOnDevice());
  f.Click(f.Page(kAdcPid, "AnalogInPage"), "AiStop");
  QVERIFY(refresh->isEnabled());
  QVERIFY(bench->isEnabled());
  QVERIFY(f.Window->Refresh());
}

void PanelDevicesTest::VanishedDeviceEndsOnlyItsOwnStreams() {
  PanelFixture f;
  const std::uint32_t adc = f.Slot(kAdcPid), dac = f.Slot(kDacPid);
  AnalogInPage* in = StartAcquisition(f, QString());
  QWidget* out = StartWaveform(f);
  QTRY_VERIFY_WITH_TIMEOUT(in->Acquisition().Ring()->Pushed() > 0, 10000);
  QCOMPARE(kavrix_sim_unplug(SimIdOf(kAdcPid)), 0);
  QTRY_VERIFY_WITH_TIMEOUT(f.Window->Devices().at(adc).gone, 5000);
  QVERIFY(!in->Acquisition().Running());
  QVERIFY(!in->isEnabled());
  QCOMPARE(StateOf(f, adc), QStringLiteral("gone"));
  // The D/A device's waveform plays on, its page usable.
  QCOMPARE(StateOf(f, dac), QStringLiteral("busy: waveform"));
  QVERIFY(out->isEnabled());
  const std::uint64_t played = PointsPlayed();
  QTRY_VERIFY_WITH_TIMEOUT(PointsPlayed() > played + 20000, 10000);
  QVERIFY(!f.Window->Devices().at(dac).gone);
}

void PanelDevicesTest::ClosingEndsEveryDevicesStreams() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("scans.csv"));
  PanelFixture f;
  const int before = Threads();
  AnalogInPage* in = StartAcquisition(f, path);
  StartWaveform(f);
  f.Page(kDioPid, "DigitalPage");
  QTRY_VERIFY_WITH_TIMEOUT(PointsPlayed() > 0, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(in->Acquisition().Ring()->Pushed() > 0, 10000);
  QVERIFY2(Threads() > before, qPrintable(QString::number(Threads())));
  QElapsedTimer timer;
  timer.start();
  QVERIFY(f.Window->close());
  QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
  // Every device's stream has ended, and every thread started for them with it.
  QVERIFY(!AcquisitionOnDevice());
  QVERIFY(PanelFixture::State(SimIdOf(kDacPid))["analog_out"]["end_received"].get<bool>());
  QTRY_COMPARE_WITH_TIMEOUT(Threads(), before, 2000);
  // The recording is whole: every scan the acquisition delivered is in the file.
  QCOMPARE(static_cast<std::uint64_t>(Lines(path) - 1), in->Acquisition().Ring()->Pushed());
}

void PanelDevicesTest::FailuresLeaveTheStatusBar() {
  PanelFixture f;
  QWidget* out = f.Page(kDacPid, "AnalogOutPage");
  f.Child<QSpinBox>(out, "DacChannels")->setValue(9);
  const QString failure = QStringLiteral("DACDirect failed: error 487");
  // A success of another device leaves the failure; the next success of its own device
  // clears it.
  f.Child<QSpinBox>(out, "DacCounts8")->setValue(7);
  QVERIFY2(f.Status().contains(failure), qPrintable(f.Status()));
  QWidget* dio = f.Page(kDioPid, "DigitalPage");
  f.Click(dio, "ReadButton");
  QVERIFY2(f.Status().contains(failure), qPrintable(f.Status()));
  out = f.Page(kDacPid, "AnalogOutPage");
  f.Child<QSpinBox>(out, "DacCounts0")->setValue(100);
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  // A failure left alone goes after its time.
  f.Window->SetFailureShownMs(300);
  f.Child<QSpinBox>(out, "DacCounts8")->setValue(8);
  QVERIFY2(f.Status().contains(failure), qPrintable(f.Status()));
  QTRY_VERIFY_WITH_TIMEOUT(f.Status().isEmpty(), 3000);
}

QTEST_MAIN(PanelDevicesTest)
#include "test_panel_devices.moc"
