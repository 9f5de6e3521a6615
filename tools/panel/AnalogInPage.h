// Analog input: a range per channel, a live plot in volts of the channels scanned, from a
// continuous or a ring acquisition at a chosen rate, minimum, maximum, mean and clipped
// samples per channel, and recording to CSV, HDF5 or a sigrok session. The acquisition's settings are fixed while
// it runs (their controls are disabled until Stop): a range the device is not converting
// with would make the volts shown wrong.
#pragma once

#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>

#include "AnalogAcquisition.h"
#include "CsvRecorder.h"
#include "LibraryRecorder.h"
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
  QStringList Activity() const override;

  static constexpr int kFrameMs = 33;  // the plot's frame rate: about 30 frames a second
  // Where recordings go unless the file named is absolute: the user's documents folder.
  static QString RecordingFolder();

  PlotWidget* Plot() const { return plot_; }
  const AnalogAcquisition& Acquisition() const { return acquisition_; }
  double Rate() const { return hz_; }  // scans per second programmed

 private:
  void Start();
  void Stop();
  void Frame();
  void ShowStats();
  void FitStats();
  void Lock(bool running);
  void StartRecording(const std::vector<std::string>& columns, const AcquisitionSettings& s);
  void EndRecording();

  std::vector<std::uint8_t> config_;
  std::vector<QComboBox*> ranges_;
  std::vector<QWidget*> settings_;  // fixed while the acquisition runs
  QSpinBox *first_ = nullptr, *last_ = nullptr;
  QDoubleSpinBox* rate_ = nullptr;
  QComboBox* mode_ = nullptr;
  QCheckBox* record_ = nullptr;
  QComboBox* format_ = nullptr;
  QLineEdit* file_ = nullptr;
  QLabel *status_ = nullptr, *recording_ = nullptr, *locked_ = nullptr;
  QTableWidget* stats_ = nullptr;
  PlotWidget* plot_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QTimer frame_;
  AnalogAcquisition acquisition_;
  CsvRecorder csv_;
  LibraryRecorder library_;
  std::vector<float> drained_;
  double hz_ = 0;
};

}  // namespace kavrix::panel
