/*
 * Runs the D/A page: one row per shown channel, where a slider and a spin box move together and
 * the spin box writes its value to the output at once. `held_` keeps, for each of `kMaxChannels`
 * outputs, whether its level is unknown, last written by the page, or driven by the waveform, and
 * each row's label shows that. The waveform group exists only when the probe in `StreamsDac`
 * succeeds. `StartWave` and `StopWave` drive `streamer_`, and a 200 ms timer shows progress and
 * notices when the stream ends. `Lock` disables direct writes and wave settings while a wave
 * plays.
 */
#include "AnalogOutPage.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include "kavrix/kavrix.h"

namespace kavrix::panel {

namespace {
// Whether the device streams D/A data. An empty frame sends nothing: a device without a
// D/A stream refuses it as such, one with a stream says that none is open (or, when one
// is, that the frame is empty).
bool StreamsDac(std::uint32_t device) {
  // Any other result, success included, counts as a device without a D/A stream.
  const std::uint32_t r = DACOutputFrame(device, 0, nullptr);
  return r == ERROR_FILE_NOT_FOUND || r == ERROR_INVALID_PARAMETER;
}

// Shared by the constructor and `Lock`, so the note comes back once a waveform stops.
QString HeldNote() {
  return AnalogOutPage::tr("\"Holds\": what this panel last wrote to the output (the device's outputs cannot be "
                           "read back); \"not known\" until the panel writes it.");
}
}  // namespace

AnalogOutPage::AnalogOutPage(std::uint32_t device, QWidget* parent) : Page(device, parent) {
  setObjectName(QStringLiteral("AnalogOutPage"));
  auto* layout = new QVBoxLayout(this);

  direct_ = new QGroupBox(tr("Outputs"), this);
  auto* directLayout = new QVBoxLayout(direct_);
  auto* countRow = new QHBoxLayout;
  // The library does not say how many outputs a device has without writing one; the
  // channels shown are the user's choice, and one past the device's last says so in the
  // status bar (ERROR_INVALID_ADDRESS).
  auto* count = new QSpinBox(direct_);
  count->setObjectName(QStringLiteral("DacChannels"));
  // The upper bound keeps every row index below the size of `held_`, which has `kMaxChannels`
  // entries.
  count->setRange(1, kMaxChannels);
  count->setValue(2);
  countRow->addWidget(new QLabel(tr("Channels shown"), direct_));
  countRow->addWidget(count);
  countRow->addStretch();
  directLayout->addLayout(countRow);
  directNote_ = new QLabel(HeldNote(), direct_);
  directNote_->setObjectName(QStringLiteral("DacNote"));
  directNote_->setWordWrap(true);
  directLayout->addWidget(directNote_);
  channels_ = new QVBoxLayout;
  directLayout->addLayout(channels_);
  layout->addWidget(direct_);
  connect(count, &QSpinBox::valueChanged, this, &AnalogOutPage::ShowChannels);
  // `setValue(2)` ran before the connect, so this call builds the first two rows.
  ShowChannels(count->value());

  // Without the probe's success, `wave_` and the waveform widgets stay null, and `OffersWaveform`
  // reports false.
  if (StreamsDac(device)) BuildWaveform(layout);
  layout->addStretch();
}

void AnalogOutPage::BuildWaveform(QVBoxLayout* layout) {
  wave_ = new QGroupBox(tr("Waveform generator (output 0)"), this);
  auto* form = new QFormLayout(wave_);
  shape_ = new QComboBox(wave_);
  shape_->setObjectName(QStringLiteral("WaveShape"));
  shape_->addItems({tr("sine"), tr("square"), tr("ramp")});
  hz_ = new QDoubleSpinBox(wave_);
  hz_->setObjectName(QStringLiteral("WaveHz"));
  hz_->setRange(0.01, 1e6);
  hz_->setValue(100);
  hz_->setSuffix(tr(" Hz"));
  rate_ = new QDoubleSpinBox(wave_);
  rate_->setObjectName(QStringLiteral("WaveRate"));
  rate_->setRange(200, 1e7);
  rate_->setDecimals(0);
  rate_->setValue(100000);
  rate_->setSuffix(tr(" points/s"));
  status_ = new QLabel(tr("stopped"), wave_);
  status_->setObjectName(QStringLiteral("WaveStatus"));
  auto* buttons = new QHBoxLayout;
  auto* start = new QPushButton(tr("Start"), wave_);
  start->setObjectName(QStringLiteral("WaveStart"));
  auto* stop = new QPushButton(tr("Stop"), wave_);
  stop->setObjectName(QStringLiteral("WaveStop"));
  buttons->addWidget(start);
  buttons->addWidget(stop);
  form->addRow(tr("Shape"), shape_);
  form->addRow(tr("Frequency"), hz_);
  form->addRow(tr("Rate"), rate_);
  form->addRow(buttons);
  form->addRow(tr("Stream"), status_);
  layout->addWidget(wave_);

  connect(start, &QPushButton::clicked, this, &AnalogOutPage::StartWave);
  connect(stop, &QPushButton::clicked, this, &AnalogOutPage::StopWave);
  // The timer is only started by `StartWave`, so it never ticks on a page without the generator.
  connect(&progress_, &QTimer::timeout, this, &AnalogOutPage::ShowProgress);
}

QStringList AnalogOutPage::Activity() const {
  return streamer_.Running() ? QStringList{tr("waveform")} : QStringList{};
}

// Shrinking deletes rows from the end, and each row widget takes its children with it; growing
// builds rows from the current count up. For example, 4 to 2 deletes rows 3 and 2, and 2 to 5
// builds rows 2, 3 and 4.
void AnalogOutPage::ShowChannels(int count) {
  while (static_cast<int>(rows_.size()) > count) {
    delete rows_.back().widget;
    rows_.pop_back();
  }
  for (int c = static_cast<int>(rows_.size()); c < count; ++c) {
    Row row;
    row.widget = new QWidget(direct_);
    auto* h = new QHBoxLayout(row.widget);
    h->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, row.widget);
    slider->setObjectName(QStringLiteral("DacSlider%1").arg(c));
    // The full 16-bit range matches the `std::uint16_t` cast in `Write`.
    slider->setRange(0, 65535);
    row.number = new QSpinBox(row.widget);
    row.number->setObjectName(QStringLiteral("DacCounts%1").arg(c));
    row.number->setRange(0, 65535);
    row.held = new QLabel(row.widget);
    row.held->setObjectName(QStringLiteral("DacHeld%1").arg(c));
    // The width fits the longest label text, so the row does not shift when the text changes.
    row.held->setMinimumWidth(row.held->fontMetrics().horizontalAdvance(tr("holds: last waveform point")));
    // A row shown again starts from what the output holds, without writing it again.
    if (held_[c].kind == Held::Written) {
      const QSignalBlocker quietSlider(slider), quietNumber(row.number);
      slider->setValue(held_[c].counts);
      row.number->setValue(held_[c].counts);
    }
    h->addWidget(new QLabel(tr("Output %1").arg(c), row.widget));
    h->addWidget(slider, 1);
    h->addWidget(row.number);
    h->addWidget(row.held);
    // The two are linked both ways; Qt emits `valueChanged` only on a real change, so the echo
    // stops after one round.
    connect(slider, &QSlider::valueChanged, row.number, &QSpinBox::setValue);
    connect(row.number, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    // The number carries the write: a slider move reaches it too, once per value.
    connect(row.number, &QSpinBox::valueChanged, this, [this, c](int counts) { Write(c, counts); });
    channels_->addWidget(row.widget);
    rows_.push_back(row);
    ShowHeld(c);
  }
}

// `held_` changes only after the device accepts the write, so a failure leaves the label showing
// the previous level.
void AnalogOutPage::Write(int channel, int counts) {
  if (!Ok("DACDirect", DACDirect(Device(), static_cast<std::uint16_t>(channel), static_cast<std::uint16_t>(counts))))
    return;  // the output holds what it held
  held_[channel] = {Held::Written, static_cast<std::uint16_t>(counts)};
  ShowHeld(channel);
}

void AnalogOutPage::ShowHeld(int channel) {
  // Hidden channels keep their `held_` entry, so a row shown again gets its label from it.
  if (channel >= static_cast<int>(rows_.size())) return;
  const Held& held = held_[channel];
  QLabel* label = rows_[channel].held;
  switch (held.kind) {
    case Held::Unknown: label->setText(tr("holds: not known")); break;
    case Held::Written: label->setText(tr("holds: %1").arg(held.counts)); break;
    case Held::Waveform: label->setText(tr("holds: last waveform point")); break;
  }
  // The property holds the counts only for a written output; otherwise it is an empty `QVariant`.
  label->setProperty("counts", held.kind == Held::Written ? QVariant(held.counts) : QVariant());
}

void AnalogOutPage::Lock(bool playing) {
  // The device refuses direct writes while its stream is open; the wave's settings apply
  // at its start, so they wait for Stop too.
  direct_->setEnabled(!playing);
  for (QWidget* w : {static_cast<QWidget*>(shape_), static_cast<QWidget*>(hz_), static_cast<QWidget*>(rate_)})
    w->setEnabled(!playing);
  directNote_->setText(playing ? tr("The waveform is playing: direct writes wait until it is stopped.")
                               : HeldNote());
}

// A running stream is stopped first. `clock_` keeps the rate asked for at start, for the progress
// text.
void AnalogOutPage::StartWave() {
  StopWave();
  clock_ = rate_->value();
  std::string what;
  // The cast relies on the combo's order (sine, square, ramp) matching `WaveShape`.
  const auto shape = static_cast<WaveShape>(shape_->currentIndex());
  const std::uint32_t r = streamer_.Start(Device(), shape, hz_->value(), clock_, what);
  // On failure nothing else changes, and `what` names the step that failed.
  if (!Ok(what.c_str(), r)) return;
  // Output 0 is now driven by the stream, so its level is no longer a written value.
  held_[0] = {Held::Waveform, 0};
  ShowHeld(0);
  Lock(true);
  progress_.start(200);
  // Shows the status at once instead of after the first 200 ms tick.
  ShowProgress();
  emit ActivityChanged();
}

void AnalogOutPage::ShowProgress() {
  // When the stream has ended by itself, `StopWave` unlocks the page and leaves the final point
  // count in the status.
  if (streamer_.Ended()) {
    StopWave();
    return;
  }
  // For example, a rate of 100000 shows as "100000.0".
  status_->setText(tr("playing at %1 points/s (clock programmed), %2 points sent")
                       .arg(clock_, 0, 'f', 1)
                       .arg(streamer_.PointsSent()));
}

// The timer stops on every call; the rest runs only while a stream is running, so a second call
// changes nothing.
void AnalogOutPage::StopWave() {
  progress_.stop();
  if (!streamer_.Running()) return;
  std::string what;
  const std::uint32_t r = streamer_.Stop(&what);
  status_->setText(tr("stopped after %1 points").arg(streamer_.PointsSent()));
  Lock(false);
  emit ActivityChanged();
  // Only a failure is reported, and only after the page is unlocked and the status is updated.
  if (r != 0) Ok(what.c_str(), r);
}

void AnalogOutPage::StopStreams() { StopWave(); }

}  // namespace kavrix::panel
