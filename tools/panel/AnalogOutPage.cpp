#include "AnalogOutPage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>

#include "kavrix/kavrix.h"

namespace kavrix::panel {

AnalogOutPage::AnalogOutPage(std::uint32_t device, QWidget* parent) : Page(device, parent) {
  setObjectName(QStringLiteral("AnalogOutPage"));
  auto* layout = new QVBoxLayout(this);

  auto* direct = new QGroupBox(tr("Outputs"), this);
  auto* directLayout = new QVBoxLayout(direct);
  auto* countRow = new QHBoxLayout;
  // The library does not say how many outputs a device has without writing one; the
  // channels shown are the user's choice, and one past the device's last says so in the
  // status bar (ERROR_INVALID_ADDRESS).
  auto* count = new QSpinBox(direct);
  count->setObjectName(QStringLiteral("DacChannels"));
  count->setRange(1, 16);
  count->setValue(2);
  countRow->addWidget(new QLabel(tr("Channels shown"), direct));
  countRow->addWidget(count);
  countRow->addStretch();
  directLayout->addLayout(countRow);
  channels_ = new QVBoxLayout;
  directLayout->addLayout(channels_);
  layout->addWidget(direct);
  connect(count, &QSpinBox::valueChanged, this, &AnalogOutPage::ShowChannels);
  ShowChannels(count->value());

  auto* wave = new QGroupBox(tr("Waveform generator (output 0)"), this);
  auto* form = new QFormLayout(wave);
  shape_ = new QComboBox(wave);
  shape_->setObjectName(QStringLiteral("WaveShape"));
  shape_->addItems({tr("sine"), tr("square"), tr("ramp")});
  hz_ = new QDoubleSpinBox(wave);
  hz_->setObjectName(QStringLiteral("WaveHz"));
  hz_->setRange(0.01, 1e6);
  hz_->setValue(100);
  hz_->setSuffix(tr(" Hz"));
  rate_ = new QDoubleSpinBox(wave);
  rate_->setObjectName(QStringLiteral("WaveRate"));
  rate_->setRange(200, 1e7);
  rate_->setDecimals(0);
  rate_->setValue(100000);
  rate_->setSuffix(tr(" points/s"));
  status_ = new QLabel(tr("stopped"), wave);
  status_->setObjectName(QStringLiteral("WaveStatus"));
  auto* buttons = new QHBoxLayout;
  auto* start = new QPushButton(tr("Start"), wave);
  start->setObjectName(QStringLiteral("WaveStart"));
  auto* stop = new QPushButton(tr("Stop"), wave);
  stop->setObjectName(QStringLiteral("WaveStop"));
  buttons->addWidget(start);
  buttons->addWidget(stop);
  form->addRow(tr("Shape"), shape_);
  form->addRow(tr("Frequency"), hz_);
  form->addRow(tr("Rate"), rate_);
  form->addRow(buttons);
  form->addRow(tr("Stream"), status_);
  layout->addWidget(wave);
  layout->addStretch();

  connect(start, &QPushButton::clicked, this, &AnalogOutPage::StartWave);
  connect(stop, &QPushButton::clicked, this, &AnalogOutPage::StopWave);
  connect(&progress_, &QTimer::timeout, this, &AnalogOutPage::ShowProgress);
}

void AnalogOutPage::ShowChannels(int count) {
  while (static_cast<int>(rows_.size()) > count) {
    delete rows_.back();
    rows_.pop_back();
  }
  for (int c = static_cast<int>(rows_.size()); c < count; ++c) {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, row);
    slider->setObjectName(QStringLiteral("DacSlider%1").arg(c));
    slider->setRange(0, 65535);
    auto* number = new QSpinBox(row);
    number->setObjectName(QStringLiteral("DacCounts%1").arg(c));
    number->setRange(0, 65535);
    h->addWidget(new QLabel(tr("Output %1").arg(c), row));
    h->addWidget(slider, 1);
    h->addWidget(number);
    connect(slider, &QSlider::valueChanged, number, &QSpinBox::setValue);
    connect(number, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    // The number carries the write: a slider move reaches it too, once per value.
    connect(number, &QSpinBox::valueChanged, this, [this, c](int counts) {
      Ok("DACDirect", DACDirect(Device(), static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(counts)));
    });
    channels_->addWidget(row);
    rows_.push_back(row);
  }
}

void AnalogOutPage::StartWave() {
  StopWave();
  clock_ = rate_->value();
  std::string what;
  const auto shape = static_cast<WaveShape>(shape_->currentIndex());
  if (std::uint32_t r = streamer_.Start(Device(), shape, hz_->value(), clock_, what)) {
    Ok(what.c_str(), r);
    return;
  }
  progress_.start(200);
  ShowProgress();
}

void AnalogOutPage::ShowProgress() {
  if (streamer_.Ended()) {
    StopWave();
    return;
  }
  status_->setText(tr("playing at %1 points/s (clock programmed), %2 points sent")
                       .arg(clock_, 0, 'f', 1)
                       .arg(streamer_.PointsSent()));
}

void AnalogOutPage::StopWave() {
  progress_.stop();
  if (!streamer_.Running()) return;
  std::string what;
  const std::uint32_t r = streamer_.Stop(&what);
  status_->setText(tr("stopped after %1 points").arg(streamer_.PointsSent()));
  if (r != 0) Ok(what.c_str(), r);
}

void AnalogOutPage::StopStreams() { StopWave(); }

}  // namespace kavrix::panel
