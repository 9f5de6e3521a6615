// The panel's window: the device list on the left (discovery on refresh, vanished devices
// marked gone, busy devices marked with what they run, the simulator's bench selectable),
// the selected device's pages on the right, library failures in the status bar.
//
// Each device keeps its pages from its first selection until the window closes (or the
// bench is replaced, or its slot holds a new device): selecting another device only puts
// the pages aside, so an acquisition, a recording or a waveform goes on until its own
// Stop.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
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
  // Runs discovery: new devices appear, vanished ones are marked gone. Discovery must not
  // run beside other calls on a device, so while any device is busy it is refused (the
  // status bar says which devices to stop first) and false is returned.
  bool Refresh();
  // Shows the pages of the device in slot `index`; the pages of the device shown before
  // keep running.
  void SelectDevice(std::uint32_t index);
  const std::map<std::uint32_t, DeviceRow>& Devices() const { return rows_; }
  QTabWidget* Tabs() const { return tabs_; }
  // What the device's pages run now (empty when idle).
  QStringList Activity(std::uint32_t index) const;
  // Ends every stream of every device's pages.
  void StopAll();
  // How long a failure stays in the status bar (a later success of the same device
  // clears it sooner).
  void SetFailureShownMs(int ms) { failureShownMs_ = ms; }
  static constexpr int kFailureShownMs = 15000;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct DevicePages {
    std::vector<Page*> pages;
    std::vector<QString> titles;
    int current = 0;  // the tab shown last
  };

  void ShowFailure(const QString& what, quint32 code, std::uint32_t device);
  void ClearFailure(std::uint32_t device);
  void MarkGone(std::uint32_t index);
  void ShowRows();
  void ShowBusy();
  DevicePages BuildPages(std::uint32_t index);
  void PutAside();
  void DropPages(std::uint32_t index);
  void DropAllPages();
  void StopDevice(std::uint32_t index);
  void EnablePages(std::uint32_t index, bool enabled);
  bool AnyBusy() const;
  void ChooseBench();

  QTableWidget* table_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QWidget* aside_ = nullptr;  // hidden parent of the pages of devices not shown
  QLabel* bench_ = nullptr;
  QPushButton *refresh_ = nullptr, *benchButton_ = nullptr;
  std::map<std::uint32_t, DeviceRow> rows_;
  std::map<std::uint32_t, DevicePages> pages_;
  std::uint32_t shown_ = MAX_SHOWN;
  static constexpr std::uint32_t MAX_SHOWN = 0xFFFFFFFF;
  int failureShownMs_ = kFailureShownMs;
  QString failureText_;  // the failure in the status bar, and its device
  std::uint32_t failureDevice_ = MAX_SHOWN;
};

}  // namespace kavrix::panel
