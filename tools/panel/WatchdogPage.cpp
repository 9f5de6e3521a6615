/*
 * Builds a form with a timeout, a field of configuration bytes in hex, three buttons and a status
 * label. Each button calls one watchdog function on Device() and hands its result to Ok with the
 * function's name. Only the status button changes the label, and only when Ok accepts the call.
 */
#include "WatchdogPage.h"

#include <vector>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include "kavrix/kavrix.h"

namespace kavrix::panel {

WatchdogPage::WatchdogPage(std::uint32_t device, QWidget* parent) : Page(device, parent) {
  setObjectName(QStringLiteral("WatchdogPage"));
  auto* form = new QFormLayout(this);
  timeout_ = new QDoubleSpinBox(this);
  timeout_->setObjectName(QStringLiteral("WdgTimeout"));
  // Whole numbers from 0 to 65535, passed to the device as a double.
  timeout_->setRange(0, 65535);
  timeout_->setDecimals(0);
  timeout_->setValue(1000);
  config_ = new QLineEdit(this);
  config_->setObjectName(QStringLiteral("WdgConfig"));
  config_->setPlaceholderText(tr("configuration bytes in hex, e.g. 0100"));
  status_ = new QLabel(QStringLiteral("-"), this);
  status_->setObjectName(QStringLiteral("WdgStatus"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* buttons = new QHBoxLayout;
  auto* configure = new QPushButton(tr("Configure"), this);
  configure->setObjectName(QStringLiteral("WdgConfigure"));
  auto* pet = new QPushButton(tr("Pet"), this);
  pet->setObjectName(QStringLiteral("WdgPet"));
  auto* read = new QPushButton(tr("Read status"), this);
  read->setObjectName(QStringLiteral("WdgStatusButton"));
  buttons->addWidget(configure);
  buttons->addWidget(pet);
  buttons->addWidget(read);
  form->addRow(tr("Timeout (device units)"), timeout_);
  form->addRow(tr("Configuration"), config_);
  form->addRow(buttons);
  form->addRow(tr("Status"), status_);

  connect(configure, &QPushButton::clicked, this, [this] {
    // Qt skips characters that are not hex digits; an empty field gives no bytes and a length of
    // 0.
    QByteArray bytes = QByteArray::fromHex(config_->text().toLatin1());
    double timeout = timeout_->value();
    std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
    Ok("WDG_SetConfig", WDG_SetConfig(Device(), &timeout, bytes.data(), &length));
  });
  connect(pet, &QPushButton::clicked, this, [this] { Ok("WDG_Pet", WDG_Pet(Device(), 0)); });
  connect(read, &QPushButton::clicked, this, [this] {
    // Length goes in as the buffer's size; the label shows only the bytes that Length holds after
    // the call, as upper-case hex pairs separated by spaces, such as "01 00 FF".
    std::vector<std::uint8_t> block(64, 0);
    std::uint32_t length = static_cast<std::uint32_t>(block.size());
    if (Ok("WDG_GetStatus", WDG_GetStatus(Device(), block.data(), &length)))
      status_->setText(QString::fromLatin1(
          QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<int>(length)).toHex(' ').toUpper()));
  });
}

}  // namespace kavrix::panel
