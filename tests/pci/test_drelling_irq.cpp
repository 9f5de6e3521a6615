// Drelling's interrupt detection threads and watchdog exercises.
#include <QCheckBox>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>

#include "DrellingFixture.h"

namespace {
// Card 0 is a COS card with two input groups. Card 1 is a watchdog card at base 0x2C0 whose
// temperature 31.5 and status 0x41 the temperature test reads back.
const std::string kCards = R"({"cards":[
  {"name":"COS","device_id":"0x0E60","base":"0x300","cos":["000000","000000"]},
  {"name":"WDG","device_id":"0x22C0","base":"0x2C0","watchdog":{"temperature":31.5,"status":"0x41"}}]})";
const QString kAborted = "IRQ request aborted.";
}  // namespace

class TestDrellingIRQ : public QObject {
    Q_OBJECT
private slots:
    // With nothing pending, Abort only logs a note and ends it with a blank line.
    void abortWithoutRequest() {
        DrellingFixture f(kCards);
        f.Click("AbortButton");
        QVERIFY(f.Log().endsWith("No IRQ request to abort.\n\n"));
    }

    void genericDetectionCountsAndAbortEndsThread() {
        DrellingFixture f(kCards);
        f.Click("GenIRQButton");
        QVERIFY(f.Log().contains("Detecting generic IRQs; generate IRQs to see this sample count them. Press "
                                 "\"Abort IRQ Detect\" to cancel when done."));
        for (int i = 1; i <= 3; ++i) {
            // Each interrupt is fired only once the thread is blocked in its wait, because
            // pelmor_sim_irq returns 0 and the interrupt is lost when nobody waits. The label then
            // counts 1, 2 and 3.
            QTRY_COMPARE(pelmor_sim_waiters(0), 1);
            QCOMPARE(pelmor_sim_irq(0, nullptr, 0), 1);
            QTRY_COMPARE(f.LabelText("IRQCountLabel"), QString("%1 IRQ(s) detected").arg(i));
        }
        // Waiting for the thread to re-enter its wait after the third interrupt makes the abort
        // hit a pending request.
        QTRY_COMPARE(pelmor_sim_waiters(0), 1);
        f.Click("AbortButton");
        QTRY_VERIFY(f.Log().endsWith(kAborted + "\n\n"));
        // The log must show "Aborting IRQ detection..." before the final aborted line.
        QVERIFY(InOrder(f.Log(), {"Aborting IRQ detection...", kAborted}));
        QTRY_COMPARE(f.RunningThreads(), 0);
    }

    void changeOfStateDataShownAsHexGroups() {
        DrellingFixture f(kCards);
        f.Click("COSIRQButton");
        QVERIFY(f.Log().contains("Detecting COS IRQs; change the input data to see the COS data update."));
        QTRY_COMPARE(pelmor_sim_waiters(0), 1);
        // Only the first two groups of three bytes are sent. The label shows each group as two
        // spaces followed by three hex bytes, for example 01 FF 3C then 00 00 80.
        const uint8_t data[6] = {0x01, 0xFF, 0x3C, 0x00, 0x00, 0x80};
        QCOMPARE(pelmor_sim_irq(0, data, 2), 1);
        QTRY_COMPARE(f.LabelText("COSLabel"), QString("  01 FF 3C  00 00 80"));
        QVERIFY(f.LabelText("IRQCountLabel").isEmpty());  // change-of-state detection does not count
        f.Click("AbortButton");
        QTRY_COMPARE(f.RunningThreads(), 0);
    }

    void secondDetectionOnSameCardEndsAtOnce() {
        DrellingFixture f(kCards);
        f.Click("GenIRQButton");
        QTRY_COMPARE(pelmor_sim_waiters(0), 1);
        // The second thread meets the first one's pending wait and ends at once. One thread is
        // left running, and it still receives the next interrupt.
        f.Click("GenIRQButton");
        QTRY_VERIFY(f.Log().contains("Error: this card already has a pending IRQ request. IRQ request aborted."));
        QTRY_COMPARE(f.RunningThreads(), 1);
        QCOMPARE(pelmor_sim_irq(0, nullptr, 0), 1);  // the first one still counts
        QTRY_COMPARE(f.LabelText("IRQCountLabel"), QString("1 IRQ(s) detected"));
    }

    void closingEndsEveryThread() {
        DrellingFixture f(kCards);
        f.Click("GenIRQButton");
        f.Select(1);
        f.Click("GenIRQButton");
        // Card -1 counts waiters across all cards, here one waiter on each card.
        QTRY_COMPARE(pelmor_sim_waiters(-1), 2);
        QVERIFY(f.Form->close());
        // The count is already zero when close returns, so closing waits for both threads. The
        // card's stored log uses CRLF line ends, while the pane shows plain newlines.
        QCOMPARE(f.RunningThreads(), 0);
        QCOMPARE(pelmor_sim_waiters(-1), 0);
        QVERIFY(f.CardLog(0).endsWith(kAborted + "\r\n\r\n"));
    }

    // Destroying the window while a thread hands interrupts over as fast as
    // they come must neither hang nor leave the thread behind.
    void destroyingWindowDuringHandOversEndsThread() {
        // At 500 interrupts a second, the thread is handing an interrupt over almost all the time.
        DrellingFixture f(R"({"cards":[{"name":"Fast","device_id":"0x0E2A","irq_rate_hz":500}]})");
        f.Click("GenIRQButton");
        // More than ten counted interrupts proves the thread is in full flow before the window is
        // destroyed.
        QTRY_VERIFY(f.Form->Cards()[0].IRQCount > 10);
        QCOMPARE(f.RunningThreads(), 1);
        f.Form.reset();  // returns only once the thread has ended
        QCOMPARE(pelmor_sim_waiters(-1), 0);
    }

    // The code sent to the card is 2 for soft, 4 for mostly soft and 0 for no restart, and ticking
    // the disable box adds one to it.
    void watchdogActionCodes_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<bool>("disable");
        QTest::addColumn<uint>("action");
        QTest::newRow("soft") << "SoftRadio" << false << 2u;
        QTest::newRow("soft, disable") << "SoftRadio" << true << 3u;
        QTest::newRow("mostly soft") << "MostlySoftRadio" << false << 4u;
        QTest::newRow("mostly soft, disable") << "MostlySoftRadio" << true << 5u;
        QTest::newRow("no restart") << "NoRestartRadio" << false << 0u;
        QTest::newRow("no restart, disable") << "NoRestartRadio" << true << 1u;
    }
    void watchdogActionCodes() {
        QFETCH(QString, radio);
        QFETCH(bool, disable);
        QFETCH(uint, action);
        DrellingFixture f(kCards);
        f.Select(1);
        QTest::mouseClick(f.Child<QRadioButton>(radio.toLatin1().constData()), Qt::LeftButton);
        if (disable) QTest::mouseClick(f.Child<QCheckBox>("DisableWDGCheck"), Qt::LeftButton);
        f.Click("WDGIRQButton");
        // handle_irq lists every action code the card received, and exactly one is expected per
        // start.
        const auto actions = CardState(1)["watchdog"]["handle_irq"];
        QVERIFY2(actions == nlohmann::json::array({action}), actions.dump().c_str());
        QVERIFY(f.Log().endsWith("Watchdog IRQ handler started, press \"Abort IRQ Detect\" to cancel.\n\n"));
        // Unlike generic detection, aborting the watchdog handler logs only "Aborting IRQ
        // detection..." as its last line.
        f.Click("AbortButton");  // the background handler is what an abort cancels
        QVERIFY(f.Log().endsWith("Aborting IRQ detection...\n\n"));
    }

    void temperatureStatusAndReboot_data() {
        QTest::addColumn<bool>("rebootOk");
        QTest::addColumn<QString>("rebootMessage");
        QTest::newRow("reboot starts") << true << "Rebooting...";
        QTest::newRow("reboot refused") << false << "Reboot failed.";
    }
    void temperatureStatusAndReboot() {
        QFETCH(bool, rebootOk);
        QFETCH(QString, rebootMessage);
        std::string cards = kCards;
        // Inserting at index 1, just after kCards' opening brace, makes reboot_ok the first
        // top-level key.
        cards.insert(1, rebootOk ? R"("reboot_ok":true,)" : R"("reboot_ok":false,)");
        DrellingFixture f(cards);
        f.Select(1);
        f.Click("TempButton");
        f.Click("StatusButton");
        // The temperature is shown as written on the card, and the status 0x41 as bare hex "41".
        QCOMPARE(f.LabelText("TempLabel"), QString("31.5"));
        QCOMPARE(f.LabelText("StatusLabel"), QString("41"));
        f.Click("RebootButton");
        QVERIFY(f.Log().endsWith(rebootMessage + "\n\n"));
        // Card -1 reads the set-wide state, where reboot requests are counted whether or not the
        // reboot succeeded.
        QCOMPARE(CardState(-1)["reboot_requests"].get<int>(), 1);
        f.Select(0);  // a new selection clears the readings
        f.Select(1);
        QVERIFY(f.LabelText("TempLabel").isEmpty());
    }

    // Three pets a second apart, the wait, then the time-out 2 s after the last
    // pet; all of it in the tested card's log although another is selected.
    void timingOnHealthyCard() {
        // The timing keeps running on card 1 after card 0 is selected, so its messages go to card
        // 1's log and not to the pane.
        DrellingFixture f(kCards);
        f.Select(1);
        f.Click("GoWDGButton");
        f.Select(0);
        const QStringList expected{"Watchdog timing started...", "Petting watchdog, pet 1 of 3...",
                                   "Petting watchdog, pet 2 of 3...", "Petting watchdog, pet 3 of 3...",
                                   "Waiting for timeout...", "Watchdog timed out."};
        // The 8 s allowance covers three pets a second apart plus the 2 s time-out.
        QTRY_VERIFY_WITH_TIMEOUT(f.CardLog(1).contains(expected.last()), 8000);
        QVERIFY(InOrder(f.CardLog(1), expected));
        QVERIFY(!f.Log().contains("Petting"));
        QVERIFY(!f.Child<QTimer>("WDGTime")->isActive());
        const auto watchdog = CardState(1)["watchdog"];
        QCOMPARE(watchdog["pets"].get<int>(), 3);
        QCOMPARE(watchdog["timeout_ms"].get<double>(), 2000.0);
        // These values show that the program configured a 2000 ms time-out and a 1 ms reset on the
        // card, and pet it exactly three times.
        QCOMPARE(watchdog["reset_ms"].get<double>(), 1.0);
    }

    void timingOnCardThatFiresEarly() {
        // A firing 2500 ms after start falls after pet 2 and before pet 3 when pets are a second
        // apart.
        DrellingFixture f(R"({"cards":[{"name":"WDG","device_id":"0x25C0","base":"0x2C0",
                                        "watchdog":{"fire_after_start_ms":2500}}]})");
        f.Click("GoWDGButton");
        QTRY_VERIFY_WITH_TIMEOUT(f.Log().contains("Watchdog timed out early!"), 6000);
        QVERIFY(InOrder(f.Log(), {"Petting watchdog, pet 2 of 3...", "Watchdog timed out early!"}));
        QVERIFY(!f.Log().contains("pet 3 of 3"));
        QVERIFY(!f.Child<QTimer>("WDGTime")->isActive());
        // Waiting 300 ms more proves that no late "Waiting for timeout..." follows the early
        // firing.
        QTest::qWait(300);
        QVERIFY(!f.Log().contains("Waiting for timeout..."));
    }

    void cancelTiming() {
        DrellingFixture f(kCards);
        f.Select(1);
        f.Click("GoWDGButton");
        f.Click("CancelWDGButton");
        QVERIFY(f.Log().endsWith("Watchdog timing cancelled.\n\n"));
        QVERIFY(!f.Child<QTimer>("WDGTime")->isActive());
        // running is false, so cancelling stopped the card's watchdog as well as the window's
        // timer.
        QCOMPARE(CardState(1)["watchdog"]["running"].get<bool>(), false);
    }
};

QTEST_MAIN(TestDrellingIRQ)
#include "test_drelling_irq.moc"
