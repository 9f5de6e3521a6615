// The D/A outputs: a slider and a number per channel, written at once, and a waveform
// generator streaming to output 0.
#pragma once

#include <vector>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "Page.h"
#include "WaveformStreamer.h"

namespace kavrix::panel {

class AnalogOutPage : public Page {
  Q_OBJECT
 public:
  explicit AnalogOutPage(std::uint32_t device, QWidget* parent = nullptr);
  ~AnalogOutPage() override { StopStreams(); }
  void StopStreams() override;

 private:
  void ShowChannels(int count);
  void StartWave();
  void StopWave();
  void ShowProgress();

  QVBoxLayout* channels_ = nullptr;
  std::vector<QWidget*> rows_;
  QComboBox* shape_ = nullptr;
  QDoubleSpinBox *hz_ = nullptr, *rate_ = nullptr;
  QLabel* status_ = nullptr;
  WaveformStreamer streamer_;
  double clock_ = 0;
  QTimer progress_;
};

}  // namespace kavrix::panel
