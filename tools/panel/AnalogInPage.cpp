#include "AnalogInPage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include "kavrix/kavrix.h"

namespace kavrix::panel {

namespace {
const char* kRanges[] = {"0 to 10 V", "-10 to 10 V", "0 to 5 V", "-5 to 5 V",
                         "0 to 2 V",  "-2 to 2 V",   "0 to 1 V", "-1 to 1 V"};
// The stream device's block is its two range bytes; the bulk devices' first 16 bytes are
// one range byte per channel.
int ChannelsOf(const std::vector<std::uint8_t>& config) { return config.size() >= 20 ? 16 : 2; }
}  // namespace

AnalogInPage::AnalogInPage(std::uint32_t device, std::vector<std::uint8_t> config, QWidget* parent)
    : Page(device, parent), config_(std::move(config)) {
  setObjectName(QStringLiteral("AnalogInPage"));
  const int channels = ChannelsOf(config_);
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  layout->addLayout(left);

  auto* rangeBox = new QGroupBox(tr("Ranges"), this);
  auto* grid = new QGridLayout(rangeBox);
  for (int c = 0; c < channels; ++c) {
    auto* combo = new QComboBox(rangeBox);
    combo->setObjectName(QStringLiteral("AiRange%1").arg(c));
    for (const char* r : kRanges) combo->addItem(QString::fromLatin1(r));
    combo->setCurrentIndex(config_[c] & 7);
    grid->addWidget(new QLabel(tr("Ch %1").arg(c), rangeBox), c % 8, (c / 8) * 2);
    grid->addWidget(combo, c % 8, (c / 8) * 2 + 1);
    ranges_.push_back(combo);
  }
  left->addWidget(rangeBox);

  auto* acq = new QGroupBox(tr("Acquisition"), this);
  auto* form = new QFormLayout(acq);
  first_ = new QSpinBox(acq);
  first_->setObjectName(QStringLiteral("AiFirst"));
  first_->setRange(0, channels - 1);
  last_ = new QSpinBox(acq);
  last_->setObjectName(QStringLiteral("AiLast"));
  last_->setRange(0, channels - 1);
  last_->setValue(std::min(channels - 1, 1));
  rate_ = new QDoubleSpinBox(acq);
  rate_->setObjectName(QStringLiteral("AiRate"));
  rate_->setRange(1, 1e7);
  rate_->setDecimals(0);
  rate_->setValue(10000);
  rate_->setSuffix(tr(" scans/s"));
  mode_ = new QComboBox(acq);
  mode_->setObjectName(QStringLiteral("AiMode"));
  mode_->addItems({tr("continuous (callback)"), tr("ring (read-back in volts)")});
  record_ = new QCheckBox(tr("Record to CSV"), acq);
  record_->setObjectName(QStringLiteral("AiRecord"));
  file_ = new QLineEdit(acq);
  file_->setObjectName(QStringLiteral("AiFile"));
  file_->setText(QStringLiteral("kavrix-scans.csv"));
  auto* choose = new QPushButton(tr("..."), acq);
  choose->setObjectName(QStringLiteral("AiFileButton"));
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(file_);
  fileRow->addWidget(choose);
  auto* buttons = new QHBoxLayout;
  auto* start = new QPushButton(tr("Start"), acq);
  start->setObjectName(QStringLiteral("AiStart"));
  auto* stop = new QPushButton(tr("Stop"), acq);
  stop->setObjectName(QStringLiteral("AiStop"));
  buttons->addWidget(start);
  buttons->addWidget(stop);
  status_ = new QLabel(tr("stopped"), acq);
  status_->setObjectName(QStringLiteral("AiStatus"));
  status_->setWordWrap(true);
  form->addRow(tr("First channel"), first_);
  form->addRow(tr("Last channel"), last_);
  form->addRow(tr("Rate"), rate_);
  form->addRow(tr("Mode"), mode_);
  form->addRow(record_);
  form->addRow(tr("File"), fileRow);
  form->addRow(buttons);
  form->addRow(status_);
  left->addWidget(acq);
  left->addStretch();

  auto* right = new QVBoxLayout;
  layout->addLayout(right, 1);
  plot_ = new PlotWidget(this);
  right->addWidget(plot_, 1);
  stats_ = new QTableWidget(0, 3, this);
  stats_->setObjectName(QStringLiteral("AiStats"));
  stats_->setHorizontalHeaderLabels({tr("minimum (V)"), tr("maximum (V)"), tr("mean (V)")});
  stats_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  stats_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  stats_->setMaximumHeight(160);
  right->addWidget(stats_);

  connect(start, &QPushButton::clicked, this, &AnalogInPage::Start);
  connect(stop, &QPushButton::clicked, this, &AnalogInPage::Stop);
  connect(choose, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, tr("Record scans to"), file_->text(),
                                                      tr("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty()) file_->setText(path);
  });
  frame_.setTimerType(Qt::PreciseTimer);
  connect(&frame_, &QTimer::timeout, this, &AnalogInPage::Frame);
}

void AnalogInPage::Start() {
  Stop();
  AcquisitionSettings s;
  s.device = Device();
  s.config = config_;
  for (std::size_t c = 0; c < ranges_.size(); ++c)
    s.config[c] = static_cast<std::uint8_t>((s.config[c] & ~7) | ranges_[c]->currentIndex());
  s.first = static_cast<std::uint32_t>(std::min(first_->value(), last_->value()));
  s.last = static_cast<std::uint32_t>(std::max(first_->value(), last_->value()));
  s.hz = rate_->value();
  s.ring = mode_->currentIndex() == 1;
  std::string what;
  if (std::uint32_t r = acquisition_.Start(s, what)) {
    Ok(what.c_str(), r);
    return;
  }
  hz_ = s.hz;
  QStringList names;
  std::vector<std::string> columns;
  double low = 0, high = 0;
  for (std::uint32_t c = s.first; c <= s.last; ++c) {
    names << tr("ch %1").arg(c);
    columns.push_back("ch" + std::to_string(c) + "_volts");
    double lo = 0, hi = 0;
    RangeVolts(s.config[std::min<std::size_t>(c, ranges_.size() - 1)], lo, hi);
    low = std::min(low, lo);
    high = std::max(high, hi);
  }
  // A second of scans on the plot (at least a few hundred, at most two million).
  plot_->SetChannels(names, static_cast<std::size_t>(std::clamp(hz_, 200.0, 2e6)));
  plot_->SetYRange(low, high);
  stats_->setRowCount(static_cast<int>(names.size()));
  stats_->setVerticalHeaderLabels(names);
  if (record_->isChecked() && !csv_.Open(file_->text().toStdString(), columns, hz_)) {
    status_->setText(tr("cannot create %1: %2").arg(file_->text(), QString::fromLocal8Bit(std::strerror(errno))));
  }
  frame_.start(kFrameMs);
}

void AnalogInPage::Frame() {
  SampleRing* ring = acquisition_.Ring();
  if (!ring) return;
  drained_.clear();
  const std::size_t scans = ring->Drain(drained_);
  plot_->Append(drained_.data(), scans);
  if (csv_.IsOpen() && !csv_.Write(drained_.data(), scans)) {
    csv_.Close();
    status_->setText(tr("writing %1 failed; recording stopped").arg(file_->text()));
  }
  ShowStats();
  status_->setText(tr("%1 scans/s programmed, %2 scans, %3 dropped%4")
                       .arg(hz_, 0, 'f', 1)
                       .arg(ring->Pushed())
                       .arg(ring->Dropped())
                       .arg(csv_.IsOpen() ? tr(", %1 recorded").arg(csv_.Scans()) : QString()));
  plot_->update();
  if (acquisition_.Ended()) Stop();
}

void AnalogInPage::ShowStats() {
  for (int c = 0; c < plot_->Channels(); ++c) {
    const ChannelStats s = plot_->Stats(c);
    const double values[] = {s.min, s.max, s.mean};
    for (int k = 0; k < 3; ++k) {
      QTableWidgetItem* item = stats_->item(c, k);
      if (!item) stats_->setItem(c, k, item = new QTableWidgetItem);
      item->setText(QString::number(values[k], 'f', 4));
      item->setData(Qt::UserRole, values[k]);
    }
  }
}

void AnalogInPage::Stop() {
  if (!acquisition_.Running()) return;
  frame_.stop();
  std::string what;
  const std::uint32_t r = acquisition_.Stop(&what);
  // The last scans the acquisition handed over still reach the plot and the file.
  if (SampleRing* ring = acquisition_.Ring()) {
    drained_.clear();
    const std::size_t scans = ring->Drain(drained_);
    plot_->Append(drained_.data(), scans);
    if (csv_.IsOpen()) csv_.Write(drained_.data(), scans);
    ShowStats();
    plot_->update();
  }
  csv_.Close();
  status_->setText(status_->text() + tr(" (stopped)"));
  if (r != 0) Ok(what.c_str(), r);
}

void AnalogInPage::StopStreams() { Stop(); }

}  // namespace kavrix::panel
