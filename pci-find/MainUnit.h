// TMainForm: the "PELMORFind" window (Qt). Shows the listing of a TFinder as
// painted rows over an explanatory text; the finder does the rest (command
// line, registry export, elevation) and is the same under the Win32 window.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "Finder.h"

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class TCardPanel;

class TMainForm : public QWidget, private TFinderView {
    Q_OBJECT
public:
    // arguments: the command line without the program name. endApplication:
    // how a hidden run ends the program (default: the application quits).
    explicit TMainForm(const QStringList& arguments, TFindServices services = TFindServices::System(),
                       std::function<void()> endApplication = {}, QWidget* parent = nullptr);

    bool IsAdmin() const { return Finder.IsAdmin(); }
    bool ExportPending() const { return Finder.ExportPending(); }
    // "NOSHOW": the window is never to be shown.
    bool NoShow() const { return Finder.NoShow(); }
    const std::vector<TCardPanel*>& Rows() const { return CardPanels; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // TFinderView
    void ShowBox(const std::string& text, const std::string& caption, TBoxKind kind) override;
    void WhenIdle(std::function<void()> work) override;
    void BringToFront() override;
    void CloseWindow() override;
    void EndApplication() override;
    std::string ApplicationTitle() const override;

    void ShowListing();
    TCardPanel* AddCardPanel(const TCardRow& row);

    std::function<void()> End;
    TFinder Finder;
    std::vector<TCardPanel*> CardPanels;
    QVBoxLayout* RowsLayout = nullptr;
    QPlainTextEdit* BlurbMemo = nullptr;
    QWidget* AdminPanel = nullptr;
    QPushButton* OSTRELRegButton = nullptr;
};
