/*
 * Builds the analog-input page and runs its acquisitions: the left column holds a range per
 * channel, the scan settings and the recording choices, and the right a plot over a statistics
 * table. Start turns the widgets into AcquisitionSettings, starts an AnalogAcquisition, sizes the
 * plot and table from the programmed rate and ranges, and may open a CSV or library recorder. From
 * then on a precise timer calls Frame, which drains the acquisition's SampleRing into the plot and
 * the open recorder, then refreshes the statistics and status. Stop ends the acquisition first and
 * then drains what is left, so the plot and file get every scan handed over; the widgets in
 * settings_ stay disabled until then.
 */
#include "AnalogInPage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "kavrix/kavrix.h"

namespace kavrix::panel {

namespace {
// By range code: bit 0 bipolar, bit 1 clear doubles the span, bit 2 clear multiplies it by five.
const char* kRanges[] = {"0 to 10 V", "\u00B110 V", "0 to 5 V", "\u00B15 V", "0 to 2 V", "\u00B12 V", "0 to 1 V", "\u00B11 V"};
// Used when the file box is empty and as the initial name inside the documents folder.
const char kDefaultFile[] = "kavrix-scans.csv";
// Column order of the statistics table; kStatColumns is the count and sizes the header tips and
// value arrays.
enum StatColumn { kMin, kMax, kMean, kClipped, kStatColumns };
// The stream device's block is its two range bytes; the bulk devices' first 16 bytes are
// one range byte per channel.
int ChannelsOf(const std::vector<std::uint8_t>& config) { return config.size() >= 20 ? 16 : 2; }
}  // namespace

// Relative recording names resolve against this folder, and only this folder is created when
// missing.
QString AnalogInPage::RecordingFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

AnalogInPage::AnalogInPage(std::uint32_t device, std::vector<std::uint8_t> config, QWidget* parent)
    : Page(device, parent), config_(std::move(config)) {
  setObjectName(QStringLiteral("AnalogInPage"));
  // Sets how many range combos are built (16 or 2) and the top value of both channel spin boxes.
  const int channels = ChannelsOf(config_);
  auto* layout = new QHBoxLayout(this);
  // The controls scroll rather than being squeezed when the window is short.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("AiControls"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* controls = new QWidget(scroll);
  auto* left = new QVBoxLayout(controls);
  left->setContentsMargins(0, 0, 0, 0);

  auto* rangeBox = new QGroupBox(tr("Ranges"), controls);
  auto* grid = new QGridLayout(rangeBox);
  for (int c = 0; c < channels; ++c) {
    auto* combo = new QComboBox(rangeBox);
    combo->setObjectName(QStringLiteral("AiRange%1").arg(c));
    for (const char* r : kRanges) combo->addItem(QString::fromUtf8(r));
    // The combo's index is the range code itself, so it has to match the order of kRanges.
    combo->setCurrentIndex(config_[c] & 7);
    // Eight channels per column pair: channel 11 goes to row 3 with its label in column 2 and its
    // combo in column 3.
    grid->addWidget(new QLabel(tr("Ch %1").arg(c), rangeBox), c % 8, (c / 8) * 2);
    grid->addWidget(combo, c % 8, (c / 8) * 2 + 1);
    ranges_.push_back(combo);
    // settings_ collects every widget that Lock disables while an acquisition runs.
    settings_.push_back(combo);
  }
  left->addWidget(rangeBox);

  auto* acq = new QGroupBox(tr("Acquisition"), controls);
  auto* form = new QFormLayout(acq);
  first_ = new QSpinBox(acq);
  first_->setObjectName(QStringLiteral("AiFirst"));
  first_->setRange(0, channels - 1);
  last_ = new QSpinBox(acq);
  last_->setObjectName(QStringLiteral("AiLast"));
  last_->setRange(0, channels - 1);
  // Scans channels 0 and 1 by default, or only channel 0 if the device had a single one.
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
  record_ = new QCheckBox(tr("Record"), acq);
  record_->setObjectName(QStringLiteral("AiRecord"));
  // The file's extension says the format; choosing one here gives the name its extension.
  format_ = new QComboBox(acq);
  format_->setObjectName(QStringLiteral("AiFormat"));
  format_->addItem(tr("CSV (volts)"), QStringLiteral(".csv"));
  // HDF5 and sigrok are offered only when the library recorder is available; CSV is always there.
  if (LibraryRecorder::Available()) {
    format_->addItem(tr("HDF5 (counts, timed)"), QStringLiteral(".h5"));
    format_->addItem(tr("sigrok session (PulseView)"), QStringLiteral(".sr"));
  }
  format_->setToolTip(tr("CSV: a row per scan in volts. HDF5: the counts with each channel's volts rule, the "
                         "rate, the device and the time of scan 0. sigrok session: volts that PulseView opens."));
  file_ = new QLineEdit(acq);
  file_->setObjectName(QStringLiteral("AiFile"));
  file_->setText(QDir(RecordingFolder()).filePath(QString::fromLatin1(kDefaultFile)));
  file_->setToolTip(tr("A name without a folder goes to %1. An existing file is never replaced: the recording "
                       "takes the next free name (name-2.csv, name-3.csv, ...).")
                        .arg(RecordingFolder()));
  auto* choose = new QPushButton(tr("..."), acq);
  choose->setObjectName(QStringLiteral("AiFileButton"));
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(file_);
  fileRow->addWidget(choose);
  recording_ = new QLabel(tr("not recording"), acq);
  recording_->setObjectName(QStringLiteral("AiRecording"));
  recording_->setWordWrap(true);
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
  locked_ = new QLabel(tr("Ranges, channels, rate, mode and recording stay as started until Stop."), acq);
  locked_->setObjectName(QStringLiteral("AiLockedNote"));
  locked_->setWordWrap(true);
  // Shown only while running, by Lock.
  locked_->hide();
  form->addRow(tr("First channel"), first_);
  form->addRow(tr("Last channel"), last_);
  form->addRow(tr("Rate"), rate_);
  form->addRow(tr("Mode"), mode_);
  form->addRow(record_);
  form->addRow(tr("Format"), format_);
  form->addRow(tr("File"), fileRow);
  form->addRow(recording_);
  form->addRow(buttons);
  form->addRow(status_);
  form->addRow(locked_);
  settings_.insert(settings_.end(), {first_, last_, rate_, mode_, record_, format_, file_, choose});
  left->addWidget(acq);
  left->addStretch();
  scroll->setWidget(controls);
  // Never narrower than the controls: they scroll up and down, not sideways.
  scroll->setMinimumWidth(controls->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
  layout->addWidget(scroll);

  auto* right = splitter_ = new QSplitter(Qt::Vertical, this);
  right->setObjectName(QStringLiteral("AiPlotSplitter"));
  right->setChildrenCollapsible(false);
  layout->addWidget(right, 1);
  plot_ = new PlotWidget(right);
  stats_ = new QTableWidget(0, kStatColumns, right);
  stats_->setObjectName(QStringLiteral("AiStats"));
  stats_->setHorizontalHeaderLabels({tr("min (V)"), tr("max (V)"), tr("mean (V)"), tr("clipped")});
  const QString tips[kStatColumns] = {tr("minimum over the plot's window"), tr("maximum over the plot's window"),
                                      tr("mean over the plot's window"),
                                      tr("samples in the plot's window at the lowest or highest count of the range")};
  for (int k = 0; k < kStatColumns; ++k) stats_->horizontalHeaderItem(k)->setToolTip(tips[k]);
  // The columns share the width: none hides behind a sideways scroll bar.
  stats_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  stats_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // A fixed row height that FitStats uses to work out how many rows fit.
  stats_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  stats_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  right->addWidget(plot_);
  right->addWidget(stats_);
  right->setStretchFactor(0, 1);
  right->setStretchFactor(1, 0);

  connect(start, &QPushButton::clicked, this, &AnalogInPage::Start);
  connect(stop, &QPushButton::clicked, this, &AnalogInPage::Stop);
  connect(choose, &QPushButton::clicked, this, [this] {
    // No overwrite question: a recording never replaces a file, it takes a free name.
    const QString path = QFileDialog::getSaveFileName(this, tr("Record scans to"), file_->text(),
                                                      tr("Recordings (*.csv *.h5 *.hdf5 *.sr);;All files (*)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty()) file_->setText(path);
  });
  connect(format_, &QComboBox::currentIndexChanged, this, [this] {
    // The new format's extension, stored as the item's data.
    const QString suffix = format_->currentData().toString();
    QString name = file_->text().trimmed();
    const QFileInfo info(name);
    // Replaces only the last extension: "scans.csv" becomes "scans.h5", and a name without one
    // just gains it.
    if (!info.suffix().isEmpty()) name.chop(info.suffix().size() + 1);
    file_->setText(name + suffix);
  });
  // A precise timer so frames come close to kFrameMs apart, which the latency estimate in
  // StartRecording depends on.
  frame_.setTimerType(Qt::PreciseTimer);
  connect(&frame_, &QTimer::timeout, this, &AnalogInPage::Frame);
}

QStringList AnalogInPage::Activity() const {
  // A recording is an acquisition too: one word says both.
  if (csv_.IsOpen() || library_.IsOpen()) return {tr("recording")};
  if (acquisition_.Running()) return {tr("acquiring")};
  return {};
}

void AnalogInPage::Lock(bool running) {
  // Enables every settings widget when running is false and disables them all when it is true.
  for (QWidget* w : settings_) w->setEnabled(!running);
  locked_->setVisible(running);
}

void AnalogInPage::Start() {
  // Restarting first stops any running acquisition and closes its recording, draining its last
  // scans.
  Stop();
  AcquisitionSettings s;
  s.device = Device();
  s.config = config_;
  for (std::size_t c = 0; c < ranges_.size(); ++c)
    s.config[c] = static_cast<std::uint8_t>((s.config[c] & ~7) | ranges_[c]->currentIndex());
  // Ordered with min and max, so a first channel above the last still gives a valid span.
  s.first = static_cast<std::uint32_t>(std::min(first_->value(), last_->value()));
  s.last = static_cast<std::uint32_t>(std::max(first_->value(), last_->value()));
  s.hz = rate_->value();
  s.ring = mode_->currentIndex() == 1;
  std::string what;
  const std::uint32_t started = acquisition_.Start(s, what);
  // If Ok rejects the start code, the page stays unlocked and the timer is not started.
  if (!Ok(what.c_str(), started)) return;
  // Start has replaced s.hz with the rate the device was programmed to, so plot, status and
  // recording use that rate.
  hz_ = s.hz;
  QStringList names;
  std::vector<std::string> columns;
  std::vector<std::pair<float, float>> clipLevels;
  // Starting at zero keeps 0 V inside the plot's Y range: channels all on 0 to 5 V give 0 to 5,
  // one on ±2 V makes it −2 to 5.
  double low = 0, high = 0;
  for (std::uint32_t c = s.first; c <= s.last; ++c) {
    names << tr("ch %1").arg(c);
    columns.push_back("ch" + std::to_string(c) + "_volts");
    // The stream device has two range bytes, so channel numbers past the last combo use the last
    // byte.
    const std::uint8_t range = s.config[std::min<std::size_t>(c, ranges_.size() - 1)];
    double lo = 0, hi = 0;
    // high is the volts of count 65536, one count above the top count: 10 V on the 0 to 10 V
    // range.
    RangeVolts(range, lo, hi);
    low = std::min(low, lo);
    high = std::max(high, hi);
    // Half a count inside the range's lowest and highest counts.
    clipLevels.emplace_back(static_cast<float>(CountsToVolts(0.5, range)),
                            static_cast<float>(CountsToVolts(65534.5, range)));
  }
  // A second of scans on the plot (at least a few hundred, at most two million).
  plot_->SetChannels(names, static_cast<std::size_t>(std::clamp(hz_, 200.0, 2e6)), hz_);
  plot_->SetYRange(low, high);
  plot_->SetClipLevels(std::move(clipLevels));
  stats_->clearContents();
  stats_->setRowCount(static_cast<int>(names.size()));
  stats_->setVerticalHeaderLabels(names);
  // Runs after the row count is set, since FitStats sizes the table from it.
  FitStats();
  // Recording is optional; if it cannot start, the acquisition still runs and the label says why.
  if (record_->isChecked()) StartRecording(columns, s);
  else recording_->setText(tr("not recording"));
  Lock(true);
  frame_.start(kFrameMs);
  emit ActivityChanged();
}

// Every channel's row of the statistics in sight, as far as the plot (with its axis and
// legend) leaves room; beyond that the table scrolls, and the splitter moves the line.
void AnalogInPage::FitStats() {
  // Example: 16 rows of 20 pixels with 30 of header and frame want 350; the minimum is 110, four
  // rows.
  const int rows = stats_->rowCount();
  const int row = stats_->verticalHeader()->defaultSectionSize();
  const int chrome = stats_->horizontalHeader()->sizeHint().height() + 2 * stats_->frameWidth();
  stats_->setMinimumHeight(chrome + row * std::min(rows, 4));
  const int total = splitter_->height() - splitter_->handleWidth();
  // room is never below the table's minimum, even when the plot's minimum would leave less.
  const int room = std::max(total - plot_->minimumSizeHint().height(), stats_->minimumHeight());
  const int height = std::min(chrome + row * rows, room);
  // The plot gets whatever height the table does not take.
  splitter_->setSizes({total - height, height});
}

void AnalogInPage::StartRecording(const std::vector<std::string>& columns, const AcquisitionSettings& s) {
  QString name = file_->text().trimmed();
  if (name.isEmpty()) name = QString::fromLatin1(kDefaultFile);
  // An absolute name keeps its own folder; a bare name lands in the documents folder.
  const QString path = QDir(RecordingFolder()).filePath(name);
  // The documents folder may not exist yet on a fresh account; any other folder must.
  const QString folder = QFileInfo(path).absolutePath();
  // Only the documents folder is created; a missing folder elsewhere makes Create fail and shows
  // the error.
  if (QDir::cleanPath(folder) == QDir::cleanPath(RecordingFolder())) QDir().mkpath(folder);
  const QString suffix = QFileInfo(path).suffix().toLower();
  // Only these extensions go to the library recorder; any other, or none, is written as CSV.
  if (suffix == QLatin1String("h5") || suffix == QLatin1String("hdf5") || suffix == QLatin1String("sr")) {
    LibraryRecorder::Setup setup;
    setup.format = suffix == QLatin1String("sr") ? LibraryRecorder::Format::Sigrok : LibraryRecorder::Format::Hdf5;
    for (std::uint32_t c = s.first; c <= s.last; ++c) {
      setup.channels.push_back(c);
      setup.ranges.push_back(s.config[std::min<std::size_t>(c, ranges_.size() - 1)]);
    }
    setup.hz = hz_;
    // The product id and serial number are stored with the recording to name its device.
    QueryDeviceInfo(Device(), &setup.pid, nullptr, nullptr, nullptr, nullptr);
    GetDeviceSerialNumber(Device(), &setup.serial);
    // A scan waits for its buffer to fill (at most a frame's time here), then for a frame.
    setup.latency = 2.0 * kFrameMs / 1000.0;
    if (!library_.Create(QFile::encodeName(path).toStdString(), std::move(setup))) {
      recording_->setText(tr("cannot record to %1: %2").arg(path, QString::fromStdString(library_.Error())));
      return;
    }
    // Shows the path the recorder reports, not the one asked for.
    recording_->setText(tr("recording to %1").arg(QFile::decodeName(library_.Path().c_str())));
    return;
  }
  if (!csv_.Create(QFile::encodeName(path).toStdString(), columns, hz_)) {
    // errno is read right after the failed Create, before anything else can change it.
    recording_->setText(tr("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return;
  }
  recording_->setText(tr("recording to %1").arg(QFile::decodeName(csv_.Path().c_str())));
}

void AnalogInPage::EndRecording() {
  if (library_.IsOpen()) {
    const QString path = QFile::decodeName(library_.Path().c_str());
    // The scan count is taken before Close, which ends the recording.
    const std::uint64_t scans = library_.Scans();
    if (library_.Close()) recording_->setText(tr("recorded %1 scans to %2").arg(scans).arg(path));
    else recording_->setText(tr("writing %1 failed: %2").arg(path, QString::fromStdString(library_.Error())));
    return;
  }
  // At most one recorder is open, so finding none here means nothing was recorded.
  if (!csv_.IsOpen()) return;
  const QString path = QFile::decodeName(csv_.Path().c_str());
  const std::uint64_t scans = csv_.Scans();
  if (csv_.Close()) recording_->setText(tr("recorded %1 scans to %2").arg(scans).arg(path));
  else recording_->setText(tr("writing %1 failed; it holds at most %2 scans").arg(path).arg(scans));
}

void AnalogInPage::Frame() {
  SampleRing* ring = acquisition_.Ring();
  if (!ring) return;
  // drained_ is reused each frame; it is cleared so Drain fills it with this frame's scans only.
  drained_.clear();
  std::uint64_t first = 0;
  const std::size_t scans = ring->Drain(drained_, &first);
  plot_->Append(drained_.data(), scans);
  // first is the index of the first drained scan, which the library recorder uses to place the
  // scans in time.
  if (library_.IsOpen() && !library_.Write(first, drained_.data(), scans)) {
    const QString path = QFile::decodeName(library_.Path().c_str());
    const QString why = QString::fromStdString(library_.Error());
    // Closing the failed recorder makes IsOpen false, so later frames stop writing while the plot
    // keeps running.
    library_.Close();
    recording_->setText(tr("writing %1 failed (%2); recording stopped, the acquisition goes on").arg(path, why));
    emit ActivityChanged();
  }
  if (csv_.IsOpen() && !(csv_.Write(drained_.data(), scans) && csv_.Flush())) {
    const QString path = QFile::decodeName(csv_.Path().c_str());
    // Saved before Close, whose own calls could change errno.
    const int error = errno;
    csv_.Close();
    recording_->setText(tr("writing %1 failed (%2); recording stopped, the acquisition goes on")
                            .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    emit ActivityChanged();
  }
  ShowStats();
  // Pushed and Dropped come from the ring, so dropped scans show when the window drains too
  // slowly.
  status_->setText(tr("%1 scans/s programmed, %2 scans, %3 dropped%4")
                       .arg(hz_, 0, 'f', 1)
                       .arg(ring->Pushed())
                       .arg(ring->Dropped())
                       .arg(csv_.IsOpen()       ? tr(", %1 recorded").arg(csv_.Scans())
                            : library_.IsOpen() ? tr(", %1 recorded").arg(library_.Scans())
                                                : QString()));
  plot_->update();
  // An acquisition that ended by itself is stopped here, which drains its last scans and reports
  // why it ended.
  if (acquisition_.Ended()) Stop();
}

void AnalogInPage::ShowStats() {
  for (int c = 0; c < plot_->Channels(); ++c) {
    const ChannelStats s = plot_->Stats(c);
    const double values[kStatColumns] = {s.min, s.max, s.mean, static_cast<double>(s.clipped)};
    for (int k = 0; k < kStatColumns; ++k) {
      QTableWidgetItem* item = stats_->item(c, k);
      // Items are created on first use, since the table rows start empty after clearContents.
      if (!item) stats_->setItem(c, k, item = new QTableWidgetItem);
      item->setText(k == kClipped ? QString::number(s.clipped) : QString::number(values[k], 'f', 4));
      // The number is kept alongside its text for each cell.
      item->setData(Qt::UserRole, values[k]);
    }
    QTableWidgetItem* clipped = stats_->item(c, kClipped);
    clipped->setBackground(s.clipped > 0 ? QColor(0xff, 0xc0, 0xc0) : QColor(Qt::transparent));
    // The plot marks the same channels as the table.
    plot_->SetClipped(c, s.clipped > 0);
  }
}

void AnalogInPage::Stop() {
  if (!acquisition_.Running()) return;
  // The timer stops first so no Frame runs while the acquisition winds down.
  frame_.stop();
  std::string what;
  // Stop waits for the reader thread and ends the stream, so nothing is pushed into the ring after
  // this.
  const std::uint32_t r = acquisition_.Stop(&what);
  // The last scans the acquisition handed over still reach the plot and the file.
  if (SampleRing* ring = acquisition_.Ring()) {
    drained_.clear();
    std::uint64_t first = 0;
    const std::size_t scans = ring->Drain(drained_, &first);
    plot_->Append(drained_.data(), scans);
    // No Flush here; EndRecording's Close finishes the file and reports if writing failed.
    if (csv_.IsOpen()) csv_.Write(drained_.data(), scans);
    if (library_.IsOpen()) library_.Write(first, drained_.data(), scans);
    ShowStats();
    plot_->update();
  }
  EndRecording();
  Lock(false);
  // Keeps the last frame's counts and adds the stopped mark to them.
  status_->setText(status_->text() + tr(" (stopped)"));
  emit ActivityChanged();
  // The error is reported last, after the page is unlocked and the recording closed.
  if (r != 0) Ok(what.c_str(), r);
}

// Stopping the streams is the same as pressing Stop.
void AnalogInPage::StopStreams() { Stop(); }

}  // namespace kavrix::panel
