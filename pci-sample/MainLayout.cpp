// The controls of the "PELMOR Sample" window, at their designed places
// (window 608 x 443; each group box 168 wide).
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTimer>

#include "MainUnit.h"

namespace {
constexpr int kPanelWidth = 352;
constexpr int kTop = 40;

template <class W, class... A> W* Make(QWidget* parent, const char* name, QRect bounds, A&&... args) {
    auto* widget = new W(std::forward<A>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(bounds);
    return widget;
}
}  // namespace

void TMainForm::BuildControls() {
    setWindowTitle(QStringLiteral("PELMOR Sample"));
    resize(608, 443);

    CardCombo = Make<QComboBox>(this, "CardCombo", QRect(8, 8, 592, 24));
    CardCombo->setEditable(false);

    ControlPanel = Make<QWidget>(this, "ControlPanel", QRect(0, kTop, kPanelWidth, 403));
    LogMemo = Make<QPlainTextEdit>(this, "LogMemo", QRect(kPanelWidth + 8, kTop, 240, 395));
    LogMemo->setReadOnly(true);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    RegisterGroup = Make<QGroupBox>(ControlPanel, "RegisterGroup", QRect(8, 0, 168, 152), QStringLiteral("Registers (Hex)"));
    auto* offsetLabel = Make<QLabel>(RegisterGroup, "OffsetLabel", QRect(8, 24, 44, 16), QStringLiteral("&Offset:"));
    OffsetEdit = Make<QLineEdit>(RegisterGroup, "OffsetEdit", QRect(56, 20, 104, 22), QStringLiteral("0"));
    offsetLabel->setBuddy(OffsetEdit);
    auto* dataLabel = Make<QLabel>(RegisterGroup, "DataLabel", QRect(8, 52, 44, 16), QStringLiteral("&Data:"));
    DataEdit = Make<QLineEdit>(RegisterGroup, "DataEdit", QRect(56, 48, 104, 22), QStringLiteral("FF"));
    dataLabel->setBuddy(DataEdit);
    Read32Button = Make<QPushButton>(RegisterGroup, "Read32Button", QRect(8, 78, 72, 22), QStringLiteral("Read 32"));
    Write32Button = Make<QPushButton>(RegisterGroup, "Write32Button", QRect(88, 78, 72, 22), QStringLiteral("Write 32"));
    Read16Button = Make<QPushButton>(RegisterGroup, "Read16Button", QRect(8, 102, 72, 22), QStringLiteral("Read 16"));
    Write16Button = Make<QPushButton>(RegisterGroup, "Write16Button", QRect(88, 102, 72, 22), QStringLiteral("Write 16"));
    Read8Button = Make<QPushButton>(RegisterGroup, "Read8Button", QRect(8, 126, 72, 22), QStringLiteral("Read 8"));
    Write8Button = Make<QPushButton>(RegisterGroup, "Write8Button", QRect(88, 126, 72, 22), QStringLiteral("Write 8"));

    GenGroup = Make<QGroupBox>(ControlPanel, "GenGroup", QRect(8, 160, 168, 104), QStringLiteral("Generic IRQs"));
    auto* genButton = Make<QPushButton>(GenGroup, "GenIRQButton", QRect(8, 20, 152, 25), QStringLiteral("Detect Generic IRQs"));
    IRQCountLabel = Make<QLabel>(GenGroup, "IRQCountLabel", QRect(8, 50, 152, 16));
    IRQCountLabel->setAlignment(Qt::AlignCenter);
    auto* abortButton = Make<QPushButton>(GenGroup, "AbortButton", QRect(8, 72, 152, 25), QStringLiteral("Abort IRQ Detect"));

    COSGroup = Make<QGroupBox>(ControlPanel, "COSGroup", QRect(8, 272, 168, 80), QStringLiteral("Change-Of-State IRQs"));
    auto* cosButton = Make<QPushButton>(COSGroup, "COSIRQButton", QRect(8, 20, 152, 25), QStringLiteral("Detect COS IRQs"));
    COSLabel = Make<QLabel>(COSGroup, "COSLabel", QRect(8, 52, 152, 16));

    WDGGroup = Make<QGroupBox>(ControlPanel, "WDGGroup", QRect(184, 0, 168, 360), QStringLiteral("Watchdog IRQs"));
    auto* wdgButton = Make<QPushButton>(WDGGroup, "WDGIRQButton", QRect(8, 20, 152, 25), QStringLiteral("Handle Watchdog IRQ"));
    MostlySoftRadio = Make<QRadioButton>(WDGGroup, "MostlySoftRadio", QRect(8, 52, 152, 18), QStringLiteral("\"Mostly Soft\" Restart"));
    SoftRadio = Make<QRadioButton>(WDGGroup, "SoftRadio", QRect(8, 72, 152, 18), QStringLiteral("\"Soft\" Restart"));
    NoRestartRadio = Make<QRadioButton>(WDGGroup, "NoRestartRadio", QRect(8, 92, 152, 18), QStringLiteral("Do Not Restart"));
    SoftRadio->setChecked(true);
    DisableWDGCheck = Make<QCheckBox>(WDGGroup, "DisableWDGCheck", QRect(8, 116, 152, 18), QStringLiteral("Disable Watchdog Timer"));
    auto* goButton = Make<QPushButton>(WDGGroup, "GoWDGButton", QRect(8, 144, 152, 25), QStringLiteral("Test Watchdog Timing"));
    auto* cancelButton = Make<QPushButton>(WDGGroup, "CancelWDGButton", QRect(8, 172, 152, 25), QStringLiteral("Cancel Watchdog Timing"));
    auto* tempButton = Make<QPushButton>(WDGGroup, "TempButton", QRect(8, 208, 152, 25), QStringLiteral("Read Temp"));
    TempLabel = Make<QLabel>(WDGGroup, "TempLabel", QRect(8, 236, 152, 16));
    auto* statusButton = Make<QPushButton>(WDGGroup, "StatusButton", QRect(8, 260, 152, 25), QStringLiteral("Read Status"));
    StatusLabel = Make<QLabel>(WDGGroup, "StatusLabel", QRect(8, 288, 152, 16));
    auto* rebootButton = Make<QPushButton>(WDGGroup, "RebootButton", QRect(8, 320, 152, 25), QStringLiteral("Reboot"));
    for (QLabel* label : {TempLabel, StatusLabel}) label->setAlignment(Qt::AlignCenter);

    WDGTime = new QTimer(this);
    WDGTime->setObjectName(QStringLiteral("WDGTime"));
    WindowThread = std::make_unique<TQtWindowThread>(this);
    WDGTimer = std::make_unique<TQtViewTimer>(WDGTime);
    IRQControl = std::make_unique<TIRQControl>(*this, *WindowThread, *WDGTimer);
    connect(WDGTime, &QTimer::timeout, this, [this] { IRQControl->WDGTimeTick(); });

    connect(CardCombo, &QComboBox::currentIndexChanged, this, &TMainForm::CardComboChange);
    connect(OffsetEdit, &QLineEdit::textChanged, this, &TMainForm::OffsetEditChange);
    connect(Read32Button, &QPushButton::clicked, this, &TMainForm::Read32ButtonClick);
    connect(Read16Button, &QPushButton::clicked, this, &TMainForm::Read16ButtonClick);
    connect(Read8Button, &QPushButton::clicked, this, &TMainForm::Read8ButtonClick);
    connect(Write32Button, &QPushButton::clicked, this, &TMainForm::Write32ButtonClick);
    connect(Write16Button, &QPushButton::clicked, this, &TMainForm::Write16ButtonClick);
    connect(Write8Button, &QPushButton::clicked, this, &TMainForm::Write8ButtonClick);
    TIRQControl* control = IRQControl.get();
    connect(genButton, &QPushButton::clicked, this, [control] { control->GenIRQButtonClick(); });
    connect(abortButton, &QPushButton::clicked, this, [control] { control->AbortButtonClick(); });
    connect(cosButton, &QPushButton::clicked, this, [control] { control->COSIRQButtonClick(); });
    connect(wdgButton, &QPushButton::clicked, this, &TMainForm::WDGIRQButtonClick);
    connect(goButton, &QPushButton::clicked, this, [control] { control->GoWDGButtonClick(); });
    connect(cancelButton, &QPushButton::clicked, this, [control] { control->CancelWDGButtonClick(); });
    connect(tempButton, &QPushButton::clicked, this,
            [this, control] { TempLabel->setText(QString::fromStdString(control->TempButtonClick())); });
    connect(statusButton, &QPushButton::clicked, this,
            [this, control] { StatusLabel->setText(QString::fromStdString(control->StatusButtonClick())); });
    connect(rebootButton, &QPushButton::clicked, this, [control] { control->RebootButtonClick(); });
}

// The card list stretches across the top and the log pane fills the right side.
void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize size = event->size();
    CardCombo->setGeometry(8, 8, size.width() - 16, 24);
    ControlPanel->setGeometry(0, kTop, kPanelWidth, size.height() - kTop);
    LogMemo->setGeometry(kPanelWidth + 8, kTop, size.width() - kPanelWidth - 16, size.height() - kTop - 8);
}
