// Analog input: a range per channel, a live plot in volts of the channels scanned, from a
// continuous or a ring acquisition at a chosen rate, minimum, maximum and mean per channel,
// and recording to CSV.
#pragma once

#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include "AnalogAcquisition.h"
#include "CsvRecorder.h"
#include "Page.h"
#include "PlotWidget.h"

namespace kavrix::panel {

class AnalogInPage : public Page {
  Q_OBJECT
 public:
  // `config` is the configuration block the device holds (ADC_GetConfig).
  AnalogInPage(std::uint32_t device, std::vector<std::uint8_t> config, QWidget* parent = nullptr);
  ~AnalogInPage() override { StopStreams(); }
  void StopStreams() override;

  static constexpr int kFrameMs = 33;  // the plot's frame rate: about 30 frames a second

  PlotWidget* Plot() const { return plot_; }
  const AnalogAcquisition& Acquisition() const { return acquisition_; }
  double Rate() const { return hz_; }  // scans per second programmed

 private:
  void Start();
  void Stop();
  void Frame();
  void ShowStats();

  std::vector<std::uint8_t> config_;
  std::vector<QComboBox*> ranges_;
  QSpinBox *first_ = nullptr, *last_ = nullptr;
  QDoubleSpinBox* rate_ = nullptr;
  QComboBox* mode_ = nullptr;
  QCheckBox* record_ = nullptr;
  QLineEdit* file_ = nullptr;
  QLabel* status_ = nullptr;
  QTableWidget* stats_ = nullptr;
  PlotWidget* plot_ = nullptr;
  QTimer frame_;
  AnalogAcquisition acquisition_;
  CsvRecorder csv_;
  std::vector<float> drained_;
  double hz_ = 0;
};

}  // namespace kavrix::panel
