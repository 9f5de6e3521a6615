#include "MainUnit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "CardPanel.h"
#include "HexText.h"
#include "MessageBoxSeam.h"
#include "OSTRELRegistry.h"
#include "PELMOR.h"
#include "UACBridge.h"

#if defined(_WIN32)
#  include <windows.h>
#endif

namespace {
constexpr int kClientWidth = 416;
constexpr int kBelowRows = 216;  // text pane and button strip keep this height
constexpr int kHeadingHeight = 18;
constexpr int kRowHeight = 32;
constexpr uint32_t ERROR_CANCELLED = 1223;

QString Introduction() {
    const QString bullet = QString(QChar(0x2022)) + ' ';
    QString text = QStringLiteral("PELMORFind finds cards that use the PELMOR driver, and displays information about them.\r\n\r\n");
    for (const char* line :
         {"Each card's CardNum is unique, but only sticks around until the next reboot.",
          "Name is the \"friendly name\" for human use.",
          "Device ID is the software friendly equivalent of the name for program use.",
          "While card-relative addressing mode is preferred (see RelInPort in the Software Reference Manual), the base "
          "address can be used for absolute addressing of the card's registers.",
          "Only a few device types have an aux base address; it's used to access auxiliary registers."})
        text += bullet + QString::fromLatin1(line) + QStringLiteral("\r\n");
    return text + QStringLiteral("\r\n");
}

QString HexColumn(uint32_t value) { return HexText(value, 4) + 'h'; }
}  // namespace

TFindServices TFindServices::System() {
    return {&::IsAdministrator, &::IsWow64Process32, &::StartElevated, [] { QCoreApplication::exit(0); }};
}

TMainForm::TMainForm(const QStringList& arguments, TFindServices services, QWidget* parent)
    : QWidget(parent), Services(std::move(services)) {
    setWindowTitle(QStringLiteral("PELMORFind"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    RowsLayout = new QVBoxLayout;
    RowsLayout->setSpacing(0);
    layout->addLayout(RowsLayout);
    BlurbMemo = new QPlainTextEdit(this);
    BlurbMemo->setObjectName(QStringLiteral("BlurbMemo"));
    BlurbMemo->setReadOnly(true);
    BlurbMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(BlurbMemo, 1);
    AdminPanel = new QWidget(this);
    AdminPanel->setObjectName(QStringLiteral("AdminPanel"));
    AdminPanel->setFixedHeight(41);
    layout->addWidget(AdminPanel);
    OSTRELRegButton = new QPushButton(QStringLiteral("Save OSTREL Registry"), AdminPanel);
    OSTRELRegButton->setObjectName(QStringLiteral("OSTRELRegButton"));
    OSTRELRegButton->setGeometry(136, 8, 145, 25);
    OSTRELRegButton->setDefault(true);
    connect(OSTRELRegButton, &QPushButton::clicked, this, [this] { OSTRELRegButtonClick(OSTRELRegButton); });
    FormCreate(arguments);
}

void TMainForm::FormCreate(const QStringList& arguments) {
    resize(kClientWidth, height());
    setFont(QFont(QStringLiteral("Tahoma")));
    Admin = Services.IsAdministrator();
    ListCards();
    ReadSwitches(arguments);
}

void TMainForm::SetBlurb(const QString& text) {
    Blurb = text;
    BlurbMemo->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TMainForm::ListCards() {
    const uint32_t n = GetNumCards();
    if (n == 0) {
        SetBlurb(QStringLiteral("No Cards Found. Check Device Manager and resolve any errors present.\r\n\r\n") +
                 Introduction());
        resize(width(), kBelowRows);
        return;
    }
    SetBlurb((n == 1 ? QStringLiteral("1 card found.\r\n\r\n")
                     : QString::number(n) + QStringLiteral(" cards found.\r\n") + QStringLiteral("\r\n")) +
             Introduction());
    OSTRELRegButton->setFocus();

    TCardPanel* heading = AddCardPanel(kHeadingHeight);
    heading->Tinted = false;
    heading->CardNumLabel->setText(QStringLiteral("CardNum"));
    heading->NameLabel->setText(QStringLiteral("Name"));
    heading->DeviceIDLabel->setText(QStringLiteral("Device ID"));
    heading->BaseAddrLabel->setText(QStringLiteral("Base Addr"));
    heading->AuxBaseLabel->setText(QStringLiteral("Aux Base"));

    bool auxSeen = false;
    for (uint32_t i = 0; i < n; ++i) {
        TCardPanel* row = AddCardPanel(kRowHeight);
        row->CardNumLabel->setText(QString::number(i));
        uint32_t deviceId = 0, base = 0, nameSize = 260;
        char name[260] = {};
        if (!QueryCardInfo(int32_t(i), &deviceId, &base, &nameSize, name)) {
            row->NameLabel->setText(QStringLiteral("Error ") + QString::number(GetLastError()));
            continue;
        }
        row->DeviceIDLabel->setText(HexColumn(deviceId));
        row->BaseAddrLabel->setText(HexColumn(base));
        row->NameLabel->setText(QString::fromLocal8Bit(name, qBound<int>(0, int(nameSize) - 1, int(sizeof name) - 1)));
        uint32_t auxBase = 0;
        if (QueryBARBase(int32_t(i), 3, &auxBase) && auxBase != 0) {
            row->AuxBaseLabel->setText(HexColumn(auxBase));
            auxSeen = true;
        }
    }
    SetBlurb(Blurb + (auxSeen ? QStringLiteral("Most of this information is from QueryCardInfo in our PELMOR.DLL, but "
                                               "the aux base is from QueryBARBase with a BARIndex of 3.")
                              : QStringLiteral("The information shown is from QueryCardInfo in our PELMOR.DLL.")));
}

TCardPanel* TMainForm::AddCardPanel(int height) {
    auto* row = new TCardPanel(height, this);
    RowsLayout->addWidget(row);
    CardPanels.push_back(row);
    RunningTop += height;
    resize(width(), RunningTop + kBelowRows);
    return row;
}

bool TMainForm::SwitchMatches(const QString& argument, const QString& name) {
    QString word = argument.toUpper();
    if (word.startsWith('/')) word.remove(0, 1);
    return word == name;
}

void TMainForm::ReadSwitches(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (SwitchMatches(argument, QStringLiteral("ADDREG"))) {
            if (Admin) Pending = true;
        } else if (SwitchMatches(argument, QStringLiteral("ADMINORADDREG"))) {
            Pending = true;
        } else if (SwitchMatches(argument, QStringLiteral("NOSHOW"))) {
            if (!Hidden) QTimer::singleShot(0, this, &TMainForm::HiddenRun);  // the idle handler
            Hidden = true;
        }
    }
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!Hidden) FormShow();  // "NOSHOW" removes the show handler
}

void TMainForm::FormShow() {
    if (!Pending) return;
    QTimer::singleShot(0, this, &TMainForm::ExportNow);
    Pending = false;
}

void TMainForm::ExportNow() {
    OSTRELRegButtonClick(nullptr);
    BringToFront();
}

void TMainForm::BringToFront() {
    if (!isVisible()) return;
#if defined(_WIN32)
    const HWND window = reinterpret_cast<HWND>(winId());
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
#else
    raise();
    activateWindow();
#endif
}

void TMainForm::HiddenRun() {
    if (Pending) {
        Pending = false;
        ExportNow();
    }
    Services.EndApplication();
}

void TMainForm::OSTRELRegButtonClick(QObject* sender) {
    if (!Admin) {
        const uint32_t error =
            Services.StartElevated(QCoreApplication::applicationFilePath(), QStringLiteral("/ADDREG"));
        // Declining the prompt leaves this instance as it was; any other
        // outcome hands over to the new instance (or nothing, when it failed).
        if (error != ERROR_CANCELLED) close();
        return;
    }
    const bool wow64 = Services.IsWow64();
    const uint32_t n = GetNumCards();
    const QByteArray config = BuildPCICommonConfig(n);
    try {
        WriteOSTRELRegistry(TRegistryView::View32, n, config);
        if (wow64) WriteOSTRELRegistry(TRegistryView::View64, n, config);
    } catch (const TRegistryError& error) {
        // The application's default error box; the export stops here.
        ShowMessageBox(this, {QString::fromStdString(error.what()), QGuiApplication::applicationDisplayName(),
                              QMessageBox::Critical, QMessageBox::Ok});
        return;
    }
    if (sender)
        ShowMessageBox(this, {QStringLiteral("OSTREL registry data saved for %1 devices.").arg(n),
                              QStringLiteral("Success"), QMessageBox::Information, QMessageBox::Ok});
}
