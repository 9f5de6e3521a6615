// Drelling's card list, per-card logs and register access.
#include <QGroupBox>

#include "DrellingFixture.h"

namespace {
// Register 0 of card 0 holds the bytes 55 AA 0F 00, read low byte first. The 32-bit read therefore
// gives 000FAA55, the 16-bit read AA55 and the 8-bit read 55.
const std::string kTwoCards = R"({"cards":[
  {"name":"DIO","device_id":"0x0E2A","base":"0x300","registers":{"0":"55AA0F00"}},
  {"name":"WDG","device_id":"0x22C0","base":"0x2C0","watchdog":{}}]})";
}

class TestDrellingRegisters : public QObject {
    Q_OBJECT
private slots:
    // Any valid hex offset enables the 8-bit buttons, an even one also enables 16-bit, and a
    // multiple of 4 also enables 32-bit. For example, 6 enables 8 and 16, and C enables all three.
    // Lower case is accepted. Non-hex text, an empty edit and a value above 32 bits disable every
    // button.
    void offsetEnablesButtonsByAlignment_data() {
        QTest::addColumn<QString>("offset");
        QTest::addColumn<bool>("eight");
        QTest::addColumn<bool>("sixteen");
        QTest::addColumn<bool>("thirtyTwo");
        QTest::newRow("3") << "3" << true << false << false;
        QTest::newRow("6") << "6" << true << true << false;
        QTest::newRow("C") << "C" << true << true << true;
        QTest::newRow("lower-case 1c") << "1c" << true << true << true;
        QTest::newRow("G") << "G" << false << false << false;
        QTest::newRow("empty") << "" << false << false << false;
        QTest::newRow("nine digits") << "100000000" << false << false << false;
    }
    void offsetEnablesButtonsByAlignment() {
        QFETCH(QString, offset);
        QFETCH(bool, eight);
        QFETCH(bool, sixteen);
        QFETCH(bool, thirtyTwo);
        DrellingFixture f(kTwoCards);
        // "G" is typed first because it disables every button. A row that expects enabled buttons
        // therefore proves its own offset enabled them.
        f.Type("OffsetEdit", "G");  // start from all disabled so each row proves its own result
        f.Type("OffsetEdit", offset);
        QCOMPARE(f.Child("Read8Button")->isEnabled(), eight);
        QCOMPARE(f.Child("Write8Button")->isEnabled(), eight);
        QCOMPARE(f.Child("Read16Button")->isEnabled(), sixteen);
        QCOMPARE(f.Child("Write16Button")->isEnabled(), sixteen);
        QCOMPARE(f.Child("Read32Button")->isEnabled(), thirtyTwo);
        QCOMPARE(f.Child("Write32Button")->isEnabled(), thirtyTwo);
    }

    // The typed value is masked to the write width before it is sent. For example, 0x1FF becomes
    // 0xFF for 8 bits and 0x12345 becomes 0x2345 for 16. The edit is then rewritten in upper case
    // with width/4 digits, so 5 becomes "0005".
    void writeCutsToWidth_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("width");
        QTest::addColumn<uint>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1FF write 8") << "1FF" << "Write8Button" << 8 << 0xFFu << "FF";
        QTest::newRow("12345 write 16") << "12345" << "Write16Button" << 16 << 0x2345u << "2345";
        QTest::newRow("5 write 16 padded") << "5" << "Write16Button" << 16 << 5u << "0005";
        QTest::newRow("FFFFFFFF write 32") << "ffffffff" << "Write32Button" << 32 << 0xFFFFFFFFu << "FFFFFFFF";
    }
    void writeCutsToWidth() {
        QFETCH(QString, data);
        QFETCH(QString, button);
        QFETCH(int, width);
        QFETCH(uint, sent);
        QFETCH(QString, shown);
        DrellingFixture f(kTwoCards);
        // Offset 8 is a multiple of 4, so all three write widths are enabled.
        f.Type("OffsetEdit", "8");
        f.Type("DataEdit", data);
        f.Click(button.toLatin1().constData());
        const auto writes = CardState(0)["writes"];
        QCOMPARE(writes.size(), size_t(1));
        QCOMPARE(writes[0]["offset"].get<uint32_t>(), 8u);
        QCOMPARE(writes[0]["width"].get<int>(), width);
        QCOMPARE(writes[0]["value"].get<uint32_t>(), sent);
        QCOMPARE(f.Child<QLineEdit>("DataEdit")->text(), shown);
    }

    void readShowsWidthDigits_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("shown");
        QTest::newRow("8") << "Read8Button" << "55";
        QTest::newRow("16") << "Read16Button" << "AA55";
        QTest::newRow("32") << "Read32Button" << "000FAA55";
    }
    void readShowsWidthDigits() {
        QFETCH(QString, button);
        QFETCH(QString, shown);
        DrellingFixture f(kTwoCards);
        // Reads show width/4 upper-case digits with leading zeros kept, as in 000FAA55.
        f.Type("OffsetEdit", "0");
        f.Click(button.toLatin1().constData());
        QCOMPARE(f.Child<QLineEdit>("DataEdit")->text(), shown);
    }

    void invalidDataShowsErrorAndWritesNothing() {
        DrellingFixture f(kTwoCards);
        f.Type("DataEdit", "XYZ");
        // A value that does not parse raises a single critical box, sends no write, and leaves the
        // edit text untouched.
        f.Click("Write8Button");
        QCOMPARE(f.Recorder.Texts(), QStringList{"'XYZ' is not a valid integer value"});
        QCOMPARE(f.Recorder.Boxes[0].Request.Icon, QMessageBox::Critical);
        QVERIFY(CardState(0)["writes"].empty());
        QCOMPARE(f.Child<QLineEdit>("DataEdit")->text(), QString("XYZ"));
    }

    void noCards_data() {
        QTest::addColumn<bool>("kernelDriver");
        QTest::newRow("driver missing") << false;
        QTest::newRow("driver present") << true;
    }
    void noCards() {
        QFETCH(bool, kernelDriver);
        // The "driver present" row loads an empty card list. The other row turns the kernel driver
        // off, which also yields no cards.
        DrellingFixture f(kernelDriver ? R"({"cards":[]})" : R"({"kernel_driver":false})");
        const QString noCardsText = "No cards found. The cards may not be installed, or they may be installed using a "
                                    "driver other than PELMOR.sys.";
        QCOMPARE(f.Log(), noCardsText);
        if (kernelDriver) {
            QVERIFY(f.Recorder.Boxes.isEmpty());
        } else {
            QCOMPARE(f.Recorder.Boxes.size(), 1);
            const TRecordedBox& box = f.Recorder.Boxes[0];
            QCOMPARE(box.Request.Text, QString("VEXLONT.SYS not detected. Please copy VEXLONT.SYS into "
                                               "[NT]/system32/drivers and re-run this sample."));
            QCOMPARE(box.Request.Caption, QString("Warning"));
            QCOMPARE(box.Request.Buttons, QMessageBox::Ok | QMessageBox::Cancel);
            // An empty pane when the box came up shows the warning appears before the no-cards
            // text is written.
            QVERIFY(box.PaneText.isEmpty());  // the box came before the no-cards text
        }
        // With no cards, the three IRQ groups are hidden. The register group stays visible, but
        // its edits and buttons are disabled.
        for (const char* group : {"GenGroup", "COSGroup", "WDGGroup"}) QVERIFY(f.Child(group)->isHidden());
        QVERIFY(f.Child("RegisterGroup")->isVisible());
        for (const char* control : {"OffsetEdit", "DataEdit", "Read8Button", "Write32Button"})
            QVERIFY2(!f.Child(control)->isEnabled(), control);
    }

    void kindsByDeviceID_data() {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<bool>("cosShown");
        QTest::addColumn<bool>("wdgShown");
        QTest::addColumn<QString>("cosLabel");
        QTest::addColumn<QString>("logStart");
        const QString cosText = "PELMOR provides generic IRQ-handling functions for all cards and special "
                                "IRQ-handling functions for COS cards like this one.";
        // The number of "  00 00 00" groups follows from the device ID alone, since these cards
        // set no cos key. The IDs give one, two and five groups.
        QTest::newRow("cos 1") << "0x0E50" << true << false << "  00 00 00" << cosText;
        QTest::newRow("cos 2") << "0x7007" << true << false << "  00 00 00  00 00 00" << cosText;
        QTest::newRow("cos 5") << "0x0E79" << true << false << QString("  00 00 00").repeated(5) << cosText;
        QTest::newRow("watchdog") << "0x2FC1" << false << true << ""
                                  << "PELMOR provides generic IRQ-handling functions for all cards and special "
                                     "functions for watchdog cards like this one.";
        QTest::newRow("generic") << "0x0E2A" << false << false << ""
                                 << "PELMOR provides generic IRQ-handling functions for all cards.\n\nClick "
                                    "\"Detect Generic IRQs\" to handle IRQs for the card selected above.\n\n";
    }
    void kindsByDeviceID() {
        QFETCH(QString, deviceId);
        QFETCH(bool, cosShown);
        QFETCH(bool, wdgShown);
        QFETCH(QString, cosLabel);
        QFETCH(QString, logStart);
        // Every card here has the simulated watchdog hardware; only the kind
        // decides whether the program prepares it.
        DrellingFixture f(R"({"cards":[{"name":"Card","base":"0x2C0","watchdog":{},"device_id":")" +
                          deviceId.toStdString() + R"("}]})");
        // Each entry is the card name followed by the base in three hex digits in brackets. For
        // example, 0x2C0 gives "Card[2C0]", and 0x10 gives "[010]".
        QCOMPARE(f.Child<QComboBox>("CardCombo")->itemText(0), QString("Card[2C0]"));
        QCOMPARE(f.Child("COSGroup")->isVisible(), cosShown);
        QCOMPARE(f.Child("WDGGroup")->isVisible(), wdgShown);
        if (cosShown) QCOMPARE(f.LabelText("COSLabel"), cosLabel);
        QVERIFY2(f.Log().startsWith(logStart), qPrintable(f.Log()));
        QVERIFY(f.CardLog(0).endsWith("\r\n\r\n"));
        // inits counts how often the card's watchdog was prepared: once for the watchdog kind and
        // never for the others.
        QCOMPARE(CardState(0)["watchdog"]["inits"].get<int>(), wdgShown ? 1 : 0);
    }

    void unreadableCardStaysListedAsGeneric() {
        // info_error makes the card-info query fail. The entry then shows an error text with base
        // 000, the card writes no log, and its COS group stays hidden despite the COS-kind ID.
        DrellingFixture f(R"({"cards":[{"name":"Bad","device_id":"0x0E50","base":"0x300","info_error":31},
                                        {"name":"Good","base":"0x10"}]})");
        auto* combo = f.Child<QComboBox>("CardCombo");
        QCOMPARE(combo->itemText(0), QString("Error getting data: [000]"));
        QCOMPARE(combo->itemText(1), QString("Good[010]"));
        QVERIFY(f.Log().isEmpty());
        QVERIFY(f.Child("COSGroup")->isHidden());
        QCOMPARE(f.Form->Cards()[0].BaseAddr, 0u);
    }

    void messagesOfAnotherCardShowWhenSelected() {
        DrellingFixture f(kTwoCards);
        f.Select(1);
        // A note for the unselected card is stored but not shown. Selecting that card shows it,
        // with the cursor placed at the end.
        f.Form->AddCardLog(0, "first card note");
        QVERIFY(!f.Log().contains("first card note"));
        f.Select(0);
        QVERIFY(f.Log().endsWith("first card note\n\n"));
        QVERIFY(f.Child<QPlainTextEdit>("LogMemo")->textCursor().atEnd());
    }
};

QTEST_MAIN(TestDrellingRegisters)
#include "test_drelling_registers.moc"
