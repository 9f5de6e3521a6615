// The panel's window: the device list on the left (discovery on refresh, vanished devices
// marked gone, the simulator's bench selectable), the selected device's pages on the
// right, every library failure in the status bar.
#pragma once

#include <cstdint>
#include <map>

#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>
#include <QTableWidget>

#include "Page.h"

namespace kavrix::panel {

struct DeviceRow {
  std::uint32_t index = 0;
  std::uint32_t pid = 0;
  QString name;
  std::uint64_t serial = 0;
  std::uint32_t dioBytes = 0, counters = 0;
  bool gone = false;
};

class PanelWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit PanelWindow(QWidget* parent = nullptr);
  ~PanelWindow() override;

  // Replaces the simulator's bench with `json` (ending every stream first) and lists its
  // devices; false, with the simulator's message in the status bar, when it is refused.
  bool LoadBench(const QByteArray& json, const QString& label);
  // Runs discovery (after ending every stream, since discovery must not run beside other
  // calls on a device): new devices appear, vanished ones are marked gone.
  void Refresh();
  // Shows the pages of the device in slot `index`.
  void SelectDevice(std::uint32_t index);
  const std::map<std::uint32_t, DeviceRow>& Devices() const { return rows_; }
  QTabWidget* Tabs() const { return tabs_; }
  // Ends every stream of every page.
  void StopAll();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowFailure(const QString& what, quint32 code, std::uint32_t device);
  void MarkGone(std::uint32_t index);
  void ShowRows();
  void BuildPages(std::uint32_t index);
  void ClearPages();
  void ChooseBench();

  QTableWidget* table_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QLabel* bench_ = nullptr;
  std::map<std::uint32_t, DeviceRow> rows_;
  std::uint32_t shown_ = MAX_SHOWN;
  static constexpr std::uint32_t MAX_SHOWN = 0xFFFFFFFF;
};

}  // namespace kavrix::panel
