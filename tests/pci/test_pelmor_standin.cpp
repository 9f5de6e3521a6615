// The stand-in PELMOR library: the card file, registers, waits and the watchdog model.
#include <atomic>
#include <thread>

#include "SimHelpers.h"

class TestPelmorStandIn : public QObject {
    Q_OBJECT
private slots:
    void cardFileErrorsNameTheProblem_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("mention");
        // Every malformed file makes the load return -1, and the last error names the offending
        // key, or "JSON" when the text does not parse.
        QTest::newRow("unknown card key") << R"({"cards":[{"nmae":"x"}]})" << "nmae";
        QTest::newRow("unknown top key") << R"({"card":[]})" << "card";
        QTest::newRow("bad number") << R"({"cards":[{"base":"0xZZ"}]})" << "base";
        QTest::newRow("short cos group") << R"({"cards":[{"cos":["01FF"]}]})" << "cos";
        QTest::newRow("not json") << R"({"cards":)" << "JSON";
    }
    void cardFileErrorsNameTheProblem() {
        QFETCH(QString, json);
        QFETCH(QString, mention);
        QCOMPARE(pelmor_sim_load(json.toUtf8().constData()), -1);
        QVERIFY2(QString::fromUtf8(pelmor_sim_last_error()).contains(mention), pelmor_sim_last_error());
    }

    void defaultSetAndCardInfo() {
        // "{}" loads no cards, while a null argument loads a built-in set of three.
        LoadCards("{}");
        QCOMPARE(GetNumCards(), 0u);
        QCOMPARE(pelmor_sim_load(nullptr), 0);
        QCOMPARE(GetNumCards(), 3u);
        char name[8] = {};
        uint32_t size = sizeof name, id = 0, base = 0, bar = 1;
        // A name that does not fit fails and reports the size it needs.
        QCOMPARE(QueryCardInfo(1, &id, &base, &size, name), 0u);
        QCOMPARE(GetLastError(), 122u);
        QCOMPARE(size, uint32_t(sizeof "WDG-2 watchdog"));
        // With null size and name pointers, the name is skipped and the call succeeds.
        QCOMPARE(QueryCardInfo(1, &id, &base, nullptr, nullptr), 1u);
        QCOMPARE(id, 0x22C0u);
        QCOMPARE(base, 0x2C0u);
        QCOMPARE(QueryBARBase(2, 3, &bar), 1u);
        QCOMPARE(bar, 0xE400u);
        // Index 3 lies past the three cards and fails with 87.
        QCOMPARE(QueryCardInfo(3, &id, &base, nullptr, nullptr), 0u);
        QCOMPARE(GetLastError(), 87u);
    }

    void registersAreLittleEndianAndPortsReachThem() {
        LoadCards(R"({"cards":[{"base":"0x300","registers":{"0x10":"78563412"}}]})");
        // The bytes 78 56 34 12 at offset 0x10 are read low byte first, giving 0x12345678. The
        // 16-bit read at 0x12 gives 0x1234, and the byte at 0x11 gives 0x56.
        QCOMPARE(RelInPortL(0, 0x10), 0x12345678u);
        QCOMPARE(RelInPort(0, 0x12), uint16_t(0x1234));
        QCOMPARE(RelInPortB(0, 0x11), uint16_t(0x56));
        // 0xABCDEF is cut to 0xCDEF and written to bytes 0x10 and 0x11. Bytes 0x12 and 0x13 keep
        // 0x1234, and the recorded write holds 0xCDEF.
        RelOutPort(0, 0x10, 0xABCDEF);  // only the low 16 bits reach a 16-bit register
        QCOMPARE(RelInPortL(0, 0x10), 0x1234CDEFu);
        // Absolute port 0x310 is base 0x300 plus offset 0x10, so it reaches the same register and
        // reads its low byte, EF.
        QCOMPARE(InPortB(0x310), uint16_t(0xEF));
        QCOMPARE(CardState(0)["writes"][0]["value"].get<uint32_t>(), 0xCDEFu);
    }

    void noKernelDriver() {
        LoadCards(R"({"kernel_driver":false,"cards":[{"base":"0x300"}]})");
        QCOMPARE(GetNumCards(), 0u);
        QCOMPARE(InPortB(0x61), uint16_t(0xAA55));
    }

    // A second wait on a card ends at once with 1; an abort ends the first with 995.
    void waitsAbortAndPendingRequest() {
        LoadCards(R"({"cards":[{"name":"a"}]})");
        std::atomic<uint32_t> result{7}, error{0};
        std::thread waiter([&] {
            result = WaitForIRQ(0);
            error = GetLastError();
        });
        // The second wait is issued only after the thread's wait is registered, so it meets a
        // pending request.
        QTRY_COMPARE(pelmor_sim_waiters(0), 1);
        QCOMPARE(WaitForIRQ(0), 0u);
        QCOMPARE(GetLastError(), 1u);
        QCOMPARE(AbortRequest(0), 1u);
        waiter.join();
        QCOMPARE(result.load(), 0u);
        QCOMPARE(error.load(), 995u);
        QCOMPARE(AbortRequest(0), 0u);  // nothing left to abort
    }

    void interruptDeliversChangeOfStateData() {
        LoadCards(R"({"cards":[{"cos":["000000","000000"]}]})");
        uint8_t groups[6] = {};
        std::atomic<uint32_t> result{7};
        std::thread waiter([&] { result = COSWaitForIRQ(0, 2, groups); });
        QTRY_COMPARE(pelmor_sim_waiters(0), 1);
        const uint8_t data[6] = {1, 0xFF, 0x3C, 0, 0, 0x80};
        QCOMPARE(pelmor_sim_irq(0, data, 2), 1);
        waiter.join();
        QCOMPARE(result.load(), 1u);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(groups), 6), QByteArray(reinterpret_cast<const char*>(data), 6));
        // The waiter has already returned, so this interrupt finds nobody waiting and
        // pelmor_sim_irq returns 0.
        QCOMPARE(pelmor_sim_irq(0, nullptr, 0), 0);  // nobody waits: lost
    }

    void watchdogStatusBitClearsWhenItFires() {
        LoadCards(R"({"cards":[{"base":"0x2C0","watchdog":{}}]})");
        WDGSetTimeout(0, 150.0, 2.08333);
        WDGStart(0);
        // Bit 0 of base+4 (0x2C4) is set while the watchdog runs.
        QCOMPARE(InPortB(0x2C4) & 1, 1);
        QTest::qWait(100);
        WDGPet(0);  // pushes the deadline out again
        QTest::qWait(100);
        // 200 ms have passed against a 150 ms time-out, so the bit stays set only because the pet
        // restarted the deadline. It then clears within the next second.
        QCOMPARE(InPortB(0x2C4) & 1, 1);
        QTRY_COMPARE_WITH_TIMEOUT(InPortB(0x2C4) & 1, 0, 1000);
        QCOMPARE(CardState(0)["watchdog"]["fired"].get<bool>(), true);
    }

    void emergencyRebootOnlyRecords() {
        LoadCards(R"({"reboot_ok":false})");
        QCOMPARE(EmergencyReboot(), 0u);
        // Reloading resets the count, so after two calls in total only the call made since this
        // load is counted.
        LoadCards("{}");
        QCOMPARE(EmergencyReboot(), 1u);
        QCOMPARE(CardState(-1)["reboot_requests"].get<int>(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPelmorStandIn)
#include "test_pelmor_standin.moc"
