// The D/A outputs: a slider and a number per channel, written at once, beside what each
// output holds now; and, on devices that stream D/A data, a waveform generator streaming
// to output 0.
//
// The library reads no output back, so "holds" is what this page last wrote to the output
// (the page lives as long as the window, whichever device is shown); an output not yet
// written since the window opened, or last driven by the waveform, shows as not known.
#pragma once

#include <vector>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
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
  QStringList Activity() const override;
  // Whether the device streams D/A data, and so has the waveform generator.
  bool OffersWaveform() const { return wave_ != nullptr; }

  static constexpr int kMaxChannels = 16;

 private:
  struct Held {
    enum Kind { Unknown, Written, Waveform } kind = Unknown;
    std::uint16_t counts = 0;
  };
  struct Row {
    QWidget* widget = nullptr;
    QSpinBox* number = nullptr;
    QLabel* held = nullptr;
  };

  void ShowChannels(int count);
  void Write(int channel, int counts);
  void ShowHeld(int channel);
  void BuildWaveform(QVBoxLayout* layout);
  void StartWave();
  void StopWave();
  void ShowProgress();
  void Lock(bool playing);

  QGroupBox* direct_ = nullptr;
  QLabel* directNote_ = nullptr;
  QVBoxLayout* channels_ = nullptr;
  std::vector<Row> rows_;
  std::vector<Held> held_ = std::vector<Held>(kMaxChannels);
  QGroupBox* wave_ = nullptr;  // none on a device without D/A streaming
  QComboBox* shape_ = nullptr;
  QDoubleSpinBox *hz_ = nullptr, *rate_ = nullptr;
  QLabel* status_ = nullptr;
  WaveformStreamer streamer_;
  double clock_ = 0;
  QTimer progress_;
};

}  // namespace kavrix::panel
