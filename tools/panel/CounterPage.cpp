/*
 * Shows a block's 8254 counters: one counter, chosen by block and counter index, with buttons to
 * set its mode, load it and read it, plus a block's frequency output. Each handler reads the
 * widgets when clicked and passes the library's result to `Ok`. A label changes only when the call
 * succeeds.
 */
#include "CounterPage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "kavrix/kavrix.h"

namespace kavrix::panel {

namespace {
// Each control gets an object name so it can be found by name; the range is fixed at creation.
QSpinBox* Spin(QWidget* parent, const char* name, int low, int high) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(QString::fromLatin1(name));
  spin->setRange(low, high);
  return spin;
}
QPushButton* Button(QWidget* parent, const QString& text, const char* name) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}
}  // namespace

CounterPage::CounterPage(std::uint32_t device, std::uint32_t blocks, QWidget* parent) : Page(device, parent) {
  setObjectName(QStringLiteral("CounterPage"));
  auto* layout = new QVBoxLayout(this);
  // With 2 blocks, for example, both block selectors range over 0 to 1.
  const int lastBlock = static_cast<int>(blocks) - 1;

  auto* counter = new QGroupBox(tr("Counter"), this);
  auto* form = new QFormLayout(counter);
  block_ = Spin(counter, "CtrBlock", 0, lastBlock);
  // Counter indexes 0 to 2 address the three counters of a block.
  counter_ = Spin(counter, "CtrCounter", 0, 2);
  mode_ = new QComboBox(counter);
  mode_->setObjectName(QStringLiteral("CtrMode"));
  // A mode's list position is the mode number sent, so "3: square wave" is index 3.
  const char* modes[] = {"0: interrupt on terminal count", "1: hardware one-shot", "2: rate generator",
                         "3: square wave",                 "4: software strobe",   "5: hardware strobe"};
  for (const char* m : modes) mode_->addItem(QString::fromLatin1(m));
  // Limited to 16 bits to match the `std::uint16_t` cast sent with Load.
  load_ = Spin(counter, "CtrLoad", 0, 65535);
  value_ = new QLabel(QStringLiteral("-"), counter);
  value_->setObjectName(QStringLiteral("CtrValue"));
  form->addRow(tr("Block"), block_);
  form->addRow(tr("Counter"), counter_);
  form->addRow(tr("Mode"), mode_);
  form->addRow(tr("Load value"), load_);
  auto* buttons = new QHBoxLayout;
  auto* setMode = Button(counter, tr("Set mode"), "ModeButton");
  auto* load = Button(counter, tr("Load"), "LoadButton");
  auto* read = Button(counter, tr("Read"), "ReadCtrButton");
  buttons->addWidget(setMode);
  buttons->addWidget(load);
  buttons->addWidget(read);
  form->addRow(buttons);
  form->addRow(tr("Value read"), value_);
  layout->addWidget(counter);

  auto* freq = new QGroupBox(tr("Frequency output (counters 1 and 2 of a block)"), this);
  auto* freqForm = new QFormLayout(freq);
  freqBlock_ = Spin(freq, "FreqBlock", 0, lastBlock);
  hz_ = new QDoubleSpinBox(freq);
  hz_->setObjectName(QStringLiteral("FreqHz"));
  hz_->setRange(0.001, 1e8);
  hz_->setDecimals(3);
  hz_->setValue(1000);
  hz_->setSuffix(tr(" Hz"));
  programmed_ = new QLabel(QStringLiteral("-"), freq);
  programmed_->setObjectName(QStringLiteral("FreqProgrammed"));
  auto* freqButtons = new QHBoxLayout;
  auto* start = Button(freq, tr("Start output"), "FreqButton");
  auto* stop = Button(freq, tr("Stop output"), "FreqStopButton");
  freqButtons->addWidget(start);
  freqButtons->addWidget(stop);
  freqForm->addRow(tr("Block"), freqBlock_);
  freqForm->addRow(tr("Wanted"), hz_);
  freqForm->addRow(freqButtons);
  freqForm->addRow(tr("Programmed"), programmed_);
  layout->addWidget(freq);
  layout->addStretch();

  // Read at click time, so the three counter buttons always use the block and counter shown then.
  const auto at = [this] {
    return std::pair<std::uint32_t, std::uint32_t>(block_->value(), counter_->value());
  };
  connect(setMode, &QPushButton::clicked, this, [this, at] {
    const auto [b, c] = at();
    Ok("CTR_8254Mode", CTR_8254Mode(Device(), b, c, static_cast<std::uint32_t>(mode_->currentIndex())));
  });
  connect(load, &QPushButton::clicked, this, [this, at] {
    const auto [b, c] = at();
    Ok("CTR_8254Load", CTR_8254Load(Device(), b, c, static_cast<std::uint16_t>(load_->value())));
  });
  connect(read, &QPushButton::clicked, this, [this, at] {
    const auto [b, c] = at();
    std::uint16_t value = 0;
    if (Ok("CTR_8254Read", CTR_8254Read(Device(), b, c, &value))) value_->setText(QString::number(value));
  });
  connect(start, &QPushButton::clicked, this, [this] {
    // `hz` goes in as the rate wanted and, on success, holds the rate actually programmed, which
    // is shown with three decimals.
    double hz = hz_->value();
    if (Ok("CTR_StartOutputFreq", CTR_StartOutputFreq(Device(), static_cast<std::uint32_t>(freqBlock_->value()), &hz)))
      programmed_->setText(tr("%1 Hz").arg(hz, 0, 'f', 3));
  });
  connect(stop, &QPushButton::clicked, this, [this] {
    // Stopping asks the same call for 0 Hz; the label shows "stopped" when the call succeeds.
    double hz = 0;
    if (Ok("CTR_StartOutputFreq", CTR_StartOutputFreq(Device(), static_cast<std::uint32_t>(freqBlock_->value()), &hz)))
      programmed_->setText(tr("stopped"));
  });
}

}  // namespace kavrix::panel
