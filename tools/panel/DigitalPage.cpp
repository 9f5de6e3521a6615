/*
 * Shows the digital port as check boxes that choose which bytes are outputs, and a grid of lines
 * where each line shows a switch when its byte is an output and a lamp when it is an input. A
 * switch updates `outputs_` and writes its line at once. `Configure` sends the byte mask with
 * `outputs_` as the levels to drive. The page starts from the configuration the device reports.
 * `ReadPort` lights the lamps on a button press or on a timer while live reads are on.
 */
#include "DigitalPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "kavrix/kavrix.h"

namespace kavrix::panel {

namespace {
// An output mask has one bit per byte of the port on the family's products.
std::vector<std::uint8_t> MaskBytes(std::uint32_t bytes) { return std::vector<std::uint8_t>((bytes + 7) / 8 + 8, 0); }
}  // namespace

DigitalPage::DigitalPage(std::uint32_t device, std::uint32_t bytes, QWidget* parent)
    : Page(device, parent), bytes_(bytes), outputs_(bytes, 0) {
  setObjectName(QStringLiteral("DigitalPage"));
  auto* layout = new QVBoxLayout(this);

  auto* config = new QGroupBox(tr("Port configuration"), this);
  auto* configRow = new QHBoxLayout(config);
  // Byte b's box is `byteOut_[b]`, which `ShowDirections` and `Configure` index by byte.
  for (std::uint32_t b = 0; b < bytes_; ++b) {
    auto* box = new QCheckBox(tr("Byte %1 output").arg(b), config);
    box->setObjectName(QStringLiteral("ByteOut%1").arg(b));
    configRow->addWidget(box);
    byteOut_.push_back(box);
  }
  tristate_ = new QCheckBox(tr("Tristate"), config);
  tristate_->setObjectName(QStringLiteral("Tristate"));
  configRow->addWidget(tristate_);
  auto* apply = new QPushButton(tr("Configure"), config);
  apply->setObjectName(QStringLiteral("ConfigureButton"));
  configRow->addWidget(apply);
  configRow->addStretch();
  layout->addWidget(config);
  connect(apply, &QPushButton::clicked, this, &DigitalPage::Configure);

  auto* lines = new QGroupBox(tr("Lines (switches drive outputs, lamps show inputs)"), this);
  auto* grid = new QGridLayout(lines);
  for (std::uint32_t line = 0; line < 8 * bytes_; ++line) {
    const int row = static_cast<int>(line / 8), column = static_cast<int>(7 - line % 8);
    auto* cell = new QWidget(lines);
    auto* cellLayout = new QHBoxLayout(cell);
    cellLayout->setContentsMargins(2, 2, 2, 2);
    auto* sw = new QCheckBox(QString::number(line), cell);
    sw->setObjectName(QStringLiteral("Switch%1").arg(line));
    auto* lamp = new QLabel(QString::number(line), cell);
    lamp->setObjectName(QStringLiteral("Lamp%1").arg(line));
    lamp->setAlignment(Qt::AlignCenter);
    lamp->setMinimumWidth(28);
    cellLayout->addWidget(sw);
    cellLayout->addWidget(lamp);
    grid->addWidget(cell, row, column);
    switches_.push_back(sw);
    lamps_.push_back(lamp);
    // The lamp was pushed just before, so `lamps_[line]` exists here.
    SetLamp(line, false);
    connect(sw, &QCheckBox::toggled, this, [this, line](bool on) {
      std::uint8_t& byte = outputs_[line / 8];
      byte = static_cast<std::uint8_t>(on ? byte | 1u << (line % 8) : byte & ~(1u << (line % 8)));
      Ok("DIO_Write1", DIO_Write1(Device(), line, on ? 1 : 0));
    });
  }
  layout->addWidget(lines);

  auto* readRow = new QHBoxLayout;
  auto* read = new QPushButton(tr("Read"), this);
  read->setObjectName(QStringLiteral("ReadButton"));
  live_ = new QCheckBox(tr("Live reads at"), this);
  live_->setObjectName(QStringLiteral("LiveRead"));
  rate_ = new QDoubleSpinBox(this);
  rate_->setObjectName(QStringLiteral("ReadRate"));
  rate_->setRange(0.5, 100);
  rate_->setValue(10);
  rate_->setSuffix(tr(" Hz"));
  readRow->addWidget(read);
  readRow->addWidget(live_);
  readRow->addWidget(rate_);
  readRow->addStretch();
  layout->addLayout(readRow);
  layout->addStretch();

  connect(read, &QPushButton::clicked, this, [this] { ReadPort(); });
  const auto reschedule = [this] {
    // The period in ms is 1000 divided by the rate: 10 Hz gives 100 ms, and 0.5 Hz gives 2000 ms.
    if (live_->isChecked()) timer_.start(static_cast<int>(1000 / rate_->value()));
    else timer_.stop();
  };
  connect(live_, &QCheckBox::toggled, this, reschedule);
  connect(rate_, &QDoubleSpinBox::valueChanged, this, reschedule);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // A failing read stops the live reads: one message, not one per tick.
    if (!ReadPort()) live_->setChecked(false);
  });

  // Start from the configuration the device holds.
  std::vector<std::uint8_t> mask = MaskBytes(bytes_), tristate = MaskBytes(bytes_);
  // Bit b of mask byte b/8 tells whether port byte b is an output.
  const std::uint32_t query = DIO_ConfigurationQuery(Device(), mask.data(), tristate.data());
  if (query == 0)
    for (std::uint32_t b = 0; b < bytes_; ++b) byteOut_[b]->setChecked((mask[b / 8] >> (b % 8)) & 1);
  else  // said once the window listens to the page
    QTimer::singleShot(0, this, [this, query] { Ok("DIO_ConfigurationQuery", query); });
  // Runs before the boxes are connected, so the first layout follows the boxes as set from the
  // query.
  ShowDirections();
  for (QCheckBox* box : byteOut_) connect(box, &QCheckBox::toggled, this, &DigitalPage::ShowDirections);
}

void DigitalPage::ShowDirections() {
  for (std::uint32_t line = 0; line < switches_.size(); ++line) {
    const bool output = byteOut_[line / 8]->isChecked();
    switches_[line]->setVisible(output);
    lamps_[line]->setVisible(!output);
  }
}

void DigitalPage::Configure() {
  std::vector<std::uint8_t> mask = MaskBytes(bytes_);
  // Packs one bit per port byte, in the same layout the query returned.
  for (std::uint32_t b = 0; b < bytes_; ++b)
    if (byteOut_[b]->isChecked()) mask[b / 8] = static_cast<std::uint8_t>(mask[b / 8] | 1u << (b % 8));
  Ok("DIO_Configure", DIO_Configure(Device(), tristate_->isChecked() ? 1 : 0, mask.data(), outputs_.data()));
}

void DigitalPage::SetLamp(std::uint32_t line, bool lit) {
  QLabel* lamp = lamps_[line];
  lamp->setProperty("lit", lit);
  lamp->setStyleSheet(lit ? QStringLiteral("background:#2ca02c;color:white;border-radius:4px")
                          : QStringLiteral("background:#d0d0d0;color:black;border-radius:4px"));
}

bool DigitalPage::ReadPort() {
  std::vector<std::uint8_t> port(bytes_, 0);
  // One byte per port byte; on failure the lamps keep their last state.
  if (!Ok("DIO_ReadAll", DIO_ReadAll(Device(), port.data()))) return false;
  for (std::uint32_t line = 0; line < lamps_.size(); ++line) SetLamp(line, (port[line / 8] >> (line % 8)) & 1);
  return true;
}

}  // namespace kavrix::panel
