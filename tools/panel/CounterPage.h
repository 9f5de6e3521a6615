// The 8254 counters: mode, load and read of one counter, and the frequency output of a
// block with the rate actually programmed.
#pragma once

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>

#include "Page.h"

namespace kavrix::panel {

class CounterPage : public Page {
  Q_OBJECT
 public:
  CounterPage(std::uint32_t device, std::uint32_t blocks, QWidget* parent = nullptr);

 private:
  QSpinBox *block_, *counter_, *load_, *freqBlock_;
  QComboBox* mode_;
  QDoubleSpinBox* hz_;
  QLabel *value_, *programmed_;
};

}  // namespace kavrix::panel
