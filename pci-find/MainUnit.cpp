/*
 * Builds the Qt window for the finder and serves as the finder's view. The constructor lays out
 * the card rows, the read-only text and the admin panel with its export button, then runs the
 * finder's Create and shows the resulting listing; showEvent later hands over to the finder's
 * Shown. The view methods carry the finder's requests out in Qt as message boxes, zero-delay
 * timers, raising, closing and ending the application.
 */
#include "MainUnit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "CardPanel.h"
#include "MessageBoxSeam.h"
#include "OSTRELRegistry.h"

namespace {
QString Text(const std::string& text) { return QString::fromStdString(text); }

std::vector<std::string> Words(const QStringList& arguments) {
    std::vector<std::string> words;
    for (const QString& argument : arguments) words.push_back(argument.toStdString());
    return words;
}
}  // namespace

// Without an endApplication, the default lambda exits the event loop with code 0; Finder is built
// after End, as declared, and gets this window as its view.
TMainForm::TMainForm(const QStringList& arguments, TFindServices services, std::function<void()> endApplication,
                     QWidget* parent)
    : QWidget(parent),
      End(endApplication ? std::move(endApplication) : [] { QCoreApplication::exit(0); }),
      Finder(*this, SystemRegistry(), std::move(services)) {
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
    // The text gets a stretch factor of 1, so any extra height goes to it while the rows and the
    // fixed-height admin panel keep their size.
    layout->addWidget(BlurbMemo, 1);
    AdminPanel = new QWidget(this);
    AdminPanel->setObjectName(QStringLiteral("AdminPanel"));
    AdminPanel->setFixedHeight(kFindAdminPanelHeight);
    layout->addWidget(AdminPanel);
    OSTRELRegButton = new QPushButton(QStringLiteral("Save OSTREL Registry"), AdminPanel);
    OSTRELRegButton->setObjectName(QStringLiteral("OSTRELRegButton"));
    OSTRELRegButton->setGeometry(136, 8, 145, 25);
    OSTRELRegButton->setDefault(true);
    connect(OSTRELRegButton, &QPushButton::clicked, this, [this] { Finder.OSTRELRegButtonClick(true); });

    // FormCreate
    resize(kFindClientWidth, height());
    setFont(QFont(QStringLiteral("Tahoma")));
    // Create must come before ShowListing, which reads the listing that Create fills; under
    // NOSHOW, Create queues the hidden run, which fires only once the event loop runs.
    Finder.Create(Words(arguments));
    ShowListing();
}

void TMainForm::ShowListing() {
    const TCardListing& listing = Finder.Listing();
    // The listing text ends its lines in CR LF; they are turned into LF before the text is shown.
    BlurbMemo->setPlainText(Text(listing.Blurb).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // The button takes focus only when cards were found, that is, when the heading row is present.
    if (!listing.Rows.empty()) OSTRELRegButton->setFocus();
    for (const TCardRow& row : listing.Rows) AddCardPanel(row);
    resize(width(), listing.ClientHeight);
}

TCardPanel* TMainForm::AddCardPanel(const TCardRow& row) {
    auto* panel = new TCardPanel(row.Height, this);
    panel->Tinted = row.Tinted;
    QLabel* labels[5] = {panel->CardNumLabel, panel->NameLabel, panel->DeviceIDLabel, panel->BaseAddrLabel,
                         panel->AuxBaseLabel};
    for (size_t i = 0; i < 5; ++i) labels[i]->setText(Text(row.Texts[i]));
    RowsLayout->addWidget(panel);
    CardPanels.push_back(panel);
    return panel;
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Finder.Shown();
}

void TMainForm::ShowBox(const std::string& text, const std::string& caption, TBoxKind kind) {
    ShowMessageBox(this, {Text(text), Text(caption),
                          kind == TBoxKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                          QMessageBox::Ok});
}

// With this window as the timer's context, the work is dropped if the window is destroyed before
// the timer fires.
void TMainForm::WhenIdle(std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); }

void TMainForm::BringToFront() {
    if (!isVisible()) return;
    raise();
    activateWindow();
}

void TMainForm::CloseWindow() { close(); }

void TMainForm::EndApplication() { End(); }

std::string TMainForm::ApplicationTitle() const { return QGuiApplication::applicationDisplayName().toStdString(); }
