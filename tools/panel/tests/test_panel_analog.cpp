// The analog pages against simulated devices: a sine on an input shows its amplitude in
// the statistics (continuous and ring acquisition), clipped inputs are marked, a
// recording holds every scan the plot got and never replaces a file, the settings stay
// as started during a run, many channels fit, the outputs show what they hold, a waveform
// plays on the devices that stream, and a device unplugged mid-stream or a window closed
// mid-stream ends cleanly and promptly.
#include <QComboBox>
#include <QDateTime>
#include <QProcess>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include "AnalogInPage.h"
#include "AnalogOutPage.h"
#include "LibraryRecorder.h"
#include "PanelFixture.h"
#include "WaveformStreamer.h"

using kavrix::panel::AnalogInPage;
using kavrix::panel::AnalogOutPage;
using kavrix::panel::PlotWidget;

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
enum { kMinimum, kMaximum, kMean, kClipped };

// Records inputs 0 and 1 for a few hundred scans with the file field saying `name`;
// returns what the page says it recorded to.
QString RecordOnce(PanelFixture& f, AnalogInPage* page, const QString& name) {
  f.Child<QCheckBox>(page, "AiRecord")->setChecked(true);
  f.Child<QLineEdit>(page, "AiFile")->setText(name);
  f.Child<QSpinBox>(page, "AiLast")->setValue(1);
  f.Child<QDoubleSpinBox>(page, "AiRate")->setValue(2000);
  f.Click(page, "AiStart");
  if (!QTest::qWaitFor([&] { return page->Acquisition().Ring()->Pushed() >= 200; }, 10000)) return QString();
  f.Click(page, "AiStop");
  const QString said = f.Child<QLabel>(page, "AiRecording")->text();
  const QString prefix = QStringLiteral("recorded %1 scans to ").arg(page->Acquisition().Ring()->Pushed());
  return said.startsWith(prefix) ? said.mid(prefix.size()) : QStringLiteral("<%1>").arg(said);
}

// Sets an environment variable for the life of the object.
struct ScopedEnv {
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (had_) qputenv(name_, old_);
    else qunsetenv(name_);
  }
  const char* name_;
  bool had_;
  QByteArray old_;
};

// Whether `child` is drawn whole inside its window (no ancestor cuts it).
bool Whole(QWidget* child) {
  const QRect rect = child->rect();
  return child->isVisible() && child->visibleRegion().boundingRect() == rect;
}

}  // namespace

class PanelAnalogTest : public QObject {
  Q_OBJECT
 private slots:
  void SineAmplitudeInStatistics_data();
  void SineAmplitudeInStatistics();
  void ClippedInputsAreMarked_data();
  void ClippedInputsAreMarked();
  void RecordingHoldsEveryScan();
  void Hdf5RecordingReadsBackInH5py_data();
  void Hdf5RecordingReadsBackInH5py();
  void RecordingNeverReplacesAFile();
  void RecordingGoesToTheDocumentsFolder();
  void SettingsStayAsStartedDuringARun();
  void ManyChannelsAreNotCutOff_data();
  void ManyChannelsAreNotCutOff();
  void DirectOutputsReachTheDevice();
  void OutputsShowWhatTheyHold();
  void WaveformOfferedOnlyWhereTheDeviceStreams_data();
  void WaveformOfferedOnlyWhereTheDeviceStreams();
  void WaveformPlaysOnTheDevice();
  void WaveformHoldsTheOutputsUntilStopped();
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

void PanelAnalogTest::ClippedInputsAreMarked_data() {
  QTest::addColumn<int>("mode");
  QTest::newRow("continuous") << 0;
  QTest::newRow("ring") << 1;
}

void PanelAnalogTest::ClippedInputsAreMarked() {
  QFETCH(int, mode);
  // Inputs 0 to 2 on -10 to 10 V: above, below and inside the range; inputs 3 and 4 on
  // 0 to 5 V: at the top of the range exactly and just inside it.
  Json bench = Json::parse(TestBench());
  bench["devices"][1]["analog_in"] = {{"0", {{"volts", 12.0}}}, {"1", {{"volts", -12.0}}}, {"2", {{"volts", 1.0}}},
                                      {"3", {{"volts", 5.0}}},  {"4", {{"volts", 4.99}}}};
  PanelFixture f(bench.dump());
  auto* page = static_cast<AnalogInPage*>(f.Page(kAdcPid, "AnalogInPage"));
  for (int c = 0; c < 5; ++c) f.Child<QComboBox>(page, QStringLiteral("AiRange%1").arg(c))->setCurrentIndex(c < 3 ? 1 : 2);
  f.Child<QSpinBox>(page, "AiLast")->setValue(4);
  f.Child<QDoubleSpinBox>(page, "AiRate")->setValue(1000);
  f.Child<QComboBox>(page, "AiMode")->setCurrentIndex(mode);
  f.Click(page, "AiStart");
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  QTRY_VERIFY_WITH_TIMEOUT(page->Plot()->Stats(4).samples >= 500 && Stat(page, 4, kMean) > 4, 10000);
  f.Click(page, "AiStop");
  const bool clipped[] = {true, true, false, true, false};
  auto* stats = f.Child<QTableWidget>(page, "AiStats");
  for (int c = 0; c < 5; ++c) {
    const auto samples = static_cast<double>(page->Plot()->Stats(c).samples);
    QCOMPARE(Stat(page, c, kClipped), clipped[c] ? samples : 0.0);
    QCOMPARE(page->Plot()->Clipped(c), clipped[c]);
    QCOMPARE(stats->item(c, kClipped)->background().color() == QColor(Qt::transparent), !clipped[c]);
  }
  // The clipped values are the range's last counts, not the volts on the input.
  QVERIFY(std::abs(Stat(page, 0, kMaximum) - (10 - 20.0 / 65536)) < 1e-4);
  QVERIFY(std::abs(Stat(page, 1, kMinimum) + 10) < 1e-4);
  QVERIFY(std::abs(Stat(page, 4, kMean) - 4.99) < 1e-3);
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

void PanelAnalogTest::Hdf5RecordingReadsBackInH5py_data() {
  QTest::addColumn<int>("mode");
  QTest::newRow("continuous") << 0;
  QTest::newRow("ring") << 1;
}

// The HDF5 format chosen: the file's name takes .h5, and h5py (Debian's python3-h5py) reads
// every scan the plot got in counts, each channel's volts rule, the rate, the device, and
// the time of scan k at t0 + k / rate within the run.
void PanelAnalogTest::Hdf5RecordingReadsBackInH5py() {
  QFETCH(int, mode);
  if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import h5py")}) != 0)
    QSKIP("h5py is not installed (Debian: python3-h5py)");
  if (!kavrix::panel::LibraryRecorder::Available()) QSKIP("the panel was built without the recording library");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  PanelFixture f;
  auto* page = static_cast<AnalogInPage*>(f.Page(kAdcPid, "AnalogInPage"));
  f.Child<QCheckBox>(page, "AiRecord")->setChecked(true);
  f.Child<QLineEdit>(page, "AiFile")->setText(dir.filePath(QStringLiteral("scans.csv")));
  auto* format = f.Child<QComboBox>(page, "AiFormat");
  format->setCurrentIndex(format->findData(QStringLiteral(".h5")));
  const QString path = dir.filePath(QStringLiteral("scans.h5"));
  QCOMPARE(f.Child<QLineEdit>(page, "AiFile")->text(), path);
  f.Child<QSpinBox>(page, "AiLast")->setValue(1);
  f.Child<QDoubleSpinBox>(page, "AiRate")->setValue(2000);
  f.Child<QComboBox>(page, "AiMode")->setCurrentIndex(mode);
  const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
  f.Click(page, "AiStart");
  QTRY_VERIFY_WITH_TIMEOUT(page->Acquisition().Ring()->Pushed() >= 1000, 10000);
  f.Click(page, "AiStop");
  const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
  const std::uint64_t scans = page->Acquisition().Ring()->Pushed() + page->Acquisition().Ring()->Dropped();
  QCOMPARE(f.Child<QLabel>(page, "AiRecording")->text(),
           QStringLiteral("recorded %1 scans to %2").arg(page->Acquisition().Ring()->Pushed()).arg(path));
  QProcess h5py;
  h5py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QStringLiteral(R"(import h5py, sys
g = h5py.File(sys.argv[1], 'r')['recording']
c, a = g['counts'], g.attrs
v = c[:] * a['volts_per_count'] + a['volts_offset']
print(c.shape[0], c.shape[1], c.dtype, a['scan_rate_hz'], hex(a['product_id']), a['serial_number'],
      '%.3f' % v[:, 1].min(), '%.3f' % v[:, 1].max(), len(g['gaps']), '%.6f' % a['start_time_unix_s'],
      '%.6f' % (a['start_time_unix_s'] + (c.shape[0] - 1) / a['scan_rate_hz']), a['start_time_uncertainty_s']))"),
              path});
  QVERIFY(h5py.waitForFinished(30000));
  const QString out = QString::fromLatin1(h5py.readAllStandardOutput()).trimmed();
  QVERIFY2(h5py.exitCode() == 0, qPrintable(out + QString::fromLatin1(h5py.readAllStandardError())));
  const QStringList v = out.split(QLatin1Char(' '));
  QCOMPARE(v.size(), 12);
  QCOMPARE(v[0].toULongLong(), static_cast<qulonglong>(scans));  // every scan, dropped ones as a gap
  QCOMPARE(v.mid(1, 5), QStringList({QStringLiteral("2"), QStringLiteral("uint16"), QStringLiteral("2000.0"),
                                     QStringLiteral("0x8140"), QString::number(0xAD0)}));  // the fixture bench's serial
  // Input 1 carries no signal: 0.30 V in every scan.
  QCOMPARE(v[6], QStringLiteral("0.300"));
  QCOMPARE(v[7], QStringLiteral("0.300"));
  QCOMPARE(v[8], QStringLiteral("0"));
  // Scan 0 came after the start was clicked; the last scan (t0 + k / rate) before Stop.
  const double uncertainty = v[11].toDouble();
  QVERIFY2(v[9].toDouble() > before - uncertainty, qPrintable(out));
  QVERIFY2(v[10].toDouble() < after + uncertainty, qPrintable(out));
}

void PanelAnalogTest::RecordingNeverReplacesAFile() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("run.csv"));
  QVERIFY(MakeFile(path, "the user's own data\n"));
  PanelFixture f;
  auto* page = static_cast<AnalogInPage*>(f.Page(kAdcPid, "AnalogInPage"));
  // The name asked for exists: the recording takes the next free name.
  const QString first = RecordOnce(f, page, path);
  QCOMPARE(first, dir.filePath(QStringLiteral("run-2.csv")));
  QCOMPARE(FileBytes(path), QByteArray("the user's own data\n"));
  const QByteArray recorded = FileBytes(first);
  QVERIFY(recorded.startsWith("scan,seconds,ch0_volts,ch1_volts\n0,"));
  // The same again: a third file; both earlier ones as they were.
  const QString second = RecordOnce(f, page, path);
  QCOMPARE(second, dir.filePath(QStringLiteral("run-3.csv")));
  QCOMPARE(FileBytes(path), QByteArray("the user's own data\n"));
  QCOMPARE(FileBytes(first), recorded);
  QVERIFY(FileBytes(second).count('\n') > 200);
  QCOMPARE(f.Child<QLineEdit>(page, "AiFile")->text(), path);
}

void PanelAnalogTest::RecordingGoesToTheDocumentsFolder() {
  QTemporaryDir home;
  QVERIFY(home.isValid());
  const ScopedEnv homeEnv("HOME", QFile::encodeName(home.path()));
  const ScopedEnv configEnv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
  const QString documents = home.filePath(QStringLiteral("Documents"));
  QCOMPARE(AnalogInPage::RecordingFolder(), documents);
  PanelFixture f;
  auto* page = static_cast<AnalogInPage*>(f.Page(kAdcPid, "AnalogInPage"));
  const QString offered = f.Child<QLineEdit>(page, "AiFile")->text();
  QCOMPARE(offered, QDir(documents).filePath(QStringLiteral("kavrix-scans.csv")));
  // A fresh account has no documents folder yet: the first recording makes it.
  QVERIFY(!QDir(documents).exists());
  QCOMPARE(RecordOnce(f, page, offered), offered);
  QVERIFY(QFile::exists(offered));
  // A name without a folder goes there too, not to the working directory.
  const QString bare = QStringLiteral("kavrix-bare-name-test.csv");
  QCOMPARE(RecordOnce(f, page, bare), QDir(documents).filePath(bare));
  QVERIFY(!QFile::exists(QDir::current().filePath(bare)));
}

void PanelAnalogTest::SettingsStayAsStartedDuringARun() {
  PanelFixture f;  // 2 V, 50 Hz on input 0
  AnalogInPage* page = StartSine(f, 2000, 0);
  QVERIFY(page->Acquisition().Running());
  const char* settings[] = {"AiRange0", "AiRange15", "AiFirst", "AiLast", "AiRate",
                            "AiMode",   "AiRecord",  "AiFile",  "AiFileButton"};
  for (const char* name : settings) QVERIFY2(!f.Child(page, QString::fromLatin1(name))->isEnabled(), name);
  QVERIFY(f.Child(page, QStringLiteral("AiLockedNote"))->isVisible());
  // A try to change the range does nothing: the volts stay those of -10 to 10 V.
  auto* range = f.Child<QComboBox>(page, QStringLiteral("AiRange0"));
  QTest::keyClick(range, Qt::Key_Down);
  QCOMPARE(range->currentIndex(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(page->Plot()->Stats(0).samples >= 2000, 10000);
  QVERIFY2(std::abs(Stat(page, 0, kMaximum) - 2.0) < 0.02, qPrintable(QString::number(Stat(page, 0, kMaximum))));
  f.Click(page, "AiStop");
  for (const char* name : settings) QVERIFY2(f.Child(page, QString::fromLatin1(name))->isEnabled(), name);
  QVERIFY(!f.Child(page, QStringLiteral("AiLockedNote"))->isVisible());
  QTest::keyClick(range, Qt::Key_Down);
  QCOMPARE(range->currentIndex(), 2);
}

void PanelAnalogTest::ManyChannelsAreNotCutOff_data() {
  QTest::addColumn<int>("channels");
  QTest::newRow("8 channels") << 8;
  QTest::newRow("16 channels") << 16;
}

void PanelAnalogTest::ManyChannelsAreNotCutOff() {
  QFETCH(int, channels);
  // Every input above its range, so that every legend entry is marked; names as long as
  // the default bench's, and a recording, so that the device list is at its widest.
  Json bench = Json::parse(TestBench());
  for (int c = 0; c < 16; ++c) bench["devices"][1]["analog_in"][std::to_string(c)] = {{"volts", 12.0}};
  for (auto& device : bench["devices"]) device["name"] = device["name"].get<std::string>() + " device simulated";
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  PanelFixture f(bench.dump());
  const QSize size = f.Window->size();
  auto* page = static_cast<AnalogInPage*>(f.Page(kAdcPid, "AnalogInPage"));
  f.Child<QCheckBox>(page, "AiRecord")->setChecked(true);
  f.Child<QLineEdit>(page, "AiFile")->setText(dir.filePath(QStringLiteral("many.csv")));
  f.Child<QSpinBox>(page, "AiLast")->setValue(channels - 1);
  f.Child<QDoubleSpinBox>(page, "AiRate")->setValue(1000);
  f.Click(page, "AiStart");
  QTRY_VERIFY_WITH_TIMEOUT(page->Plot()->Stats(channels - 1).clipped >= 200, 10000);
  QTest::qWait(2 * AnalogInPage::kFrameMs);
  // The window kept its size: what follows fits in it.
  QCOMPARE(f.Window->size(), size);

  // Statistics: a whole row for every channel, every column in sight.
  auto* stats = f.Child<QTableWidget>(page, "AiStats");
  QCOMPARE(stats->rowCount(), channels);
  QVERIFY(Whole(stats));
  const QRect viewport = stats->viewport()->rect();
  for (int r = 0; r < channels; ++r) {
    const QRect row(0, stats->rowViewportPosition(r), viewport.width(), stats->rowHeight(r));
    QVERIFY2(viewport.contains(row), qPrintable(QStringLiteral("row %1 at %2, viewport %3 high")
                                                    .arg(r).arg(row.top()).arg(viewport.height())));
  }
  QVERIFY(stats->horizontalHeader()->length() <= viewport.width());
  for (int c = 0; c < stats->columnCount(); ++c) {
    const QString title = stats->horizontalHeaderItem(c)->text();
    QVERIFY2(stats->horizontalHeader()->fontMetrics().horizontalAdvance(title) < stats->columnWidth(c), qPrintable(title));
    for (int r = 0; r < channels; ++r)
      QVERIFY(stats->fontMetrics().horizontalAdvance(stats->item(r, c)->text()) < stats->columnWidth(c));
  }

  // Legend: an entry per channel, each whole, inside the plot, below the traces, apart.
  PlotWidget* plot = page->Plot();
  QVERIFY(Whole(plot));
  const std::vector<QRect> legend = plot->LegendRects();
  QCOMPARE(static_cast<int>(legend.size()), channels);
  for (int c = 0; c < channels; ++c) {
    QVERIFY2(plot->rect().contains(legend[c]), qPrintable(QStringLiteral("entry %1").arg(c)));
    QVERIFY(legend[c].top() > plot->PlotArea().bottom());
    QVERIFY(legend[c].width() >= plot->fontMetrics().horizontalAdvance(QStringLiteral("ch %1").arg(c)));
    QVERIFY(plot->Clipped(c));
    for (int d = 0; d < c; ++d) QVERIFY2(!legend[c].intersects(legend[d]), qPrintable(QStringLiteral("%1 and %2").arg(c).arg(d)));
  }
  QVERIFY(plot->PlotArea().height() >= 60);

  // The device list beside the page: every column whole.
  auto* table = f.Window->findChild<QTableWidget*>(QStringLiteral("DeviceTable"));
  QVERIFY(Whole(table));
  QVERIFY(table->horizontalHeader()->length() <= table->viewport()->width());
  for (int r = 0; r < table->rowCount(); ++r)
    for (int c = 0; c < table->columnCount(); ++c) {
      const QTableWidgetItem* item = table->item(r, c);
      QVERIFY2(QFontMetrics(item->font()).horizontalAdvance(item->text()) < table->columnWidth(c), qPrintable(item->text()));
    }
  f.Click(page, "AiStop");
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

void PanelAnalogTest::OutputsShowWhatTheyHold() {
  PanelFixture f;
  QWidget* page = f.Page(kDacPid, "AnalogOutPage");
  const int dac = SimIdOf(kDacPid);
  const auto held = [&](int c) { return f.Child<QLabel>(page, QStringLiteral("DacHeld%1").arg(c))->text(); };
  QCOMPARE(held(0), QStringLiteral("holds: not known"));
  QCOMPARE(held(1), QStringLiteral("holds: not known"));
  f.Child<QSpinBox>(page, "DacCounts1")->setValue(1234);
  QCOMPARE(held(1), QStringLiteral("holds: 1234"));
  QCOMPARE(held(0), QStringLiteral("holds: not known"));
  // A write the device refuses leaves what the output holds.
  kavrix_sim_fail(dac, R"({"transfers": 1, "error": 31})");
  f.Child<QSpinBox>(page, "DacCounts1")->setValue(999);
  QVERIFY2(f.Status().contains(QStringLiteral("DACDirect failed: error 31")), qPrintable(f.Status()));
  QCOMPARE(held(1), QStringLiteral("holds: 1234"));
  QCOMPARE(PanelFixture::State(dac)["analog_out"]["channels"][1].get<int>(), 1234);
  // A row shown again starts from what its output holds, and writes nothing.
  kavrix_sim_log_clear();
  f.Child<QSpinBox>(page, "DacChannels")->setValue(1);
  f.Child<QSpinBox>(page, "DacChannels")->setValue(2);
  QCOMPARE(held(1), QStringLiteral("holds: 1234"));
  QCOMPARE(f.Child<QSpinBox>(page, "DacCounts1")->value(), 1234);
  QCOMPARE(f.Child<QSlider>(page, "DacSlider1")->value(), 1234);
  QVERIFY2(LogText().isEmpty(), qPrintable(LogText()));
  // Another device shown meanwhile: the same page, the same values.
  f.Page(kDioPid, "DigitalPage");
  QCOMPARE(f.Page(kDacPid, "AnalogOutPage"), page);
  QCOMPARE(held(1), QStringLiteral("holds: 1234"));
}

void PanelAnalogTest::WaveformOfferedOnlyWhereTheDeviceStreams_data() {
  QTest::addColumn<std::uint32_t>("pid");
  QTest::addColumn<bool>("offered");
  QTest::newRow("streams through the library's worker") << 0x4002u << true;
  QTest::newRow("outputs without a stream") << 0x4003u << false;
  QTest::newRow("A/D board with outputs") << 0x8140u << false;
  QTest::newRow("streams at the tick rate") << 0x8070u << true;
  QTest::newRow("streams on the digital stream") << 0x800Cu << true;
}

void PanelAnalogTest::WaveformOfferedOnlyWhereTheDeviceStreams() {
  QFETCH(std::uint32_t, pid);
  QFETCH(bool, offered);
  Json bench = {{"devices", Json::array()}};
  bench["devices"].push_back({{"id", "dev"}, {"pid", QStringLiteral("0x%1").arg(pid, 4, 16, QLatin1Char('0')).toStdString()},
                              {"driver", "winusb"}, {"serial", "0x1"}, {"name", "outputs"}, {"speed", "high"},
                              {"firmware20", true}});
  PanelFixture f(bench.dump());
  auto* page = static_cast<AnalogOutPage*>(f.Page(pid, "AnalogOutPage"));
  QCOMPARE(page->OffersWaveform(), offered);
  QCOMPARE(page->findChild<QWidget*>(QStringLiteral("WaveStart")) != nullptr, offered);
  // Its outputs are there either way.
  f.Child<QSpinBox>(page, "DacCounts0")->setValue(100);
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  QCOMPARE(f.Child<QLabel>(page, QStringLiteral("DacHeld0"))->text(), QStringLiteral("holds: 100"));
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

void PanelAnalogTest::WaveformHoldsTheOutputsUntilStopped() {
  PanelFixture f;
  QWidget* page = f.Page(kDacPid, "AnalogOutPage");
  const auto held = [&](int c) { return f.Child<QLabel>(page, QStringLiteral("DacHeld%1").arg(c))->text(); };
  f.Child<QSpinBox>(page, "DacCounts1")->setValue(500);
  f.Child<QDoubleSpinBox>(page, "WaveRate")->setValue(20000);
  f.Click(page, "WaveStart");
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  // The device refuses direct writes while its stream is open: they wait, and so do the
  // wave's settings, which apply at its start.
  for (const char* name : {"DacCounts0", "DacSlider1", "DacChannels", "WaveShape", "WaveHz", "WaveRate"})
    QVERIFY2(!f.Child(page, QString::fromLatin1(name))->isEnabled(), name);
  QVERIFY(f.Child<QLabel>(page, "DacNote")->text().contains(QStringLiteral("waveform is playing")));
  QCOMPARE(held(0), QStringLiteral("holds: last waveform point"));
  QCOMPARE(held(1), QStringLiteral("holds: 500"));
  QTRY_VERIFY_WITH_TIMEOUT(PanelFixture::State(SimIdOf(kDacPid))["analog_out"]["points"].get<std::uint64_t>() > 0, 10000);
  f.Click(page, "WaveStop");
  for (const char* name : {"DacCounts0", "DacSlider1", "DacChannels", "WaveShape", "WaveHz", "WaveRate"})
    QVERIFY2(f.Child(page, QString::fromLatin1(name))->isEnabled(), name);
  QCOMPARE(held(0), QStringLiteral("holds: last waveform point"));
  f.Child<QSpinBox>(page, "DacCounts0")->setValue(42);
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  QCOMPARE(held(0), QStringLiteral("holds: 42"));
  QCOMPARE(PanelFixture::State(SimIdOf(kDacPid))["analog_out"]["channels"][0].get<int>(), 42);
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
