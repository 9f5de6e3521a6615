/*
 * Draws a scrolling multi-channel plot. SetChannels sizes one ring buffer per channel, Append
 * writes interleaved scans into them, and paintEvent draws the grid, value labels, time ticks and
 * a legend before the traces. All geometry comes from MakeLayout, which is recomputed for each
 * paint and query, so a legend that wraps onto more lines pushes the plot area up. The time axis
 * counts every scan ever appended, so once the ring wraps, the time of the first visible scan
 * follows from that total. At, Stats and the traces read the filled part from oldest to newest.
 */
#include "PlotWidget.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace kavrix::panel {

namespace {
const QColor kColors[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                          QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                          QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f)};
const QColor kClipped(0xc0, 0x00, 0x00);
// Margins of the plot area in pixels; kSwatch is the size of a legend's colour sample and kGap the
// space between legend entries.
constexpr int kLeft = 48, kTop = 8, kRight = 16, kSwatch = 12, kGap = 14;
constexpr int kAssumedWidth = 480;  // for size hints before the first layout

// The tick step for about `ticks` ticks over `span` seconds: 1, 2 or 5 times a power of ten.
double TickStep(double span, int ticks) {
  // Example: a span of 10 s over 4 ticks gives raw 2.5 and power 1, and 5 is the first multiple of
  // at least 2.5, so the step is 5; the tolerance keeps an exact raw such as 2 from being pushed
  // up by rounding.
  const double raw = span / std::max(ticks, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw * (1 - 1e-9)) return m * power;
  // Reached when raw lies between 5 and 10 times power, e.g. 7, which takes the next power of ten.
  return 10 * power;
}
}  // namespace

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Plot"));
  // paintEvent fills the whole rectangle white, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PlotWidget::SetChannels(const QStringList& names, std::size_t historyScans, double scansPerSecond) {
  names_ = names;
  clipped_.assign(names.size(), false);
  clipLevels_.clear();
  // At least two scans, so the trace has two points to join.
  capacity_ = std::max<std::size_t>(historyScans, 2);
  history_.assign(names.size(), std::vector<float>(capacity_, 0.0f));
  // New channels start the history and the time axis over.
  next_ = filled_ = 0;
  total_ = 0;
  // A rate that is not positive becomes 1 scan per second, keeping the time divisions finite.
  rate_ = scansPerSecond > 0 ? scansPerSecond : 1;
  updateGeometry();
  update();
}

void PlotWidget::SetYRange(double low, double high) {
  low_ = low;
  // An empty or inverted range becomes one unit above low, so the value scaling never divides by
  // zero.
  high_ = high > low ? high : low + 1;
  update();
}

// Takes effect on the next Stats call; nothing is repainted.
void PlotWidget::SetClipLevels(std::vector<std::pair<float, float>> levels) { clipLevels_ = std::move(levels); }

void PlotWidget::SetClipped(int channel, bool clipped) {
  // Repaints only when the flag changes.
  if (channel < 0 || channel >= Channels() || clipped_[channel] == clipped) return;
  clipped_[channel] = clipped;
  update();
}

void PlotWidget::Append(const float* values, std::size_t scans) {
  const std::size_t width = history_.size();
  if (width == 0) return;
  // total_ also counts scans about to be dropped, so the time axis stays right.
  total_ += scans;
  // Only the newest window's worth can stay.
  if (scans > capacity_) {
    // Example: capacity 100 with 250 scans of 3 channels skips 150 × 3 floats and stores the
    // newest 100 scans.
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
  // i counts from the oldest kept scan: with capacity 100, 40 filled and next_ at 40, i = 0 reads
  // slot 0; once full with next_ at 30, i = 0 reads slot 30.
  return history_[channel][(next_ + capacity_ - filled_ + i) % capacity_];
}

ChannelStats PlotWidget::Stats(int channel) const {
  ChannelStats s;
  if (channel < 0 || channel >= Channels() || filled_ == 0) return s;
  // Clipped samples are counted only for channels that SetClipLevels gave levels; a value at or
  // beyond either level counts.
  const bool levels = static_cast<std::size_t>(channel) < clipLevels_.size();
  const float lowest = levels ? clipLevels_[channel].first : 0, highest = levels ? clipLevels_[channel].second : 0;
  double sum = 0;
  s.min = s.max = At(channel, 0);
  for (std::size_t i = 0; i < filled_; ++i) {
    const float v = At(channel, i);
    s.min = std::min<double>(s.min, v);
    s.max = std::max<double>(s.max, v);
    sum += v;
    if (levels && (v <= lowest || v >= highest)) ++s.clipped;
  }
  s.samples = filled_;
  s.mean = sum / static_cast<double>(filled_);
  return s;
}

bool PlotWidget::Clipped(int channel) const { return channel >= 0 && channel < Channels() && clipped_[channel]; }

QString PlotWidget::TimeAxisTitle() { return tr("time (s)"); }

PlotWidget::Layout PlotWidget::MakeLayout(int width, int height) const {
  Layout l;
  const QFontMetrics fm = fontMetrics();
  // One text line plus 4 px: the height of every row below the plot.
  l.line = fm.height() + 4;
  // The legend, line by line from the left edge, each entry whole.
  int x = kTop, row = 0;
  std::vector<std::pair<int, QRect>> entries;  // row, rect with y relative to the legend
  for (int c = 0; c < Channels(); ++c) {
    const int w = kSwatch + 4 + fm.horizontalAdvance(names_.value(c)) + 4;
    // An entry that would pass the right edge starts a new row, unless it is first on its row,
    // which stays there even when too wide.
    if (x > kTop && x + w > width - kTop) {
      x = kTop;
      ++row;
    }
    entries.emplace_back(row, QRect(x, row * l.line, w, l.line));
    x += w + kGap;
  }
  const int rows = Channels() > 0 ? row + 1 : 0;
  // Below the plot: a line for tick labels, one for the axis title, the legend rows, and 4 px.
  l.bottom = 2 * l.line + rows * l.line + 4;  // tick labels, axis title, legend
  // The area keeps at least 1 × 1 pixel even in a tiny widget.
  l.area = QRect(kLeft, kTop, std::max(width - kLeft - kRight, 1), std::max(height - kTop - l.bottom, 1));
  l.ticksTop = l.area.bottom() + 2;
  l.titleTop = l.ticksTop + l.line;
  const int legendTop = l.titleTop + l.line;
  // Legend rectangles were placed relative to the legend's top and move down to it now.
  for (const auto& [r, rect] : entries) l.legend.push_back(rect.translated(0, legendTop));
  return l;
}

QRect PlotWidget::PlotArea() const { return MakeLayout(width(), height()).area; }

std::vector<QRect> PlotWidget::LegendRects() const { return MakeLayout(width(), height()).legend; }

double PlotWidget::FirstSeconds() const {
  // Seconds of the oldest visible scan: zero until the ring wraps, then the dropped scans over the
  // rate, e.g. 1500 total with capacity 1000 at 100 Hz gives 5 s.
  return total_ > capacity_ ? static_cast<double>(total_ - capacity_) / rate_ : 0.0;
}

std::vector<TimeTick> PlotWidget::TimeTicks() const {
  std::vector<TimeTick> ticks;
  if (capacity_ == 0) return ticks;
  const QRect area = PlotArea();
  const double span = static_cast<double>(capacity_) / rate_, first = FirstSeconds();
  // About one tick per 90 px of width, and at least two.
  const double step = TickStep(span, std::max(2, area.width() / 90));
  // Enough decimals for the step: 0.05 gives 2, 0.1 gives 1, and 1 or more gives 0.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  // Starts at the first multiple of step at or after first and stops past the window's end; the
  // tolerances keep ticks that land exactly on either edge.
  for (auto k = static_cast<long long>(std::ceil(first / step - 1e-9));; ++k) {
    const double t = static_cast<double>(k) * step;
    if (t > first + span * (1 + 1e-9)) break;
    ticks.push_back({t, area.left() + (t - first) / span * area.width(), QString::number(t, 'f', decimals)});
  }
  return ticks;
}

QSize PlotWidget::sizeHint() const { return {kAssumedWidth, 240}; }

QSize PlotWidget::minimumSizeHint() const {
  // Room for some trace above whatever the axis and the legend need at this width.
  const int width = this->width() > 1 ? this->width() : kAssumedWidth;
  // Uses the current width once laid out, because the legend's wrapping depends on it.
  return {240, kTop + 80 + MakeLayout(width, 0).bottom};
}

void PlotWidget::resizeEvent(QResizeEvent*) {
  // A new width may wrap the legend over more or fewer lines.
  const int bottom = MakeLayout(width(), 0).bottom;
  // Only a change of the bottom band asks for new size hints, which avoids a relayout on every
  // resize.
  if (bottom != laidOutBottom_) updateGeometry();
  laidOutBottom_ = bottom;
}

void PlotWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  const Layout l = MakeLayout(width(), height());
  const QRect area = l.area;
  p.setPen(QColor(0xdd, 0xdd, 0xdd));
  for (int k = 0; k <= 4; ++k) {
    // Five horizontal grid lines, labelled from high_ at the top to low_ at the bottom with 3
    // significant digits.
    const int y = area.top() + area.height() * k / 4;
    p.drawLine(area.left(), y, area.right(), y);
    p.setPen(Qt::black);
    p.drawText(QRect(0, y - 8, 44, 16), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(high_ - (high_ - low_) * k / 4, 'g', 3));
    p.setPen(QColor(0xdd, 0xdd, 0xdd));
  }
  p.setPen(Qt::black);
  p.drawRect(area);
  for (const TimeTick& tick : TimeTicks()) {
    p.drawLine(QPointF(tick.x, area.bottom()), QPointF(tick.x, area.bottom() + 3));
    p.drawText(QRectF(tick.x - 40, l.ticksTop, 80, l.line), Qt::AlignHCenter | Qt::AlignVCenter, tick.label);
  }
  p.drawText(QRect(area.left(), l.titleTop, area.width(), l.line), Qt::AlignHCenter | Qt::AlignVCenter,
             TimeAxisTitle());
  for (int c = 0; c < Channels() && c < static_cast<int>(l.legend.size()); ++c) {
    const QRect r = l.legend[c];
    p.fillRect(QRect(r.left() + 2, r.center().y() - kSwatch / 4, kSwatch, kSwatch / 2), kColors[c % std::size(kColors)]);
    // A clipped channel's entry: red, in a red frame (the statistics say how many samples).
    p.setPen(clipped_[c] ? kClipped : Qt::black);
    p.drawText(r.adjusted(kSwatch + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, names_.value(c));
    if (clipped_[c]) p.drawRect(r.adjusted(0, 1, -1, -2));
  }
  // Grid, ticks and legend are drawn even without data; traces need at least two samples.
  if (filled_ < 2 || area.width() < 2) return;

  p.setClipRect(area);
  const auto toY = [&](double v) {
    const double f = (v - low_) / (high_ - low_);
    // Values outside the range are drawn at the area's edge, not beyond it.
    return area.bottom() - std::clamp(f, 0.0, 1.0) * (area.height() - 1);
  };
  // The window spans the full width; a window not yet full fills it from the left.
  const int columns = area.width();
  const auto toX = [&](std::size_t i) { return area.left() + double(i) * columns / double(capacity_); };
  for (int c = 0; c < Channels(); ++c) {
    p.setPen(QPen(kColors[c % std::size(kColors)], 1));
    if (filled_ <= static_cast<std::size_t>(columns)) {
      // Fewer samples than columns: join them.
      QPainterPath path;
      for (std::size_t i = 0; i < filled_; ++i) {
        if (i == 0) path.moveTo(toX(i), toY(At(c, i)));
        else path.lineTo(toX(i), toY(At(c, i)));
      }
      p.drawPath(path);
      continue;
    }
    // Decimation: the extent of each column's samples, joined to the next column.
    double lastLow = 0, lastHigh = 0;
    for (int x = 0; x < columns; ++x) {
      // Column x covers scans capacity·x/columns up to capacity·(x+1)/columns, at least one; e.g.
      // capacity 1000 over 400 columns gives 2 or 3 scans a column, and columns past the filled
      // part end the loop.
      const std::size_t begin = capacity_ * x / columns;
      if (begin >= filled_) break;
      const std::size_t end = std::min(filled_, std::max(begin + 1, capacity_ * (x + 1) / columns));
      float lo = At(c, begin), hi = lo;
      for (std::size_t i = begin + 1; i < end; ++i) {
        const float v = At(c, i);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      // Screen y grows downward, so yLow is at least yHigh; a gap means this column lies wholly
      // below or above the previous one.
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
}

}  // namespace kavrix::panel
