/*
 * Helpers shared by device pages: failure text that names the library's code, a test for codes
 * meaning the device is gone, and Ok, which turns each call's result into a signal.
 */
#include "Page.h"

#include "ErrorName.h"
#include "kavrix/kavrix.h"

namespace kavrix::panel {

QString FailureText(const QString& what, std::uint32_t code) {
  const std::string name = cli::ErrorName(code);
  QString text = QStringLiteral("%1 failed: error %2").arg(what).arg(code);
  // The name in parentheses is added only when ErrorName knows the code.
  if (!name.empty()) text += QStringLiteral(" (%1)").arg(QString::fromStdString(name));
  return text;
}

bool MeansGone(std::uint32_t code) { return code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_DEVICE_REMOVED; }

Page::Page(std::uint32_t device, QWidget* parent) : QWidget(parent), device_(device) {}

bool Page::Ok(const char* what, std::uint32_t code) {
  if (code == 0) {
    emit Succeeded();
    return true;
  }
  emit Failed(QString::fromLatin1(what), code);
  return false;
}

}  // namespace kavrix::panel
