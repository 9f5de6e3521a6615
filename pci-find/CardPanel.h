// TCardPanel: one painted row of the card listing, with five transparent labels
// over a vertical gradient.
#pragma once

#include <QColor>
#include <QWidget>

#include "CardListing.h"

class QLabel;

class TCardPanel : public QWidget {
    Q_OBJECT
public:
    // The labels are placed for a row as wide as the window's designed client
    // width; the name column widens and the three right-hand columns follow
    // the right edge when the row gets wider.
    static constexpr int DesignWidth = kFindClientWidth;

    TCardPanel(int height, QWidget* parent);

    QLabel* CardNumLabel = nullptr;
    QLabel* NameLabel = nullptr;
    QLabel* DeviceIDLabel = nullptr;
    QLabel* BaseAddrLabel = nullptr;
    QLabel* AuxBaseLabel = nullptr;
    bool Tinted = true;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int LabelTop;
};
