// The device watchdog: configure (timeout and configuration bytes), pet, read the status.
#pragma once

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>

#include "Page.h"

namespace kavrix::panel {

class WatchdogPage : public Page {
  Q_OBJECT
 public:
  explicit WatchdogPage(std::uint32_t device, QWidget* parent = nullptr);

 private:
  QDoubleSpinBox* timeout_;
  QLineEdit* config_;
  QLabel* status_;
};

}  // namespace kavrix::panel
