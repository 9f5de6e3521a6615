// The "PELMOR Sample" window: card list, per-card logs and register access.
#include "MainUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>

#include "HexText.h"
#include "MessageBoxSeam.h"
#include "PELMOR.h"

namespace {

constexpr uint16_t kNoKernelDriver = 0xAA55;
constexpr uint32_t kSpeakerPort = 0x61;  // any port answers 0xAA55 without the kernel driver

int COSCountOf(uint32_t deviceId) {
    switch (deviceId) {
    case 0x0E50: case 0x0E53: case 0x0E54: case 0x0E56: case 0x0E57: case 0x2E50: case 0xF051: return 1;
    case 0x0E60: case 0x0E61: case 0x7007: case 0xF044: return 2;
    case 0x0E6A: return 3;
    case 0x0E71: return 4;
    case 0x0E79: return 5;
    default: return 0;
    }
}

bool IsWatchdogID(uint32_t deviceId) {
    return deviceId == 0x22C0 || deviceId == 0x25C0 || deviceId == 0x2FC0 || deviceId == 0x2FC1;
}

const QString kCOSCardText = QStringLiteral(
    "PELMOR provides generic IRQ-handling functions for all cards and special IRQ-handling functions for COS cards "
    "like this one.\r\n\r\nClick \"Detect Generic IRQs\" to handle IRQs generically for the card selected above, or "
    "\"Detect COS IRQs\" to handle IRQs for the card selected above by updating COS data.\r\n\r\n");
const QString kWatchdogCardText = QStringLiteral(
    "PELMOR provides generic IRQ-handling functions for all cards and special functions for watchdog cards like this "
    "one.\r\n\r\nClick \"Detect Generic IRQs\" to handle IRQs generically for the card selected above, or \"Handle "
    "Watchdog IRQ\" to handle the next IRQ for the card selected above with the selected action.\r\n\r\n"
    "You can also click \"Test Watchdog Timing\" to set the watchdog timer, pet it a few times, then let it time "
    "out, \"Read Temp\" to read the temperature(if installed), \"Read Status\" to read the card's status byte, or "
    "\"Reboot\" to quickly reboot your computer.\r\n\r\n");
const QString kGenericCardText = QStringLiteral(
    "PELMOR provides generic IRQ-handling functions for all cards.\r\n\r\nClick \"Detect Generic IRQs\" to handle "
    "IRQs for the card selected above.\r\n\r\n");

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    BuildControls();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

// The detection threads report to this window until they end; end them while
// it is still whole.
TMainForm::~TMainForm() { IRQControl->Shutdown(); }

void TMainForm::FormCreate() {
    CardCombo->clear();
    const uint32_t count = GetNumCards();
    if (count == 0) {
        GenGroup->hide();
        COSGroup->hide();
        WDGGroup->hide();
        if (uint16_t(InPortB(kSpeakerPort)) == kNoKernelDriver)
            ShowMessageBox(this, {QStringLiteral("VEXLONT.SYS not detected. Please copy VEXLONT.SYS into "
                                                 "[NT]/system32/drivers and re-run this sample."),
                                  QStringLiteral("Warning"), QMessageBox::Warning,
                                  QMessageBox::Ok | QMessageBox::Cancel});
        for (QGroupBox* group : ControlPanel->findChildren<QGroupBox*>())
            for (QWidget* control : group->findChildren<QWidget*>()) control->setEnabled(false);
        LogMemo->setPlainText(QStringLiteral("No cards found. The cards may not be installed, or they may be "
                                             "installed using a driver other than PELMOR.sys."));
        return;
    }

    CardData.assign(count, TCardData{});
    const QSignalBlocker quiet(CardCombo);  // the refresh comes once, at the end
    for (uint32_t i = 0; i < count; ++i) {
        TCardData& card = CardData[i];
        char name[256] = {};
        uint32_t nameSize = sizeof name;
        uint32_t deviceId = 0, base = 0;
        const bool ok = QueryCardInfo(int32_t(i), &deviceId, &base, &nameSize, name) != 0;
        // The returned size counts the terminating zero; a failed call may
        // leave it at the buffer size, so never read past the first zero.
        const int nameLength = qBound<int>(0, int(nameSize) - 1, int(qstrnlen(name, sizeof name - 1)));
        const QString nameText = QString::fromLocal8Bit(name, nameLength);
        if (!ok) {
            // Base is whatever the call left; the record stays zeroed.
            CardCombo->addItem(QStringLiteral("Error getting data: ") + nameText + "[" + HexText(base, 3) + "]");
            continue;
        }
        CardCombo->addItem(nameText + "[" + HexText(base, 3) + "]");
        card.BaseAddr = base;
        card.COSCount = COSCountOf(deviceId);
        card.IsWatchdog = IsWatchdogID(deviceId);
        if (card.IsWatchdog) WDGInit(int32_t(i));
        card.COSData.assign(size_t(card.COSCount), TCOSData{});
        card.Log = card.COSCount > 0 ? kCOSCardText : card.IsWatchdog ? kWatchdogCardText : kGenericCardText;
    }
    CardCombo->setCurrentIndex(0);
    CardComboChange();
}

int TMainForm::SelectedCard() const {
    const int index = CardCombo->currentIndex();
    return index >= 0 && size_t(index) < CardData.size() ? index : -1;
}

TCardData& TMainForm::Card(int card) { return CardData[size_t(card)]; }

void TMainForm::AddCardLog(int card, const QString& message) {
    if (card < 0 || size_t(card) >= CardData.size()) return;
    CardData[size_t(card)].Log += message + QStringLiteral("\r\n\r\n");
    CardChanged(card);
}

void TMainForm::CardChanged(int card) {
    if (card == SelectedCard()) CardComboChange();
}

void TMainForm::CardComboChange() {
    const int index = SelectedCard();
    if (index < 0) return;
    const TCardData& card = CardData[size_t(index)];

    LogMemo->setPlainText(QString(card.Log).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    LogMemo->moveCursor(QTextCursor::End);
    LogMemo->ensureCursorVisible();

    IRQCountLabel->setText(card.IRQCount ? QString::number(card.IRQCount) + QStringLiteral(" IRQ(s) detected")
                                         : QString());
    if (card.COSCount > 0) {
        QString groups;
        for (const TCOSData& group : card.COSData)
            groups += QStringLiteral("  %1 %2 %3")
                          .arg(HexText(group.Bytes[0], 2), HexText(group.Bytes[1], 2), HexText(group.Bytes[2], 2));
        COSLabel->setText(groups);
        COSGroup->show();
    } else {
        COSGroup->hide();
    }
    WDGGroup->setVisible(card.IsWatchdog);
    TempLabel->clear();
    StatusLabel->clear();
}

void TMainForm::OffsetEditChange() {
    const std::optional<uint32_t> offset = ParseHex(OffsetEdit->text());
    const bool any = offset.has_value();
    Read8Button->setEnabled(any);
    Write8Button->setEnabled(any);
    Read16Button->setEnabled(any && *offset % 2 == 0);
    Write16Button->setEnabled(any && *offset % 2 == 0);
    Read32Button->setEnabled(any && *offset % 4 == 0);
    Write32Button->setEnabled(any && *offset % 4 == 0);
}

void TMainForm::ReadRegister(int width) {
    const int card = SelectedCard();
    const std::optional<uint32_t> offset = ParseHex(OffsetEdit->text());
    if (card < 0 || !offset) return;  // the buttons are disabled then
    switch (width) {
    case 8: DataEdit->setText(HexText(RelInPortB(card, *offset), 2)); break;
    case 16: DataEdit->setText(HexText(RelInPort(card, *offset), 4)); break;
    default: DataEdit->setText(HexText(RelInPortL(card, *offset), 8)); break;
    }
}

void TMainForm::WriteRegister(int width) {
    const int card = SelectedCard();
    const std::optional<uint32_t> offset = ParseHex(OffsetEdit->text());
    if (card < 0 || !offset) return;
    const std::optional<uint32_t> data = ParseHex(DataEdit->text());
    if (!data) {
        // What the application's default error handler shows for a bad number.
        ShowMessageBox(this, {QStringLiteral("'%1' is not a valid integer value").arg(DataEdit->text()),
                              QGuiApplication::applicationDisplayName(), QMessageBox::Critical, QMessageBox::Ok});
        return;
    }
    const uint32_t value = width == 8 ? (*data & 0xFF) : width == 16 ? (*data & 0xFFFF) : *data;
    DataEdit->setText(HexText(value, width / 4));
    switch (width) {
    case 8: RelOutPortB(card, *offset, value); break;
    case 16: RelOutPort(card, *offset, value); break;
    default: RelOutPortL(card, *offset, value); break;
    }
}

void TMainForm::Read32ButtonClick() { ReadRegister(32); }
void TMainForm::Read16ButtonClick() { ReadRegister(16); }
void TMainForm::Read8ButtonClick() { ReadRegister(8); }
void TMainForm::Write32ButtonClick() { WriteRegister(32); }
void TMainForm::Write16ButtonClick() { WriteRegister(16); }
void TMainForm::Write8ButtonClick() { WriteRegister(8); }

void TMainForm::WDGIRQButtonClick() {
    const TWatchdogRestart restart = SoftRadio->isChecked()         ? TWatchdogRestart::Soft
                                     : MostlySoftRadio->isChecked() ? TWatchdogRestart::MostlySoft
                                                                    : TWatchdogRestart::None;
    IRQControl->HandleWatchdogIRQ(restart, DisableWDGCheck->isChecked());
}

void TMainForm::FormCloseQuery() {
    const uint32_t count = GetNumCards();
    for (uint32_t i = 0; i < count; ++i) AbortRequest(int32_t(i));
}

void TMainForm::closeEvent(QCloseEvent* event) {
    FormCloseQuery();
    // The aborted threads report their end to this window; wait for them here
    // so none outlives it.
    IRQControl->Shutdown();
    event->accept();
}
