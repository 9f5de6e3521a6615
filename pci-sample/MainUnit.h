// TMainForm: the "PELMOR Sample" window. Lists the cards, keeps a log per card
// and gives register access by offset (MainUnit.cpp, MainLayout.cpp). The
// interrupt and watchdog group boxes drive a TIRQControl, which sees the
// window only as its TCardContext. The logic itself knows no toolkit
// (SampleCards, IRQControlUnit); the Win32 window drives the same units.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "CardContext.h"
#include "IRQControlUnit.h"
#include "QtBridge.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

class TMainForm : public QWidget, public TCardContext {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    const std::vector<TCardData>& Cards() const { return CardData; }
    // Detection threads still running.
    size_t IRQThreadCount() { return IRQControl->IRQThreadCount(); }

    // TCardContext
    int SelectedCard() const override;
    TCardData& Card(int card) override;
    void AddCardLog(int card, const std::string& message) override;
    void CardChanged(int card) override;

public slots:
    void CardComboChange();
    void OffsetEditChange();
    void Read32ButtonClick();
    void Read16ButtonClick();
    void Read8ButtonClick();
    void Write32ButtonClick();
    void Write16ButtonClick();
    void Write8ButtonClick();
    void WDGIRQButtonClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void FormCreate();
    void FormCloseQuery();
    void ReadRegister(int width);
    void WriteRegister(int width);

    std::vector<TCardData> CardData;
    QTimer* WDGTime = nullptr;
    std::unique_ptr<TQtWindowThread> WindowThread;
    std::unique_ptr<TQtViewTimer> WDGTimer;
    std::unique_ptr<TIRQControl> IRQControl;

    QComboBox* CardCombo = nullptr;
    QPlainTextEdit* LogMemo = nullptr;
    QWidget* ControlPanel = nullptr;
    QGroupBox* RegisterGroup = nullptr;
    QGroupBox* GenGroup = nullptr;
    QGroupBox* COSGroup = nullptr;
    QGroupBox* WDGGroup = nullptr;
    QLineEdit* OffsetEdit = nullptr;
    QLineEdit* DataEdit = nullptr;
    QPushButton* Read32Button = nullptr;
    QPushButton* Write32Button = nullptr;
    QPushButton* Read16Button = nullptr;
    QPushButton* Write16Button = nullptr;
    QPushButton* Read8Button = nullptr;
    QPushButton* Write8Button = nullptr;
    QLabel* IRQCountLabel = nullptr;
    QLabel* COSLabel = nullptr;
    QRadioButton* MostlySoftRadio = nullptr;
    QRadioButton* SoftRadio = nullptr;
    QRadioButton* NoRestartRadio = nullptr;
    QCheckBox* DisableWDGCheck = nullptr;
    QLabel* TempLabel = nullptr;
    QLabel* StatusLabel = nullptr;
};
