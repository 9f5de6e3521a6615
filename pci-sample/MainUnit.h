// TMainForm: the "PELMOR Sample" window. Lists the cards, keeps a log per card,
// gives register access by offset (MainUnit.cpp), and runs interrupt
// detection and the watchdog exercises (MainUnitIRQ.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include <QString>
#include <QWidget>

#include "IRQThreadUnit.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

struct TCardData {
    uint32_t BaseAddr = 0;
    int32_t COSCount = 0;  // 0: no change-of-state interrupts
    bool IsWatchdog = false;
    int32_t IRQCount = 0;
    std::vector<TCOSData> COSData;
    QString Log;
    int32_t PetCount = 0;
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void AddCardLog(int card, const QString& message);
    const std::vector<TCardData>& Cards() const { return CardData; }

public slots:
    void CardComboChange();
    void OffsetEditChange();
    void Read32ButtonClick();
    void Read16ButtonClick();
    void Read8ButtonClick();
    void Write32ButtonClick();
    void Write16ButtonClick();
    void Write8ButtonClick();

    void GenIRQButtonClick();
    void COSIRQButtonClick();
    void AbortButtonClick();
    void WDGIRQButtonClick();
    void GoWDGButtonClick();
    void CancelWDGButtonClick();
    void TempButtonClick();
    void StatusButtonClick();
    void RebootButtonClick();
    void WDGPetTimer();
    void WDGWaitTimer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void IRQArrived(TIRQThread* thread);
    void IRQDone(TIRQThread* thread);

private:
    void BuildControls();
    void FormCreate();
    void FormCloseQuery();
    int SelectedCard() const;
    void ReadRegister(int width);
    void WriteRegister(int width);
    void StartDetection(int32_t cosCount, const QString& message);
    void ReapThread(TIRQThread* thread);
    void StopIRQThreads();
    void SwitchWDGTimeHandler(void (TMainForm::*handler)(), int intervalMs);
    bool WatchdogStatusBit(int card) const;

    std::vector<TCardData> CardData;
    std::vector<TIRQThread*> IRQThreads;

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
    QTimer* WDGTime = nullptr;
};
