// What every device page shares: the device it drives, how it reports a library failure
// or success, what it runs now, and how it ends its streams.
#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>
#include <QWidget>

namespace kavrix::panel {

// "DIO_WriteAll failed: error 1167 (ERROR_DEVICE_NOT_CONNECTED)": the function, the code and
// its name, as the command-line tool says it.
QString FailureText(const QString& what, std::uint32_t code);
// Whether a code means the device itself is gone (unplugged, or marked vanished).
bool MeansGone(std::uint32_t code);

class Page : public QWidget {
  Q_OBJECT
 public:
  Page(std::uint32_t device, QWidget* parent);
  std::uint32_t Device() const { return device_; }
  // Ends every stream and acquisition the page runs; returns once they have ended. Called
  // before the window closes, a bench is replaced or the device is found gone; never
  // because another device was selected.
  virtual void StopStreams() {}
  // What the page runs now ("acquiring", "recording", "waveform"); empty when idle. The
  // device list shows it, and discovery waits until every page is idle.
  virtual QStringList Activity() const { return {}; }

 signals:
  void Failed(const QString& what, quint32 code);
  // A library call of this page succeeded: an older failure of the device is stale.
  void Succeeded();
  void ActivityChanged();

 protected:
  // True when `code` is 0; else the failure goes to the status bar.
  bool Ok(const char* what, std::uint32_t code);

 private:
  std::uint32_t device_;
};

}  // namespace kavrix::panel
