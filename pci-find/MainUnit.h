// TMainForm: the "PELMORFind" window. Lists the cards as painted rows over an
// explanatory text and saves their registry description, elevating itself when
// it lacks the rights to.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QStringList>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class TCardPanel;

// The operating-system services the window uses; tests replace them.
struct TFindServices {
    std::function<bool()> IsAdministrator;
    std::function<bool()> IsWow64;
    std::function<uint32_t(const QString& program, const QString& parameters)> StartElevated;
    std::function<void()> EndApplication;
    static TFindServices System();
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // arguments: the command line without the program name.
    explicit TMainForm(const QStringList& arguments, TFindServices services = TFindServices::System(),
                       QWidget* parent = nullptr);

    bool IsAdmin() const { return Admin; }
    bool ExportPending() const { return Pending; }
    // "NOSHOW": the window is never to be shown.
    bool NoShow() const { return Hidden; }
    const std::vector<TCardPanel*>& Rows() const { return CardPanels; }

    // Whole-word, case-insensitive, one optional leading "/".
    static bool SwitchMatches(const QString& argument, const QString& name);

public slots:
    // sender null: no message box (the export of an elevated or silent start).
    void OSTRELRegButtonClick(QObject* sender);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate(const QStringList& arguments);
    void ListCards();
    TCardPanel* AddCardPanel(int height);
    void ReadSwitches(const QStringList& arguments);
    void FormShow();
    void ExportNow();
    void HiddenRun();
    void SetBlurb(const QString& text);
    void BringToFront();

    TFindServices Services;
    bool Admin = false;
    bool Pending = false;
    bool Hidden = false;
    int RunningTop = 0;
    std::vector<TCardPanel*> CardPanels;
    QString Blurb;
    QVBoxLayout* RowsLayout = nullptr;
    QPlainTextEdit* BlurbMemo = nullptr;
    QWidget* AdminPanel = nullptr;
    QPushButton* OSTRELRegButton = nullptr;
};
