// A live plot of a few channels drawn with QPainter. It keeps the newest scans of a fixed
// time window and draws them decimated: each pixel column shows the minimum and maximum
// of the samples that fall into it, so a short spike stays visible and the cost of a
// frame depends on the window, not on the sample rate's effect on the number of points
// drawn.
#pragma once

#include <cstddef>
#include <vector>

#include <QStringList>
#include <QWidget>

namespace kavrix::panel {

struct ChannelStats {
  double min = 0, max = 0, mean = 0;
  std::size_t samples = 0;
};

class PlotWidget : public QWidget {
  Q_OBJECT
 public:
  explicit PlotWidget(QWidget* parent = nullptr);

  // Starts over with these channels and a window of `historyScans` scans.
  void SetChannels(const QStringList& names, std::size_t historyScans);
  void SetYRange(double low, double high);
  // Appends `scans` interleaved scans (one value per channel each).
  void Append(const float* values, std::size_t scans);
  int Channels() const { return static_cast<int>(history_.size()); }
  // Minimum, maximum and mean of a channel over the window.
  ChannelStats Stats(int channel) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  QSize sizeHint() const override { return {480, 240}; }

 private:
  float At(int channel, std::size_t i) const;  // i = 0 is the oldest scan held

  QStringList names_;
  std::vector<std::vector<float>> history_;  // one circular buffer per channel
  std::size_t capacity_ = 0, next_ = 0, filled_ = 0;
  double low_ = -10, high_ = 10;
};

}  // namespace kavrix::panel
