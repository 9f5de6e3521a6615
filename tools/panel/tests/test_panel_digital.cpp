// The digital and counter pages against simulated devices: what a switch writes reaches
// the port, what the port's inputs hold lights the lamps, and the counter page shows the
// frequency the library programmed.
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>

#include "PanelFixture.h"
#include "kavrix/kavrix.h"

class PanelDigitalTest : public QObject {
  Q_OBJECT
 private slots:
  void SwitchReachesThePort();
  void InputLevelsLightTheLamps();
  void CounterShowsTheRateProgrammed();
  void FailureShowsCodeAndName();
  void WatchdogConfigurePetAndStatus();
};

void PanelDigitalTest::SwitchReachesThePort() {
  PanelFixture f;
  QWidget* page = f.Page(kDioPid, "DigitalPage");
  // Byte 1 to output, then line 9 (bit 1 of byte 1) on.
  f.Child<QCheckBox>(page, "ByteOut1")->setChecked(true);
  f.Click(page, "ConfigureButton");
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  auto* line9 = f.Child<QCheckBox>(page, "Switch9");
  QVERIFY(line9->isVisible());
  QVERIFY(!f.Child<QLabel>(page, "Lamp9")->isVisible());
  QTest::mouseClick(line9, Qt::LeftButton, {}, QPoint(4, line9->height() / 2));
  QVERIFY(line9->isChecked());
  Json dio = PanelFixture::State(SimIdOf(kDioPid))["dio"];
  QCOMPARE(QString::fromStdString(dio["output_mask"].get<std::string>()), QStringLiteral("02"));
  QCOMPARE(QString::fromStdString(dio["port"].get<std::string>()).mid(2, 2), QStringLiteral("02"));
  // And off again: only that line changes.
  QTest::mouseClick(line9, Qt::LeftButton, {}, QPoint(4, line9->height() / 2));
  dio = PanelFixture::State(SimIdOf(kDioPid))["dio"];
  QCOMPARE(QString::fromStdString(dio["port"].get<std::string>()).mid(2, 2), QStringLiteral("00"));
}

void PanelDigitalTest::InputLevelsLightTheLamps() {
  PanelFixture f;  // inputs A5 on byte 0: lines 0, 2, 5 and 7 high
  QWidget* page = f.Page(kDioPid, "DigitalPage");
  const auto lit = [&](int line) { return f.Child<QLabel>(page, QStringLiteral("Lamp%1").arg(line))->property("lit").toBool(); };
  QVERIFY(!lit(0));
  f.Child<QDoubleSpinBox>(page, "ReadRate")->setValue(50);
  f.Child<QCheckBox>(page, "LiveRead")->setChecked(true);
  QTRY_VERIFY_WITH_TIMEOUT(lit(0), 3000);
  for (int line = 0; line < 8; ++line) QCOMPARE(lit(line), bool((0xA5 >> line) & 1));
  QVERIFY(!lit(8));
  // The live reads keep going: more than one read request reached the device.
  kavrix_sim_log_clear();
  QTRY_VERIFY_WITH_TIMEOUT(LogText().count(QStringLiteral("\"request\":\"0x11\"")) >= 2, 3000);
}

void PanelDigitalTest::CounterShowsTheRateProgrammed() {
  PanelFixture f;
  QWidget* page = f.Page(kDioPid, "CounterPage");
  // 3 MHz root clock: 1234567 Hz cannot be made exactly; the page must show what was set.
  f.Child<QDoubleSpinBox>(page, "FreqHz")->setValue(1234567);
  f.Click(page, "FreqButton");
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  double expected = 1234567;
  QCOMPARE(CTR_StartOutputFreq(f.Slot(kDioPid), 0, &expected), 0u);
  QVERIFY(expected != 1234567.0);
  QCOMPARE(f.Child<QLabel>(page, "FreqProgrammed")->text(), QStringLiteral("%1 Hz").arg(expected, 0, 'f', 3));
  // An exact one shows itself.
  f.Child<QDoubleSpinBox>(page, "FreqHz")->setValue(1000);
  f.Click(page, "FreqButton");
  QCOMPARE(f.Child<QLabel>(page, "FreqProgrammed")->text(), QStringLiteral("1000.000 Hz"));
}

void PanelDigitalTest::FailureShowsCodeAndName() {
  PanelFixture f;
  QWidget* page = f.Page(kDioPid, "CounterPage");
  f.Child<QSpinBox>(page, "CtrBlock")->setValue(0);
  f.Child<QComboBox>(page, "CtrMode")->setCurrentIndex(2);
  kavrix_sim_fail(SimIdOf(kDioPid), R"({"transfers": 1, "error": 31})");
  f.Click(page, "ModeButton");
  QVERIFY2(f.Status().contains(QStringLiteral("CTR_8254Mode failed: error 31 (ERROR_GEN_FAILURE)")),
           qPrintable(f.Status()));
  QVERIFY(page->isEnabled());  // a failure is not a vanished device
}

void PanelDigitalTest::WatchdogConfigurePetAndStatus() {
  PanelFixture f;
  QWidget* page = f.Page(kDioPid, "WatchdogPage");
  f.Child<QDoubleSpinBox>(page, "WdgTimeout")->setValue(1234);
  f.Child<QLineEdit>(page, "WdgConfig")->setText(QStringLiteral("01 a0"));
  f.Click(page, "WdgConfigure");
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
  Json wdg = PanelFixture::State(SimIdOf(kDioPid))["watchdog"];
  QCOMPARE(wdg["timeout"].get<int>(), 1234);
  QCOMPARE(QString::fromStdString(wdg["config"].get<std::string>()), QStringLiteral("01A0"));
  f.Click(page, "WdgPet");
  QCOMPARE(PanelFixture::State(SimIdOf(kDioPid))["watchdog"]["pets"].get<int>(), 1);
  // The device answers its timeout as the status: 1234 = 0x04D2, low byte first.
  f.Click(page, "WdgStatusButton");
  QCOMPARE(f.Child<QLabel>(page, "WdgStatus")->text(), QStringLiteral("D2 04"));
  QVERIFY2(f.Status().isEmpty(), qPrintable(f.Status()));
}

QTEST_MAIN(PanelDigitalTest)
#include "test_panel_digital.moc"
