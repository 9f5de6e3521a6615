#include "CardPanel.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QPainter>

namespace {
constexpr int kLabelHeight = 16;

// Nearest integer, ties to even (the default floating-point rounding mode).
int RoundEven(double value) { return int(std::nearbyint(value)); }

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

TCardPanel::TCardPanel(int height, QWidget* parent) : QWidget(parent), LabelTop((height - kLabelHeight) / 2) {
    setObjectName(QStringLiteral("CardPanel"));
    setFixedHeight(height);
    resize(DesignWidth, height);
    CardNumLabel = MakeLabel(this, "CardNumLabel", 8, 48, LabelTop);
    NameLabel = MakeLabel(this, "NameLabel", 64, 128, LabelTop);
    DeviceIDLabel = MakeLabel(this, "DeviceIDLabel", 200, 64, LabelTop);
    BaseAddrLabel = MakeLabel(this, "BaseAddrLabel", 272, 64, LabelTop);
    AuxBaseLabel = MakeLabel(this, "AuxBaseLabel", 344, 64, LabelTop);
}

void TCardPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int grow = width() - DesignWidth;
    NameLabel->setGeometry(64, LabelTop, 128 + grow, kLabelHeight);
    DeviceIDLabel->move(200 + grow, LabelTop);
    BaseAddrLabel->move(272 + grow, LabelTop);
    AuxBaseLabel->move(344 + grow, LabelTop);
}

QColor TCardPanel::GradientColor(QColor face, bool tinted, int y, int h) {
    double channels[3] = {double(face.red()), double(face.green()), double(face.blue())};
    if (tinted) {
        channels[0] = RoundEven(channels[0] * 0.9);
        channels[1] = RoundEven(channels[1] * 0.9);
        channels[2] = RoundEven(channels[2] * 0.9 + 25.5);
    }
    // The stored values are single precision; each is computed from the
    // previous ones and then rounded to single.
    const float step = h > 1 ? float(1.0 / double(h - 1)) : 0.0f;  // a 1-pixel row has no slope
    const float t = float(0.5 - double(y) * double(step));
    const float e = float(double(t) / 3.0);
    const float k = float(1.0 - std::fabs(double(e)));
    const float add = e > 0 ? float(255.0 * double(e)) : 0.0f;
    int out[3];
    for (int i = 0; i < 3; ++i) out[i] = std::clamp(RoundEven(channels[i] * double(k) + double(add)), 0, 255);
    return QColor(out[0], out[1], out[2]);
}

void TCardPanel::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    const QColor face = palette().color(QPalette::Button);
    QPainter painter(this);
    for (int y = 0; y < h; ++y) {
        painter.setPen(GradientColor(face, Tinted, y, h));
        painter.drawLine(0, y, w, y);
    }
}
