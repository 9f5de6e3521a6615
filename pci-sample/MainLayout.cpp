// The controls of the "PELMOR Sample" window, at the design places both
// windows take from DrellingLayout.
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

#include <map>

#include "DrellingLayout.h"

#include "MainUnit.h"

namespace {
constexpr int kPanelWidth = kControlPanelWidth;
constexpr int kTop = kControlPanelTop;

// The arguments come before the parent, so a QGroupBox is built as (text, parent) and the combo
// box as (parent). The parent widget owns the new child.
template <class W, class... A> W* Make(QWidget* parent, const char* name, QRect bounds, A&&... args) {
    auto* widget = new W(std::forward<A>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(bounds);
    return widget;
}

// The switch covers every TControlKind; nullptr comes back only for a value outside the enum.
QWidget* MakeControl(QWidget* parent, const TControlPlace& place) {
    const QRect bounds(place.X, place.Y, place.Width, place.Height);
    const QString text = QString::fromUtf8(place.Text);
    switch (place.Kind) {
    case TControlKind::Group: return Make<QGroupBox>(parent, place.Name, bounds, text);
    case TControlKind::Label: return Make<QLabel>(parent, place.Name, bounds, text);
    case TControlKind::CentredLabel: {
        auto* label = Make<QLabel>(parent, place.Name, bounds, text);
        label->setAlignment(Qt::AlignCenter);
        return label;
    }
    case TControlKind::Edit: return Make<QLineEdit>(parent, place.Name, bounds, text);
    case TControlKind::Button: return Make<QPushButton>(parent, place.Name, bounds, text);
    case TControlKind::Radio: return Make<QRadioButton>(parent, place.Name, bounds, text);
    case TControlKind::Check: return Make<QCheckBox>(parent, place.Name, bounds, text);
    }
    return nullptr;
}
}  // namespace

void TMainForm::BuildControls() {
    setWindowTitle(QStringLiteral("PELMOR Sample"));
    resize(kDrellingWidth, kDrellingHeight);

    // Leaves an 8-pixel margin on each side.
    CardCombo = Make<QComboBox>(this, "CardCombo", QRect(8, 8, kDrellingWidth - 16, 24));
    CardCombo->setEditable(false);

    // The panel has a fixed width on the left. With the design width of 608, the log is 608 - 352
    // - 16 = 240 pixels wide.
    ControlPanel = Make<QWidget>(this, "ControlPanel", QRect(0, kTop, kPanelWidth, kDrellingHeight - kTop));
    LogMemo = Make<QPlainTextEdit>(this, "LogMemo", QRect(kPanelWidth + 8, kTop, kDrellingWidth - kPanelWidth - 16,
                                                          kDrellingHeight - kTop - 8));
    LogMemo->setReadOnly(true);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    std::map<int, QWidget*> controls;
    for (size_t i = 0; i < kDrellingControlCount; ++i) {
        const TControlPlace& place = kDrellingControls[i];
        // A Group of 0 means the control panel. Otherwise controls.at throws std::out_of_range
        // unless the group box row came earlier in the table.
        controls[place.Id] = MakeControl(place.Group ? controls.at(place.Group) : ControlPanel, place);
    }
    // These casts do not check the widget's type, so each id's kind in the table must match the
    // cast used for it.
    auto widget = [&controls](int id) { return controls.at(id); };
    auto button = [&controls](int id) { return static_cast<QPushButton*>(controls.at(id)); };
    auto label = [&controls](int id) { return static_cast<QLabel*>(controls.at(id)); };
    RegisterGroup = static_cast<QGroupBox*>(widget(idRegisterGroup));
    GenGroup = static_cast<QGroupBox*>(widget(idGenGroup));
    COSGroup = static_cast<QGroupBox*>(widget(idCOSGroup));
    WDGGroup = static_cast<QGroupBox*>(widget(idWDGGroup));
    OffsetEdit = static_cast<QLineEdit*>(widget(idOffsetEdit));
    DataEdit = static_cast<QLineEdit*>(widget(idDataEdit));
    label(idOffsetLabel)->setBuddy(OffsetEdit);
    label(idDataLabel)->setBuddy(DataEdit);
    Read32Button = button(idRead32Button);
    Write32Button = button(idWrite32Button);
    Read16Button = button(idRead16Button);
    Write16Button = button(idWrite16Button);
    Read8Button = button(idRead8Button);
    Write8Button = button(idWrite8Button);
    IRQCountLabel = label(idIRQCountLabel);
    COSLabel = label(idCOSLabel);
    MostlySoftRadio = static_cast<QRadioButton*>(widget(idMostlySoftRadio));
    SoftRadio = static_cast<QRadioButton*>(widget(idSoftRadio));
    NoRestartRadio = static_cast<QRadioButton*>(widget(idNoRestartRadio));
    // "Soft" restart is the choice selected at start.
    SoftRadio->setChecked(true);
    DisableWDGCheck = static_cast<QCheckBox*>(widget(idDisableWDGCheck));
    TempLabel = label(idTempLabel);
    StatusLabel = label(idStatusLabel);
    QPushButton* genButton = button(idGenIRQButton);
    QPushButton* abortButton = button(idAbortButton);
    QPushButton* cosButton = button(idCOSIRQButton);
    QPushButton* wdgButton = button(idWDGIRQButton);
    QPushButton* goButton = button(idGoWDGButton);
    QPushButton* cancelButton = button(idCancelWDGButton);
    QPushButton* tempButton = button(idTempButton);
    QPushButton* statusButton = button(idStatusButton);
    QPushButton* rebootButton = button(idRebootButton);

    WDGTime = new QTimer(this);
    WDGTime->setObjectName(QStringLiteral("WDGTime"));
    WindowThread = std::make_unique<TQtWindowThread>(this);
    WDGTimer = std::make_unique<TQtViewTimer>(WDGTime);
    // TIRQControl keeps references to both adapters and to this form as its card context, so they
    // must exist before it is built.
    IRQControl = std::make_unique<TIRQControl>(*this, *WindowThread, *WDGTimer);
    // The form is the connection's context object, so the connection ends when the form goes.
    connect(WDGTime, &QTimer::timeout, this, [this] { IRQControl->WDGTimeTick(); });

    connect(CardCombo, &QComboBox::currentIndexChanged, this, &TMainForm::CardComboChange);
    connect(OffsetEdit, &QLineEdit::textChanged, this, &TMainForm::OffsetEditChange);
    connect(Read32Button, &QPushButton::clicked, this, &TMainForm::Read32ButtonClick);
    connect(Read16Button, &QPushButton::clicked, this, &TMainForm::Read16ButtonClick);
    connect(Read8Button, &QPushButton::clicked, this, &TMainForm::Read8ButtonClick);
    connect(Write32Button, &QPushButton::clicked, this, &TMainForm::Write32ButtonClick);
    connect(Write16Button, &QPushButton::clicked, this, &TMainForm::Write16ButtonClick);
    connect(Write8Button, &QPushButton::clicked, this, &TMainForm::Write8ButtonClick);
    // The lambdas capture a raw pointer, which stays valid for as long as IRQControl owns the
    // object.
    TIRQControl* control = IRQControl.get();
    connect(genButton, &QPushButton::clicked, this, [control] { control->GenIRQButtonClick(); });
    connect(abortButton, &QPushButton::clicked, this, [control] { control->AbortButtonClick(); });
    connect(cosButton, &QPushButton::clicked, this, [control] { control->COSIRQButtonClick(); });
    connect(wdgButton, &QPushButton::clicked, this, &TMainForm::WDGIRQButtonClick);
    connect(goButton, &QPushButton::clicked, this, [control] { control->GoWDGButtonClick(); });
    connect(cancelButton, &QPushButton::clicked, this, [control] { control->CancelWDGButtonClick(); });
    // An empty string, returned when no card is selected, clears the label.
    connect(tempButton, &QPushButton::clicked, this,
            [this, control] { TempLabel->setText(QString::fromStdString(control->TempButtonClick())); });
    connect(statusButton, &QPushButton::clicked, this,
            [this, control] { StatusLabel->setText(QString::fromStdString(control->StatusButtonClick())); });
    connect(rebootButton, &QPushButton::clicked, this, [control] { control->RebootButtonClick(); });
}

// The card list stretches across the top and the log pane fills the right side.
void TMainForm::resizeEvent(QResizeEvent* event) {
    // The same margins as BuildControls are used. The control panel keeps its width and only its
    // height follows the window.
    QWidget::resizeEvent(event);
    const QSize size = event->size();
    CardCombo->setGeometry(8, 8, size.width() - 16, 24);
    ControlPanel->setGeometry(0, kTop, kPanelWidth, size.height() - kTop);
    LogMemo->setGeometry(kPanelWidth + 8, kTop, size.width() - kPanelWidth - 16, size.height() - kTop - 8);
}
