/*
 * Implements the painted row widget. The constructor places five centred, transparent labels at
 * the design-width columns of kRowColumns, vertically centred in the row's height. resizeEvent
 * stretches the name label and shifts the three right-hand labels by the width gained, and
 * paintEvent fills the row one pixel line at a time with GradientColor shades of the palette's
 * button colour.
 */
#include "CardPanel.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QPainter>

namespace {
constexpr int kLabelHeight = kRowLabelHeight;

QLabel* MakeLabel(QWidget* row, const char* name, int x, int width, int top) {
    auto* label = new QLabel(row);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, top, width, kLabelHeight);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAutoFillBackground(false);
    return label;
}
}  // namespace

// LabelTop is computed once from the fixed height, e.g. (32 - 16) / 2 = 8, and every later resize
// reuses it.
TCardPanel::TCardPanel(int height, QWidget* parent) : QWidget(parent), LabelTop((height - kLabelHeight) / 2) {
    setObjectName(QStringLiteral("CardPanel"));
    setFixedHeight(height);
    resize(DesignWidth, height);
    QLabel** labels[5] = {&CardNumLabel, &NameLabel, &DeviceIDLabel, &BaseAddrLabel, &AuxBaseLabel};
    const char* names[5] = {"CardNumLabel", "NameLabel", "DeviceIDLabel", "BaseAddrLabel", "AuxBaseLabel"};
    for (size_t i = 0; i < 5; ++i)
        *labels[i] = MakeLabel(this, names[i], kRowColumns[i].X, kRowColumns[i].Width, LabelTop);
}

void TCardPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // grow is negative when the row is narrower than DesignWidth; at a width of 500 it is 84, so
    // the name label becomes 212 wide and the Device ID label moves to x = 284.
    const int grow = width() - DesignWidth;
    NameLabel->setGeometry(kRowColumns[1].X, LabelTop, kRowColumns[1].Width + grow, kLabelHeight);
    DeviceIDLabel->move(kRowColumns[2].X + grow, LabelTop);
    BaseAddrLabel->move(kRowColumns[3].X + grow, LabelTop);
    AuxBaseLabel->move(kRowColumns[4].X + grow, LabelTop);
}

void TCardPanel::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    const QColor face = palette().color(QPalette::Button);
    QPainter painter(this);
    for (int y = 0; y < h; ++y) {
        // Tinted is read at paint time, so setting it after construction takes effect at the next
        // repaint.
        const TRgb colour = GradientColor({uint8_t(face.red()), uint8_t(face.green()), uint8_t(face.blue())}, Tinted, y, h);
        painter.setPen(QColor(colour.Red, colour.Green, colour.Blue));
        painter.drawLine(0, y, w, y);
    }
}
