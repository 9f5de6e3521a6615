#include "PlotWidget.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

namespace kavrix::panel {

namespace {
const QColor kColors[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                          QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                          QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f)};
}

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Plot"));
  setMinimumSize(240, 160);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PlotWidget::SetChannels(const QStringList& names, std::size_t historyScans) {
  names_ = names;
  capacity_ = std::max<std::size_t>(historyScans, 2);
  history_.assign(names.size(), std::vector<float>(capacity_, 0.0f));
  next_ = filled_ = 0;
  update();
}

void PlotWidget::SetYRange(double low, double high) {
  low_ = low;
  high_ = high > low ? high : low + 1;
  update();
}

void PlotWidget::Append(const float* values, std::size_t scans) {
  const std::size_t width = history_.size();
  if (width == 0) return;
  // Only the newest window's worth can stay.
  if (scans > capacity_) {
    values += (scans - capacity_) * width;
    scans = capacity_;
  }
  for (std::size_t s = 0; s < scans; ++s) {
    for (std::size_t c = 0; c < width; ++c) history_[c][next_] = values[s * width + c];
    next_ = (next_ + 1) % capacity_;
  }
  filled_ = std::min(capacity_, filled_ + scans);
}

float PlotWidget::At(int channel, std::size_t i) const {
  return history_[channel][(next_ + capacity_ - filled_ + i) % capacity_];
}

ChannelStats PlotWidget::Stats(int channel) const {
  ChannelStats s;
  if (channel < 0 || channel >= Channels() || filled_ == 0) return s;
  double sum = 0;
  s.min = s.max = At(channel, 0);
  for (std::size_t i = 0; i < filled_; ++i) {
    const double v = At(channel, i);
    s.min = std::min(s.min, v);
    s.max = std::max(s.max, v);
    sum += v;
  }
  s.samples = filled_;
  s.mean = sum / static_cast<double>(filled_);
  return s;
}

void PlotWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  const QRect area = rect().adjusted(48, 8, -8, -20);
  p.setPen(QColor(0xdd, 0xdd, 0xdd));
  for (int k = 0; k <= 4; ++k) {
    const int y = area.top() + area.height() * k / 4;
    p.drawLine(area.left(), y, area.right(), y);
    p.setPen(Qt::black);
    p.drawText(QRect(0, y - 8, 44, 16), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(high_ - (high_ - low_) * k / 4, 'g', 3));
    p.setPen(QColor(0xdd, 0xdd, 0xdd));
  }
  p.setPen(Qt::black);
  p.drawRect(area);
  if (filled_ < 2 || area.width() < 2) return;

  const auto toY = [&](double v) {
    const double f = (v - low_) / (high_ - low_);
    return area.bottom() - std::clamp(f, 0.0, 1.0) * area.height();
  };
  const int columns = area.width();
  for (int c = 0; c < Channels(); ++c) {
    p.setPen(QPen(kColors[c % std::size(kColors)], 1));
    if (filled_ <= static_cast<std::size_t>(columns)) {
      // Fewer samples than columns: join them.
      QPainterPath path;
      for (std::size_t i = 0; i < filled_; ++i) {
        const double x = area.left() + double(i) * columns / double(filled_ - 1);
        if (i == 0) path.moveTo(x, toY(At(c, i)));
        else path.lineTo(x, toY(At(c, i)));
      }
      p.drawPath(path);
      continue;
    }
    // Decimation: the extent of each column's samples, joined to the next column.
    double lastLow = 0, lastHigh = 0;
    for (int x = 0; x < columns; ++x) {
      const std::size_t begin = filled_ * x / columns;
      const std::size_t end = std::max(begin + 1, filled_ * (x + 1) / columns);
      float lo = At(c, begin), hi = lo;
      for (std::size_t i = begin + 1; i < end; ++i) {
        const float v = At(c, i);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      const double yLow = toY(lo), yHigh = toY(hi);
      const int px = area.left() + x;
      if (x > 0) {
        // Bridge the gap to the previous column so a slow edge stays a line.
        if (yHigh > lastLow) p.drawLine(QPointF(px - 1, lastLow), QPointF(px, yHigh));
        else if (yLow < lastHigh) p.drawLine(QPointF(px - 1, lastHigh), QPointF(px, yLow));
      }
      p.drawLine(QPointF(px, yLow), QPointF(px, yHigh));
      lastLow = yLow;
      lastHigh = yHigh;
    }
  }
  for (int c = 0; c < Channels(); ++c) {
    p.setPen(kColors[c % std::size(kColors)]);
    p.drawText(area.left() + 6 + 60 * c, area.bottom() + 16, names_.value(c));
  }
}

}  // namespace kavrix::panel
