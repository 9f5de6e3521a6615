// A live plot of a few channels drawn with QPainter. It keeps the newest scans of a fixed
// time window and draws them decimated: each pixel column shows the minimum and maximum
// of the samples that fall into it, so a short spike stays visible and the cost of a
// frame depends on the window, not on the sample rate's effect on the number of points
// drawn. Below the traces: a time axis in seconds since the first scan, then the legend,
// wrapped over as many lines as the channels need; a channel whose samples reach the
// ends of its range is marked clipped there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <QStringList>
#include <QWidget>

namespace kavrix::panel {

struct ChannelStats {
  double min = 0, max = 0, mean = 0;
  std::size_t samples = 0;
  std::size_t clipped = 0;  // samples at or beyond the ends of the channel's range
};

struct TimeTick {
  double seconds = 0;
  double x = 0;  // in the widget
  QString label;
};

class PlotWidget : public QWidget {
  Q_OBJECT
 public:
  explicit PlotWidget(QWidget* parent = nullptr);

  // Starts over with these channels and a window of `historyScans` scans, taken at
  // `scansPerSecond` (the time axis).
  void SetChannels(const QStringList& names, std::size_t historyScans, double scansPerSecond);
  void SetYRange(double low, double high);
  // Per channel, the volts of the range's lowest and highest counts: a sample at or
  // beyond either is clipped.
  void SetClipLevels(std::vector<std::pair<float, float>> levels);
  // Appends `scans` interleaved scans (one value per channel each).
  void Append(const float* values, std::size_t scans);
  int Channels() const { return static_cast<int>(history_.size()); }
  // Minimum, maximum, mean and clipped samples of a channel over the window.
  ChannelStats Stats(int channel) const;
  // Marks a channel clipped in the legend (red, framed).
  void SetClipped(int channel, bool clipped);
  bool Clipped(int channel) const;

  // Where things are drawn at the widget's present size.
  QRect PlotArea() const;
  std::vector<TimeTick> TimeTicks() const;
  static QString TimeAxisTitle();
  std::vector<QRect> LegendRects() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Layout {
    QRect area;
    int ticksTop = 0, titleTop = 0, line = 0;
    int bottom = 0;  // height below the traces
    std::vector<QRect> legend;
  };
  Layout MakeLayout(int width, int height) const;
  float At(int channel, std::size_t i) const;  // i = 0 is the oldest scan held
  double FirstSeconds() const;                  // time of the left edge

  QStringList names_;
  std::vector<bool> clipped_;
  std::vector<std::pair<float, float>> clipLevels_;
  std::vector<std::vector<float>> history_;  // one circular buffer per channel
  std::size_t capacity_ = 0, next_ = 0, filled_ = 0;
  std::uint64_t total_ = 0;  // scans appended since SetChannels
  double rate_ = 1;
  double low_ = -10, high_ = 10;
  int laidOutBottom_ = -1;
};

}  // namespace kavrix::panel
