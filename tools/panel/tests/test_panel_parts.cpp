// The panel's parts on their own: the scan hand-over, the plot's decimation and
// statistics, and the device list over benches.
#include <QImage>
#include <QPushButton>
#include <QTableWidget>

#include "PanelFixture.h"
#include "PlotWidget.h"
#include "SampleRing.h"

using kavrix::panel::PlotWidget;
using kavrix::panel::SampleRing;

class PanelPartsTest : public QObject {
  Q_OBJECT
 private slots:
  void RingKeepsScansInOrderAndCountsDrops();
  void PlotKeepsTheNewestWindow();
  void PlotDecimationKeepsASpike();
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
  plot.SetChannels({QStringLiteral("a"), QStringLiteral("b")}, 4);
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
  plot.SetChannels({QStringLiteral("a")}, n);
  plot.SetYRange(-1, 1);
  std::vector<float> values(n, 0.0f);
  values[n / 2 + 7] = 1.0f;  // inside a column, not at its first sample
  plot.Append(values.data(), n);
  const QImage image = plot.grab().toImage();
  // Plot area rows 8 .. 180: the top row of the area has the trace's colour somewhere.
  bool top = false;
  for (int x = 49; x < image.width() - 9; ++x)
    if (image.pixelColor(x, 9).blue() > 150 && image.pixelColor(x, 9).red() < 100) top = true;
  QVERIFY(top);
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
