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
#include "SampleCards.h"

namespace {
// Converts text from the shared logic to a QString, reading its bytes as UTF-8 as fromStdString
// does; the card names in FormCreate take the local 8-bit path instead.
QString Text(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// The controls are built first so that rect() has the window's real size when it is centred on the
// primary screen, and so that FormCreate finds every widget it fills or hides. Without a primary
// screen the window keeps its default position.
TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    BuildControls();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

// The detection threads report to this window until they end; end them while
// it is still whole.
TMainForm::~TMainForm() { IRQControl->Shutdown(); }

// With no cards, it hides the three IRQ groups, warns when the kernel driver check failed,
// disables the group boxes' controls and shows the no-cards text. Otherwise it takes the records,
// fills the combo and shows the first card.
void TMainForm::FormCreate() {
    CardCombo->clear();
    TSampleCards list = ListSampleCards();
    if (list.Cards.empty()) {
        GenGroup->hide();
        COSGroup->hide();
        WDGGroup->hide();
        if (list.KernelDriverMissing)
            ShowMessageBox(this, {QString::fromLatin1(kNoKernelDriverText), QStringLiteral("Warning"),
                                  QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel});
        // findChildren searches at any depth, so every widget below each group box is disabled,
        // not only its direct children.
        for (QGroupBox* group : ControlPanel->findChildren<QGroupBox*>())
            for (QWidget* control : group->findChildren<QWidget*>()) control->setEnabled(false);
        LogMemo->setPlainText(QString::fromLatin1(kNoCardsText));
        return;
    }
    // The records are moved in before the items are added, so SelectedCard's bounds check already
    // passes for index 0 when CardComboChange runs.
    CardData = std::move(list.Cards);
    const QSignalBlocker quiet(CardCombo);  // the refresh comes once, at the end
    for (const std::string& item : list.Items) CardCombo->addItem(QString::fromLocal8Bit(item.c_str()));
    CardCombo->setCurrentIndex(0);
    // Called directly because the signal blocker swallowed the index change caused by
    // setCurrentIndex(0).
    CardComboChange();
}

// Returns -1 when the combo is empty or its index is beyond CardData, so every caller can simply
// test card < 0.
int TMainForm::SelectedCard() const {
    const int index = CardCombo->currentIndex();
    return index >= 0 && size_t(index) < CardData.size() ? index : -1;
}

// Indexes without a check; the card must already be in range.
TCardData& TMainForm::Card(int card) { return CardData[size_t(card)]; }

// Out-of-range cards are ignored. The message is stored on the record even when another card is
// showing, and the view is rebuilt only for the shown card.
void TMainForm::AddCardLog(int card, const std::string& message) {
    if (card < 0 || size_t(card) >= CardData.size()) return;
    AppendCardLog(CardData[size_t(card)], message);
    CardChanged(card);
}

void TMainForm::CardChanged(int card) {
    if (card == SelectedCard()) CardComboChange();
}

// Rebuilds the whole view from the record: the full log without CRs, scrolled to its end; the IRQ
// count; the COS values, with their group shown only when the card has COS groups; the watchdog
// group for watchdog cards; and empty temperature and status labels.
void TMainForm::CardComboChange() {
    const int index = SelectedCard();
    if (index < 0) return;
    const TCardData& card = CardData[size_t(index)];

    LogMemo->setPlainText(Text(WithoutCR(card.Log)));
    LogMemo->moveCursor(QTextCursor::End);
    LogMemo->ensureCursorVisible();

    IRQCountLabel->setText(Text(IRQCountText(card)));
    if (card.COSCount > 0) {
        COSLabel->setText(Text(COSText(card)));
        COSGroup->show();
    } else {
        COSGroup->hide();
    }
    WDGGroup->setVisible(card.IsWatchdog);
    TempLabel->clear();
    StatusLabel->clear();
}

// Alignment decides the widths. An offset of 6 enables the 8- and 16-bit buttons but not the
// 32-bit ones, and text that is not a number disables all six.
void TMainForm::OffsetEditChange() {
    const TRegisterWidths widths = RegisterWidthsFor(OffsetEdit->text().toStdString());
    Read8Button->setEnabled(widths.Bits8);
    Write8Button->setEnabled(widths.Bits8);
    Read16Button->setEnabled(widths.Bits16);
    Write16Button->setEnabled(widths.Bits16);
    Read32Button->setEnabled(widths.Bits32);
    Write32Button->setEnabled(widths.Bits32);
}

void TMainForm::ReadRegister(int width) {
    const int card = SelectedCard();
    const std::optional<uint32_t> offset = ParseHex(OffsetEdit->text().toStdString());
    if (card < 0 || !offset) return;  // the buttons are disabled then
    DataEdit->setText(Text(::ReadRegister(card, *offset, width)));
}

// The shared WriteRegister parses the data. On bad text nothing is written and the error box
// appears; otherwise the edit shows the value cut to the width, e.g. 12345 at 8 bits writes and
// shows 45.
void TMainForm::WriteRegister(int width) {
    const int card = SelectedCard();
    const std::optional<uint32_t> offset = ParseHex(OffsetEdit->text().toStdString());
    if (card < 0 || !offset) return;
    const std::string data = DataEdit->text().toStdString();
    const std::optional<std::string> sent = ::WriteRegister(card, *offset, data, width);
    if (!sent) {
        // What the application's default error handler shows for a bad number.
        ShowMessageBox(this, {Text(InvalidIntegerText(data)), QGuiApplication::applicationDisplayName(),
                              QMessageBox::Critical, QMessageBox::Ok});
        return;
    }
    DataEdit->setText(Text(*sent));
}

void TMainForm::Read32ButtonClick() { ReadRegister(32); }
void TMainForm::Read16ButtonClick() { ReadRegister(16); }
void TMainForm::Read8ButtonClick() { ReadRegister(8); }
void TMainForm::Write32ButtonClick() { WriteRegister(32); }
void TMainForm::Write16ButtonClick() { WriteRegister(16); }
void TMainForm::Write8ButtonClick() { WriteRegister(8); }

// Soft is tested first, then MostlySoft, and None covers the third radio; the disable box travels
// with it to the IRQ control.
void TMainForm::WDGIRQButtonClick() {
    const TWatchdogRestart restart = SoftRadio->isChecked()         ? TWatchdogRestart::Soft
                                     : MostlySoftRadio->isChecked() ? TWatchdogRestart::MostlySoft
                                                                    : TWatchdogRestart::None;
    IRQControl->HandleWatchdogIRQ(restart, DisableWDGCheck->isChecked());
}

void TMainForm::FormCloseQuery() { AbortAllRequests(); }

// Requests are aborted before Shutdown waits, and the close is accepted only after both steps.
void TMainForm::closeEvent(QCloseEvent* event) {
    FormCloseQuery();
    // The aborted threads report their end to this window; wait for them here
    // so none outlives it.
    IRQControl->Shutdown();
    event->accept();
}
