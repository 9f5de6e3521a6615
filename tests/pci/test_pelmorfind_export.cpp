// PELMORFind's registry export, command-line switches and elevation.
#include <QtEndian>

#include "FindFixture.h"

namespace {
const QString kSavedTwo = "OSTREL registry data saved for 2 devices.";
}

// A Qt Test case for the export button, the switches and elevation. FindFixture takes the card
// JSON, administrator rights, the command-line arguments, whether the process runs under WOW64,
// and the error the elevation start reports.
class TestPELMORFindExport : public QObject {
    Q_OBJECT
private slots:
    // Zero and two cards; both report their count in the box text.
    void savedValues_data() {
        QTest::addColumn<int>("cards");
        QTest::newRow("no cards") << 0;
        QTest::newRow("two cards") << 2;
    }
    void savedValues() {
        QFETCH(int, cards);
        // Card A's device ID is wider than 16 bits, and only its low 16 bits, 0x22C0, are stored.
        // Only card B has a bar3.
        FindFixture f(cards == 0 ? R"({"cards":[]})" : R"({"cards":[
            {"name":"A","device_id":"0x122C0","base":"0x300"},
            {"name":"B","device_id":"0x0DC8","base":"0xE000","bar3":"0xE400"}]})",
                      true);
        // With rights, the click exports at once without asking for elevation.
        QTest::mouseClick(f.Child<QPushButton>("OSTRELRegButton"), Qt::LeftButton);
        // Exactly one message box appears, with the count in its text.
        QCOMPARE(f.Recorder.Texts(), QStringList{QString("OSTREL registry data saved for %1 devices.").arg(cards)});
        QCOMPARE(f.Recorder.Boxes[0].Request.Caption, QString("Success"));
        QCOMPARE(f.Recorder.Boxes[0].Request.Icon, QMessageBox::Information);
        QCOMPARE(f.RegistryValue(TRegistryView::View32, "NumDevices").toUInt(), uint(cards));
        const QByteArray config = f.RegistryValue(TRegistryView::View32, "PCICommonConfig").toByteArray();
        // Each card takes 64 bytes, so no cards store an empty PCICommonConfig.
        QCOMPARE(config.size(), cards * 64);
        QVERIFY(!f.ViewWritten(TRegistryView::View64));  // only 64-bit Windows has a second view
        if (cards == 0) return;
        const auto* bytes = reinterpret_cast<const uchar*>(config.constData());
        // The expected value is all zeros except the fields the export fills, little-endian in
        // each 64-byte record. These are the vendor ID at 0, the device ID at 2, the base at 0x18
        // and, for card B only, bar3 at 0x1C.
        QByteArray expected(128, '\0');
        auto* out = reinterpret_cast<uchar*>(expected.data());
        for (int i = 0; i < 2; ++i) qToLittleEndian<uint16_t>(kCardVendorID, out + 64 * i);
        qToLittleEndian<uint16_t>(0x22C0, out + 2);  // low 16 bits of the device ID
        qToLittleEndian<uint32_t>(0x300, out + 0x18);
        qToLittleEndian<uint16_t>(0x0DC8, out + 64 + 2);
        qToLittleEndian<uint32_t>(0xE000, out + 64 + 0x18);
        qToLittleEndian<uint32_t>(0xE400, out + 64 + 0x1C);
        // Compared as hex text, so a mismatch prints readable bytes.
        QCOMPARE(config.toHex(), expected.toHex());
        // Card B's record at byte 64 starts with the same vendor ID.
        QCOMPARE(qFromLittleEndian<uint16_t>(bytes + 64), kCardVendorID);
    }

    // The values as a registry export file shows them, wrapped where the export
    // wraps (what the Windows program's export is compared with under wine).
    void exportFileForm_data() {
        QTest::addColumn<QString>("cards");
        QTest::addColumn<QString>("expected");
        // No cards give a zero dword and an empty hex value; every line ends with \r\n.
        QTest::newRow("no cards") << R"({"cards":[]})"
                                  << "\"NumDevices\"=dword:00000000\r\n\"PCICommonConfig\"=hex:\r\n";
        // One card's 64 bytes wrap with a trailing backslash, and each line, backslash included,
        // stays within 80 characters. The first line holds 19 bytes (22 + 57 + 1 = 80), the middle
        // 25 (2 + 75 + 1 = 78) and the last the remaining 20. The base 0x300 appears as 00,03 at
        // bytes 24 and 25.
        const QString zeros18 = QString("00,").repeated(18);
        QTest::newRow("one card")
            << R"({"cards":[{"name":"A","device_id":"0x22C0","base":"0x300"}]})"
            << "\"NumDevices\"=dword:00000001\r\n"
               "\"PCICommonConfig\"=hex:17,5a,c0,22," + QString("00,").repeated(15) + "\\\r\n"
               "  00,00,00,00,00,00,03," + zeros18 + "\\\r\n"
               "  " + QString("00,").repeated(19) + "00\r\n";
    }
    void exportFileForm() {
        QFETCH(QString, cards);
        QFETCH(QString, expected);
        // Loads the cards and builds the export text directly, with no window or fixture.
        LoadCards(cards.toStdString());
        const uint32_t n = GetNumCards();
        QCOMPARE(QString::fromStdString(RegExportValues(n, BuildPCICommonConfig(n))), expected);
    }

    // Under WOW64 the export writes the same values into both registry views.
    void bothViewsOn64BitWindows() {
        FindFixture f(CardsJson(2), true, {}, /*wow64=*/true);
        QTest::mouseClick(f.Child<QPushButton>("OSTRELRegButton"), Qt::LeftButton);
        for (TRegistryView view : {TRegistryView::View32, TRegistryView::View64}) {
            QCOMPARE(f.RegistryValue(view, "NumDevices").toUInt(), 2u);
            QCOMPARE(f.RegistryValue(view, "PCICommonConfig").toByteArray().size(), 128);
        }
    }

    void failedWriteShowsErrorAndNoSuccess() {
        FindFixture f(CardsJson(2), true);
        // A plain file stands where the registry root should be, so the write fails. The variable
        // is set after the fixture is built, just before the click.
        QFile blocker(f.Registry.filePath("not-a-directory"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("PELMOR_REGISTRY_ROOT", blocker.fileName().toLocal8Bit());
        QTest::mouseClick(f.Child<QPushButton>("OSTRELRegButton"), Qt::LeftButton);
        // The failure names NumDevices, and the error box is the only box; no success follows.
        QCOMPARE(f.Recorder.Texts(), QStringList{"Failed to set data for 'NumDevices'"});
        QCOMPARE(f.Recorder.Boxes[0].Request.Icon, QMessageBox::Critical);
    }

    // A switch matches case-insensitively, as a whole word with at most one leading slash. A dash,
    // a doubled slash or extra letters do not match. /ADMINORADDREG, in a process with rights,
    // also leaves an export pending.
    void switchesMatchWholeWordsWithOneSlash_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("pending");
        QTest::newRow("ADDREG") << "ADDREG" << true;
        QTest::newRow("/addreg") << "/addreg" << true;
        QTest::newRow("/AddReg") << "/AddReg" << true;
        QTest::newRow("//ADDREG") << "//ADDREG" << false;
        QTest::newRow("ADDREGS") << "ADDREGS" << false;
        QTest::newRow("-ADDREG") << "-ADDREG" << false;
        QTest::newRow("/adminoraddreg") << "/adminoraddreg" << true;
        QTest::newRow("other") << "/NOSHOWX" << false;
    }
    void switchesMatchWholeWordsWithOneSlash() {
        QFETCH(QString, argument);
        QFETCH(bool, pending);
        FindFixture f(CardsJson(1), true, {argument});
        QCOMPARE(f.Form->ExportPending(), pending);
        // None of these arguments sets NoShow; /NOSHOWX is not /NOSHOW.
        QVERIFY(!f.Form->NoShow());
    }

    // An elevated start with /ADDREG exports once the window shows, silently.
    void addregAsAdministratorExportsOnShow() {
        FindFixture f(CardsJson(2), true, {"/ADDREG"});
        // Nothing is written before the window is shown.
        QVERIFY(!f.ViewWritten(TRegistryView::View32));
        f.Form->show();
        QTRY_VERIFY(f.ViewWritten(TRegistryView::View32));
        QVERIFY(!f.Form->ExportPending());
        // The export at show time opens no box and does not end the program.
        QVERIFY(f.Recorder.Boxes.isEmpty());
        QVERIFY(f.Form->isVisible());
        QCOMPARE(f.Ends, 0);
    }

    void addregWithoutRightsDoesNothing() {
        // Without rights, /ADDREG neither writes nor asks for elevation.
        FindFixture f(CardsJson(2), false, {"/ADDREG"});
        f.Form->show();
        // A fixed wait is used, because the absence of a write cannot be polled for.
        QTest::qWait(50);
        QVERIFY(!f.ViewWritten(TRegistryView::View32));
        QVERIFY(f.Elevations.isEmpty());
        QVERIFY(f.Form->isVisible());
    }

    void noShowExportsSilentlyAndEnds() {
        // Switches combine and need no slash. /NOSHOW exports without showing the window and then
        // ends, which the fixture counts in Ends.
        FindFixture f(CardsJson(2), true, {"addreg", "/noshow"});
        QVERIFY(f.Form->NoShow());
        QTRY_COMPARE(f.Ends, 1);
        QCOMPARE(f.RegistryValue(TRegistryView::View32, "NumDevices").toUInt(), 2u);
        QVERIFY(f.Recorder.Boxes.isEmpty());
        QVERIFY(!f.Form->isVisible());
    }

    // Without rights the export asks for elevation; declining keeps the window,
    // anything else (including a start that failed) closes it.
    void elevation_data() {
        // error is what the elevation start returns: 0 for accepted, 1223 for declined and 2 for a
        // start that failed. Only 1223 keeps the window open.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("click");
        QTest::addColumn<uint>("error");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("click, accepted") << QStringList{} << true << 0u << false;
        QTest::newRow("click, declined") << QStringList{} << true << 1223u << true;
        QTest::newRow("click, start failed") << QStringList{} << true << 2u << false;
        // Without rights, ADMINORADDREG asks for elevation as the window shows, so no click is
        // needed.
        QTest::newRow("ADMINORADDREG, accepted") << QStringList{"ADMINORADDREG"} << false << 0u << false;
        QTest::newRow("ADMINORADDREG, declined") << QStringList{"/AdminOrAddReg"} << false << 1223u << true;
    }
    void elevation() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, click);
        QFETCH(uint, error);
        QFETCH(bool, staysOpen);
        FindFixture f(CardsJson(2), false, arguments, false, error);
        f.Form->show();
        if (click) QTest::mouseClick(f.Child<QPushButton>("OSTRELRegButton"), Qt::LeftButton);
        // Exactly one elevation request is made, and its arguments end with /ADDREG whichever
        // switch or click led to it.
        QTRY_COMPARE(f.Elevations.size(), 1);
        QVERIFY(f.Elevations[0].endsWith(" /ADDREG"));
        QCOMPARE(f.Form->isVisible(), staysOpen);
        // This process writes nothing and shows no box in any row.
        QVERIFY(!f.ViewWritten(TRegistryView::View32));
        QVERIFY(f.Recorder.Boxes.isEmpty());
    }
};

QTEST_MAIN(TestPELMORFindExport)
#include "test_pelmorfind_export.moc"
