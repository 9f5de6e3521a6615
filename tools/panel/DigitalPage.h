// The digital port: its configuration (each byte input or output, tristate), every line as
// a switch (outputs) or a lamp (inputs), and live reads at a chosen rate.
#pragma once

#include <vector>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QTimer>

#include "Page.h"

namespace kavrix::panel {

class DigitalPage : public Page {
  Q_OBJECT
 public:
  DigitalPage(std::uint32_t device, std::uint32_t bytes, QWidget* parent = nullptr);
  void StopStreams() override { timer_.stop(); }
  // Reads the whole port and lights the lamps; false when the read failed.
  bool ReadPort();

 private:
  void Configure();
  void ShowDirections();
  void SetLamp(std::uint32_t line, bool lit);

  std::uint32_t bytes_;
  std::vector<std::uint8_t> outputs_;  // what the switches say
  std::vector<QCheckBox*> byteOut_, switches_;
  std::vector<QLabel*> lamps_;
  QCheckBox* tristate_ = nullptr;
  QCheckBox* live_ = nullptr;
  QDoubleSpinBox* rate_ = nullptr;
  QTimer timer_;
};

}  // namespace kavrix::panel
