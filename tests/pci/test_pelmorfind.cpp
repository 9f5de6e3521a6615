// PELMORFind's listing: texts, row geometry, hexadecimal columns and the row gradient.
#include <cmath>

#include <QImage>

#include "FindFixture.h"

namespace {
// The introduction that must follow the count line directly; the tests compare the text after that
// line with it and with the first bullet.
const QString kIntroStart = "PELMORFind finds cards that use the PELMOR driver, and displays information about them.";
// The closing sentence expected for the cards CardsJson builds; kWithAux replaces it once a card
// carries a bar3 value, as in columnsAndClosingSentence.
const QString kOnlyInfo = "The information shown is from QueryCardInfo in our PELMOR.DLL.";
const QString kWithAux = "Most of this information is from QueryCardInfo in our PELMOR.DLL, but the aux base is from "
                         "QueryBARBase with a BARIndex of 3.";

// The row colour worked out step by step as the painting rule states it.
QColor ExpectedRowColour(QColor face, bool tinted, int y, int h) {
    // The gradient starts from the face colour's three channels; alpha plays no part.
    int r = face.red(), g = face.green(), b = face.blue();
    // A tinted row keeps 90 percent of each channel and adds a tenth of 255 to blue, so a grey
    // face of 212 becomes 191, 191, 216 (190.8 and 216.3 rounded to nearest).
    if (tinted) {
        r = int(std::lrint(r * 0.9));
        g = int(std::lrint(g * 0.9));
        b = int(std::lrint(b * 0.9 + 25.5));
    }
    // Each intermediate is stored in a volatile float, so it is rounded to single precision at
    // every step instead of staying in wider registers. The pixels are compared for exact
    // equality, so this rounding is needed. h must be at least 2, or the step divides by zero; the
    // rows here are 18 and 32 high.
    volatile float step = float(1.0 / (h - 1));
    // t runs from 0.5 on the top row to -0.5 on the bottom row; for h 18, row 17 gives 0.5 -
    // 17/17.
    volatile float t = float(0.5 - y * double(step));
    // e therefore lies between +1/6 at the top and -1/6 at the bottom.
    volatile float e = float(t / 3.0);
    // k scales every channel by 1 in the middle, falling to 5/6 at either edge.
    volatile float k = float(1.0 - (e < 0 ? -e : e));
    // Only rows above the middle get an offset towards white; rows below are just darkened by k.
    // For example, on the top row e is 1/6, k is 5/6 and add is 42.5, so channel 212 gives 176.67
    // + 42.5, rounded to 219, while the bottom row gives 177.
    volatile float add = e > 0 ? float(255.0 * e) : 0.0f;
    // The clamp is only at 255, since the offset can push a light channel past it; k and add are
    // never negative.
    auto channel = [&](int c) { return std::min(255, int(std::lrint(c * double(k) + double(add)))); };
    return QColor(channel(r), channel(g), channel(b));
}
}  // namespace

// A Qt Test case: each private slot runs as a test, and a slot ending in _data supplies the rows
// that the slot of the same name reads with QFETCH.
class TestPELMORFind : public QObject {
    Q_OBJECT
private slots:
    // The heading plus one row per card is expected, but no rows at all without cards. The client
    // height is 18 for the heading, 32 per card and 216 below, so three cards give 18 + 96 + 216 =
    // 330 and no cards just 216.
    void textsByCardCount_data() {
        QTest::addColumn<int>("cards");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("clientHeight");
        QTest::newRow("none") << 0 << "No Cards Found. Check Device Manager and resolve any errors present.\n\n" << 0
                              << 216;
        QTest::newRow("one") << 1 << "1 card found.\n\n" << 2 << 18 + 32 + 216;
        QTest::newRow("three") << 3 << "3 cards found.\n\n" << 4 << 18 + 3 * 32 + 216;
    }
    void textsByCardCount() {
        QFETCH(int, cards);
        QFETCH(QString, start);
        QFETCH(int, rows);
        QFETCH(int, clientHeight);
        // The second argument grants administrator rights; addregWithoutRightsDoesNothing in the
        // export tests passes false.
        FindFixture f(CardsJson(cards), true);
        f.Form->show();
        // The text starts with the count line, then the introduction and the first of the bulleted
        // points.
        QCOMPARE(f.Blurb().left(start.size()), start);
        QVERIFY(f.Blurb().mid(start.size()).startsWith(kIntroStart + "\n\n\u2022 Each card's CardNum is unique"));
        // There are exactly five bullets (U+2022) in the whole text.
        QCOMPARE(f.Blurb().count(QChar(0x2022)), 5);
        QCOMPARE(int(f.Form->Rows().size()), rows);
        QCOMPARE(f.Form->height(), clientHeight);
        QCOMPARE(f.Form->width(), 416);
        QCOMPARE(f.Form->font().family(), QString("Tahoma"));
        QCOMPARE(f.Form->windowTitle(), QString("PELMORFind"));
        // Without cards, the text stops after the registers paragraph and has no sentence on where
        // the information comes from.
        if (cards == 0)
            QVERIFY(f.Blurb().endsWith("registers.\n\n"));
        else
            QVERIFY(f.Blurb().endsWith("registers.\n\n" + kOnlyInfo));
    }

    void rowsStackAndFollowTheWidth() {
        FindFixture f(CardsJson(3), true);
        f.Form->show();
        // Waits until the window is on screen, so its rows are laid out before their geometry is
        // read.
        QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
        const auto& rows = f.Form->Rows();
        // Labels are 16 high and centred vertically: (18 - 16) / 2 = 1 in the heading and (32 -
        // 16) / 2 = 8 in card rows.
        QCOMPARE(rows[0]->geometry(), QRect(0, 0, 416, 18));
        QCOMPARE(rows[0]->CardNumLabel->geometry(), QRect(8, 1, 48, 16));
        QCOMPARE(rows[0]->Tinted, false);
        for (int i = 1; i <= 3; ++i) {
            // Card rows stack under the heading at y 18, 50 and 82, and only they are tinted.
            QCOMPARE(rows[size_t(i)]->geometry(), QRect(0, 18 + (i - 1) * 32, 416, 32));
            QCOMPARE(rows[size_t(i)]->Tinted, true);
        }
        const TCardPanel* row = rows[1];
        QCOMPARE(row->CardNumLabel->geometry(), QRect(8, 8, 48, 16));
        // Columns are 8 pixels apart: 8 + 48 + 8 = 64, 64 + 128 + 8 = 200, and so on up to 344 +
        // 64 = 408, which leaves an 8-pixel right margin in 416.
        QCOMPARE(row->NameLabel->geometry(), QRect(64, 8, 128, 16));
        QCOMPARE(row->DeviceIDLabel->geometry(), QRect(200, 8, 64, 16));
        QCOMPARE(row->BaseAddrLabel->geometry(), QRect(272, 8, 64, 16));
        QCOMPARE(row->AuxBaseLabel->geometry(), QRect(344, 8, 64, 16));
        QCOMPARE(f.Child("OSTRELRegButton")->geometry(), QRect(136, 8, 145, 25));
        QCOMPARE(f.Child("AdminPanel")->height(), 41);
        // QRect::bottom() is top + height - 1, so this holds when the panel's last pixel row is
        // the form's last.
        QCOMPARE(f.Child("AdminPanel")->geometry().bottom(), f.Form->height() - 1);

        // Widening by 100 pixels gives all the extra width to the Name column (128 to 228). The
        // three columns to its right move by 100 and keep the 8-pixel margin: 444 + 64 = 508 = 516
        // - 8.
        f.Form->resize(516, f.Form->height());
        // The new width reaches the rows through resize events, so the check polls while events
        // are processed.
        QTRY_COMPARE(row->width(), 516);
        QCOMPARE(row->NameLabel->geometry(), QRect(64, 8, 228, 16));
        QCOMPARE(row->DeviceIDLabel->x(), 300);
        QCOMPARE(row->BaseAddrLabel->x(), 372);
        QCOMPARE(row->AuxBaseLabel->geometry(), QRect(444, 8, 64, 16));
    }

    // IDs and bases arrive as hex strings and are shown as four uppercase hex digits with an h
    // suffix, so "0x300" becomes "0300h". A card with info_error keeps its position number as
    // CardNum, shows "Error 31" as its name and leaves the other columns empty.
    void columnsAndClosingSentence() {
        FindFixture f(R"({"cards":[
            {"name":"WDG-2","device_id":"0x22C0","base":"0x300"},
            {"name":"IDIO","device_id":"0x0DC8","base":"0xE000","bar3":"0xE400"},
            {"name":"Broken","info_error":31}]})",
                      true);
        const auto& rows = f.Form->Rows();
        QCOMPARE(rows[0]->CardNumLabel->text(), QString("CardNum"));
        QCOMPARE(rows[0]->AuxBaseLabel->text(), QString("Aux Base"));
        QCOMPARE(rows[1]->CardNumLabel->text(), QString("0"));
        QCOMPARE(rows[1]->NameLabel->text(), QString("WDG-2"));
        QCOMPARE(rows[1]->DeviceIDLabel->text(), QString("22C0h"));
        QCOMPARE(rows[1]->BaseAddrLabel->text(), QString("0300h"));
        // A card without bar3 leaves Aux Base empty.
        QVERIFY(rows[1]->AuxBaseLabel->text().isEmpty());
        QCOMPARE(rows[2]->AuxBaseLabel->text(), QString("E400h"));
        QCOMPARE(rows[3]->CardNumLabel->text(), QString("2"));
        QCOMPARE(rows[3]->NameLabel->text(), QString("Error 31"));
        QVERIFY(rows[3]->DeviceIDLabel->text().isEmpty());
        QVERIFY(f.Blurb().startsWith("3 cards found.\n\n"));
        // One card with bar3 is enough for the closing sentence to name QueryBARBase.
        QVERIFY(f.Blurb().endsWith("registers.\n\n" + kWithAux));
    }

    // Covers both an untinted heading and a tinted card row.
    void rowGradient_data() {
        QTest::addColumn<int>("row");
        QTest::newRow("heading, untinted") << 0;
        QTest::newRow("card row, tinted") << 1;
    }
    void rowGradient() {
        QFETCH(int, row);
        FindFixture f(CardsJson(1), true);
        f.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
        TCardPanel* panel = f.Form->Rows()[size_t(row)];
        // grab() renders the panel into a pixmap of the panel's own size.
        const QImage image = panel->grab().toImage();
        // The panel palette's button colour is the face that ExpectedRowColour starts from.
        const QColor face = panel->palette().color(QPalette::Button);
        const int h = panel->height();
        QCOMPARE(image.height(), h);
        for (int y = 0; y < h; ++y) {
            const QColor expected = ExpectedRowColour(face, panel->Tinted, y, h);
            // Three columns, both edges included, must each match, so every pixel row is one flat
            // colour.
            for (int x : {0, 3, image.width() - 1})
                QVERIFY2(image.pixelColor(x, y) == expected,
                         qPrintable(QString("y %1 x %2: %3 expected %4")
                                        .arg(y).arg(x).arg(image.pixelColor(x, y).name(), expected.name())));
        }
        // Lighter above, darker below; the tint shows as extra blue.
        QVERIFY(image.pixelColor(0, 0).lightness() > image.pixelColor(0, h - 1).lightness());
        // The face's own blue-minus-red is the baseline. Only the tint's added blue raises it in
        // the middle row, so the comparison must equal Tinted.
        const QColor middle = image.pixelColor(0, h / 2);
        QCOMPARE(middle.blue() - middle.red() > face.blue() - face.red(), panel->Tinted);
    }
};

QTEST_MAIN(TestPELMORFind)
#include "test_pelmorfind.moc"
