// The panel's parts on their own: the scan hand-over, the plot's decimation, statistics
// and time axis, the recorder's file names, and the device list over benches.
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include "CsvRecorder.h"
#include "LibraryRecorder.h"
#include "PanelFixture.h"
#include "PlotWidget.h"
#include "SampleRing.h"

using kavrix::panel::CsvRecorder;
using kavrix::panel::LibraryRecorder;
using kavrix::panel::PlotWidget;
using kavrix::panel::SampleRing;

namespace {
// Where the trace's colour (the first channel's blue) is in one row of the plot.
std::vector<int> TraceColumns(const QImage& image, int y) {
  std::vector<int> xs;
  for (int x = 0; x < image.width(); ++x)
    if (image.pixelColor(x, y).blue() > 150 && image.pixelColor(x, y).red() < 100) xs.push_back(x);
  return xs;
}
}  // namespace

class PanelPartsTest : public QObject {
  Q_OBJECT
 private slots:
  void RingKeepsScansInOrderAndCountsDrops();
  void PlotKeepsTheNewestWindow();
  void PlotDecimationKeepsASpike();
  void PlotTimeAxisInSeconds_data();
  void PlotTimeAxisInSeconds();
  void PlotFillsFromTheLeft();
  void PlotCountsClippedSamples();
  void RecorderNeverReplacesAFile();
  void LibraryRecordersStartedTogetherTakeTwoNames();
  void DeviceListShowsTheBench();
  void RefusedBenchIsSaid();
  void RefreshMarksUnpluggedDevicesGone();
};

void PanelPartsTest::RingKeepsScansInOrderAndCountsDrops() {
  SampleRing ring(2, 4);
  const float a[] = {0, 1, 2, 3, 4, 5};
  ring.Push(a, 3);
  std::vector<float> out;
  QCOMPARE(ring.Drain(out), std::size_t(3));
  // Wrapping round the end, and a push that does not fit: whole scans are refused.
  const float b[] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ring.Push(b, 5);
  QCOMPARE(ring.Dropped(), 1ull);
  QCOMPARE(ring.Pushed(), 7ull);
  QCOMPARE(ring.Drain(out), std::size_t(4));
  const std::vector<float> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  QCOMPARE(out, expected);
  QCOMPARE(ring.Drain(out), std::size_t(0));
}

void PanelPartsTest::PlotKeepsTheNewestWindow() {
  PlotWidget plot;
  plot.SetChannels({QStringLiteral("a"), QStringLiteral("b")}, 4, 1000);
  std::vector<float> scans;
  for (int k = 0; k < 10; ++k) scans.insert(scans.end(), {float(k), float(-k)});
  plot.Append(scans.data(), 3);       // 0 1 2
  plot.Append(scans.data() + 6, 7);   // 3 .. 9: only 6 .. 9 stay
  const auto a = plot.Stats(0), b = plot.Stats(1);
  QCOMPARE(a.samples, std::size_t(4));
  QCOMPARE(a.min, 6.0);
  QCOMPARE(a.max, 9.0);
  QCOMPARE(a.mean, 7.5);
  QCOMPARE(b.min, -9.0);
  QCOMPARE(b.max, -6.0);
}

void PanelPartsTest::PlotDecimationKeepsASpike() {
  // A million samples on a few hundred columns: the one sample at full scale still
  // reaches the top of its column.
  PlotWidget plot;
  plot.resize(400, 200);
  const std::size_t n = 1000000;
  plot.SetChannels({QStringLiteral("a")}, n, static_cast<double>(n));
  plot.SetYRange(-1, 1);
  std::vector<float> values(n, 0.0f);
  values[n / 2 + 7] = 1.0f;  // inside a column, not at its first sample
  plot.Append(values.data(), n);
  const QImage image = plot.grab().toImage();
  // The top row of the plot area has the trace's colour somewhere.
  QVERIFY(!TraceColumns(image, plot.PlotArea().top() + 1).empty());
}

void PanelPartsTest::PlotTimeAxisInSeconds_data() {
  QTest::addColumn<double>("rate");
  QTest::addColumn<int>("history");
  QTest::addColumn<int>("appended");
  QTest::addColumn<double>("left");   // seconds at the left edge
  QTest::addColumn<double>("right");  // and at the right edge
  QTest::newRow("filling the first second") << 1000.0 << 1000 << 300 << 0.0 << 1.0;
  QTest::newRow("scrolled to 2.5 s") << 1000.0 << 1000 << 2500 << 1.5 << 2.5;
  QTest::newRow("slow: 4 s window at 50/s") << 50.0 << 200 << 1000 << 16.0 << 20.0;
  QTest::newRow("fast: 2 million a second") << 2e6 << 2000000 << 5000000 << 1.5 << 2.5;
}

void PanelPartsTest::PlotTimeAxisInSeconds() {
  QFETCH(double, rate);
  QFETCH(int, history);
  QFETCH(int, appended);
  QFETCH(double, left);
  QFETCH(double, right);
  PlotWidget plot;
  plot.resize(600, 300);
  plot.SetChannels({QStringLiteral("a")}, static_cast<std::size_t>(history), rate);
  const std::vector<float> values(static_cast<std::size_t>(appended), 0.0f);
  plot.Append(values.data(), values.size());
  QCOMPARE(PlotWidget::TimeAxisTitle(), QStringLiteral("time (s)"));
  const QRect area = plot.PlotArea();
  const auto ticks = plot.TimeTicks();
  QVERIFY2(ticks.size() >= 4 && ticks.size() <= 12, qPrintable(QString::number(ticks.size())));
  const double step = ticks[1].seconds - ticks[0].seconds;
  QVERIFY(step > 0);
  QVERIFY2(ticks.front().seconds - left < step + 1e-9, qPrintable(QString::number(ticks.front().seconds)));
  QVERIFY2(right - ticks.back().seconds < step + 1e-9, qPrintable(QString::number(ticks.back().seconds)));
  for (std::size_t k = 0; k < ticks.size(); ++k) {
    const auto& tick = ticks[k];
    QVERIFY2(tick.seconds >= left - 1e-9 && tick.seconds <= right + 1e-9, qPrintable(tick.label));
    // Evenly spaced, labelled with their own value, placed where that time is drawn.
    QVERIFY(std::abs(tick.seconds - (ticks.front().seconds + static_cast<double>(k) * step)) < 1e-9);
    QVERIFY2(std::abs(tick.label.toDouble() - tick.seconds) < 1e-9, qPrintable(tick.label));
    const double x = area.left() + (tick.seconds - left) / (right - left) * area.width();
    QVERIFY2(std::abs(tick.x - x) < 0.5, qPrintable(QStringLiteral("%1 at %2, not %3").arg(tick.label).arg(tick.x).arg(x)));
  }
}

void PanelPartsTest::PlotFillsFromTheLeft() {
  // 300 of 1000 scans at full scale: the trace runs along the top of the first 30 % of
  // the area, where the axis says 0 to 0.3 s, and not beyond.
  PlotWidget plot;
  plot.resize(600, 300);
  plot.SetChannels({QStringLiteral("a")}, 1000, 1000);
  plot.SetYRange(-1, 1);
  const std::vector<float> values(300, 1.0f);
  plot.Append(values.data(), values.size());
  const QRect area = plot.PlotArea();
  const std::vector<int> xs = TraceColumns(plot.grab().toImage(), area.top());
  QVERIFY(!xs.empty());
  QVERIFY2(xs.front() <= area.left() + 2, qPrintable(QString::number(xs.front())));
  const double end = area.left() + 0.3 * area.width();
  QVERIFY2(std::abs(xs.back() - end) <= 2, qPrintable(QStringLiteral("%1, not %2").arg(xs.back()).arg(end)));
}

void PanelPartsTest::PlotCountsClippedSamples() {
  // Channel a's range ends at -1 and +1 V; b has no levels and never counts clipped.
  PlotWidget plot;
  plot.SetChannels({QStringLiteral("a"), QStringLiteral("b")}, 8, 1000);
  plot.SetClipLevels({{-1.0f, 1.0f}});
  const float scans[] = {-1.0f, 5, -0.9999f, 5, 0, 5, 0.9999f, 5, 1.0f, 5, 1.5f, 5};
  plot.Append(scans, 6);
  QCOMPARE(plot.Stats(0).clipped, std::size_t(3));  // at -1, at 1 and beyond it
  QCOMPARE(plot.Stats(1).clipped, std::size_t(0));
  // The legend frames a clipped channel's entry in red, and only that one.
  plot.resize(400, 200);
  const auto framed = [&](int channel) {
    const QImage image = plot.grab().toImage();
    const QRect entry = plot.LegendRects()[channel];
    for (int x = entry.left(); x <= entry.right(); ++x) {
      const QColor colour = image.pixelColor(x, entry.top() + 1);
      if (colour.red() > 0xb0 && colour.green() < 20 && colour.blue() < 20) return true;
    }
    return false;
  };
  QVERIFY(!plot.Clipped(0));
  QVERIFY(!framed(0));
  plot.SetClipped(0, true);
  QVERIFY(plot.Clipped(0));
  QVERIFY(framed(0));
  QVERIFY(!plot.Clipped(1));
  QVERIFY(!framed(1));
  // The clipped samples leave the window: nothing is clipped any more.
  const float calm[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  plot.Append(calm, 8);
  QCOMPARE(plot.Stats(0).clipped, std::size_t(0));
}

void PanelPartsTest::RecorderNeverReplacesAFile() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString wanted = dir.filePath(QStringLiteral("run.csv"));
  QVERIFY(MakeFile(wanted, "a file of the user's\n"));
  const float scan[] = {1.5f};
  std::vector<QString> made;
  for (int k = 0; k < 3; ++k) {
    CsvRecorder csv;
    QVERIFY(csv.Create(wanted.toStdString(), {"ch0_volts"}, 10));
    made.push_back(QString::fromStdString(csv.Path()));
    QVERIFY(csv.Write(scan, 1));
    QVERIFY(csv.Close());
  }
  QCOMPARE(made, std::vector<QString>({dir.filePath(QStringLiteral("run-2.csv")), dir.filePath(QStringLiteral("run-3.csv")),
                                       dir.filePath(QStringLiteral("run-4.csv"))}));
  QCOMPARE(FileBytes(wanted), QByteArray("a file of the user's\n"));
  for (const QString& path : made) QCOMPARE(FileBytes(path), QByteArray("scan,seconds,ch0_volts\n0,0.000000,1.500000\n"));
  // A folder that is not there: refused, with the system's reason.
  CsvRecorder csv;
  QVERIFY(!csv.Create(dir.filePath(QStringLiteral("no/such/folder.csv")).toStdString(), {"ch0_volts"}, 10));
  QCOMPARE(errno, ENOENT);
  QVERIFY(!csv.IsOpen());
}

// Two recordings started before either got its first scans (the file is written with
// them): each holds its own name from the start, so the second cannot replace the first.
// One closed before any scan leaves no file.
void PanelPartsTest::LibraryRecordersStartedTogetherTakeTwoNames() {
  if (!LibraryRecorder::Available()) QSKIP("the panel was built without the recording library");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const std::string wanted = dir.filePath(QStringLiteral("run.h5")).toStdString();
  LibraryRecorder::Setup setup;
  setup.channels = {0};
  setup.ranges = {0};
  setup.hz = 10;
  LibraryRecorder first, second, unused;
  QVERIFY2(first.Create(wanted, setup), first.Error().c_str());
  QVERIFY2(second.Create(wanted, setup), second.Error().c_str());
  QCOMPARE(QString::fromStdString(first.Path()), dir.filePath(QStringLiteral("run.h5")));
  QCOMPARE(QString::fromStdString(second.Path()), dir.filePath(QStringLiteral("run-2.h5")));
  QVERIFY(unused.Create(wanted, setup));
  QCOMPARE(QString::fromStdString(unused.Path()), dir.filePath(QStringLiteral("run-3.h5")));
  const float scans[] = {1.5f, 2.5f};
  QVERIFY2(first.Write(0, scans, 2), first.Error().c_str());
  QVERIFY2(second.Write(0, scans, 1), second.Error().c_str());
  QVERIFY(first.Close());
  QVERIFY(second.Close());
  QVERIFY(unused.Close());
  QVERIFY(QFile(dir.filePath(QStringLiteral("run.h5"))).size() > 0);
  QVERIFY(QFile(dir.filePath(QStringLiteral("run-2.h5"))).size() > 0);
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("run-3.h5"))));
  // A folder that is not there: refused with the system's reason, nothing open.
  LibraryRecorder nowhere;
  QVERIFY(!nowhere.Create(dir.filePath(QStringLiteral("no/such/run.h5")).toStdString(), setup));
  QVERIFY2(QString::fromStdString(nowhere.Error()).contains(QStringLiteral("No such file")), nowhere.Error().c_str());
  QVERIFY(!nowhere.IsOpen());
}

void PanelPartsTest::DeviceListShowsTheBench() {
  PanelFixture f;
  auto* table = f.Window->findChild<QTableWidget*>(QStringLiteral("DeviceTable"));
  QCOMPARE(table->rowCount(), 3);
  QStringList rows;
  for (int r = 0; r < 3; ++r) {
    QStringList cells;
    for (int c = 1; c < 5; ++c) cells << table->item(r, c)->text();
    rows << cells.join(QLatin1Char('|'));
  }
  rows.sort();
  QCOMPARE(rows, QStringList({QStringLiteral("0x4002|DAC test|0x0000000000000DA0|present"),
                              QStringLiteral("0x8001|DIO test|0x0000000000000D10|present"),
                              QStringLiteral("0x8140|ADC test|0x0000000000000AD0|present")}));
  // The pages follow the device's capabilities.
  const auto pages = [&](std::uint32_t pid) {
    f.Window->SelectDevice(f.Slot(pid));
    QStringList names;
    for (int i = 0; i < f.Window->Tabs()->count(); ++i) names << f.Window->Tabs()->widget(i)->objectName();
    return names;
  };
  QCOMPARE(pages(kDioPid), QStringList({QStringLiteral("DigitalPage"), QStringLiteral("CounterPage"),
                                        QStringLiteral("WatchdogPage")}));
  QCOMPARE(pages(kAdcPid), QStringList({QStringLiteral("DigitalPage"), QStringLiteral("CounterPage"),
                                        QStringLiteral("AnalogInPage"), QStringLiteral("AnalogOutPage"),
                                        QStringLiteral("WatchdogPage")}));
  QCOMPARE(pages(kDacPid), QStringList({QStringLiteral("AnalogOutPage"), QStringLiteral("WatchdogPage")}));
}

void PanelPartsTest::RefusedBenchIsSaid() {
  PanelFixture f;
  QVERIFY(!f.Window->LoadBench(R"({"devices": [{"pid": "0x8001", "colour": "red"}]})", QStringLiteral("bad")));
  QVERIFY2(f.Status().contains(QStringLiteral("colour")), qPrintable(f.Status()));
}

void PanelPartsTest::RefreshMarksUnpluggedDevicesGone() {
  PanelFixture f;
  const std::uint32_t dio = f.Slot(kDioPid), dac = f.Slot(kDacPid);
  QCOMPARE(kavrix_sim_unplug(SimIdOf(kDioPid)), 0);
  PanelFixture::Click(f.Window.get(), "RefreshButton");
  QVERIFY(f.Window->Devices().at(dio).gone);
  QVERIFY(!f.Window->Devices().at(dac).gone);
  // A device plugged later appears on the next refresh.
  const int id = kavrix_sim_plug(R"({"id": "dio1", "pid": "0x8001", "driver": "winusb", "serial": "0x77",
                                     "name": "DIO late", "speed": "high", "firmware20": true})");
  QVERIFY(id >= 0);
  PanelFixture::Click(f.Window.get(), "RefreshButton");
  bool found = false;
  for (const auto& [index, row] : f.Window->Devices())
    if (row.serial == 0x77 && !row.gone) found = true;
  QVERIFY(found);
}

QTEST_MAIN(PanelPartsTest)
#include "test_panel_parts.moc"
