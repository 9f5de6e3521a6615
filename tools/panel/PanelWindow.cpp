/*
 * Builds the panel window: a device table filled by discovery, a tab widget showing the selected
 * device's pages, and a hidden widget holding every other device's pages while they keep running.
 * Refresh queries each slot and updates rows_, marking vanished devices gone. SelectDevice moves
 * pages between the tabs and the hidden parent, building them on first use. Pages report failures,
 * successes and activity through signals: failures reach the status bar, and a code meaning gone
 * marks that device gone. Pages are deleted only by DropPages, which runs on bench load, in the
 * destructor, or when a new device answers in a gone slot.
 */
#include "PanelWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include "AnalogInPage.h"
#include "AnalogOutPage.h"
#include "CounterPage.h"
#include "DigitalPage.h"
#include "WatchdogPage.h"
#include "kavrix/kavrix.h"
#include "kavrix/sim.h"

namespace kavrix::panel {

namespace {
// Column order of the table; kColumns counts the columns and sizes the cells array in ShowRows.
enum Column { kIndex, kPid, kName, kSerial, kState, kColumns };
constexpr int kCellPadding = 16;  // beside a cell's text: the style's margins, with some air

// Upper-case hex padded with zeros to `digits`, e.g. Hex(0x1a, 4) gives "0x001A".
QString Hex(std::uint64_t value, int digits) {
  return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}
}  // namespace

PanelWindow::PanelWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("PanelWindow"));
  setWindowTitle(tr("KAVRIX test panel"));
  auto* splitter = new QSplitter(this);

  auto* left = new QWidget(splitter);
  auto* leftLayout = new QVBoxLayout(left);
  table_ = new QTableWidget(0, kColumns, left);
  table_->setObjectName(QStringLiteral("DeviceTable"));
  table_->setHorizontalHeaderLabels({tr("Index"), tr("Product ID"), tr("Name"), tr("Serial number"), tr("State")});
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // ShowRows sets the state column's width itself, so it does not follow its contents like the
  // others.
  table_->horizontalHeader()->setSectionResizeMode(kState, QHeaderView::Fixed);
  leftLayout->addWidget(table_);
  auto* buttons = new QHBoxLayout;
  refresh_ = new QPushButton(tr("Refresh"), left);
  refresh_->setObjectName(QStringLiteral("RefreshButton"));
  benchButton_ = new QPushButton(tr("Bench file..."), left);
  benchButton_->setObjectName(QStringLiteral("BenchButton"));
  buttons->addWidget(refresh_);
  buttons->addWidget(benchButton_);
  leftLayout->addLayout(buttons);
  bench_ = new QLabel(left);
  bench_->setObjectName(QStringLiteral("BenchLabel"));
  bench_->setWordWrap(true);
  leftLayout->addWidget(bench_);

  tabs_ = new QTabWidget(splitter);
  tabs_->setObjectName(QStringLiteral("DeviceTabs"));
  splitter->addWidget(left);
  splitter->addWidget(tabs_);
  // Only the tab side grows when the window widens; the list keeps its width.
  splitter->setStretchFactor(1, 1);
  splitter->setChildrenCollapsible(false);
  splitter->setSizes({480, 720});
  setCentralWidget(splitter);
  // Never shown: it parents the pages of devices not displayed, so they stay alive but hidden.
  aside_ = new QWidget(this);
  aside_->setObjectName(QStringLiteral("PagesAside"));
  aside_->hide();
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  resize(1280, 720);

  connect(refresh_, &QPushButton::clicked, this, &PanelWindow::Refresh);
  connect(benchButton_, &QPushButton::clicked, this, &PanelWindow::ChooseBench);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // Each item carries its slot index in UserRole, so the selection maps back to a device
    // whatever the row order; reselecting the shown device does nothing.
    const std::uint32_t index = table_->item(rows.first().row(), kIndex)->data(Qt::UserRole).toUInt();
    if (index != shown_) SelectDevice(index);
  });
  // A failure the window shows goes when its time is up; forget it then.
  connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& text) {
    // Any other message, or an empty bar, means the failure is no longer displayed, so
    // ClearFailure will not wipe a later message.
    if (text != failureText_) failureText_.clear();
  });
}

PanelWindow::~PanelWindow() {
  StopAll();
  DropAllPages();
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  // Streams end before the window goes; the pages themselves stay until the destructor.
  StopAll();
  event->accept();
}

void PanelWindow::StopAll() {
  // Only devices whose pages were built are in pages_; StopDevice does not change the map while it
  // is iterated.
  for (const auto& [index, device] : pages_) StopDevice(index);
}

void PanelWindow::StopDevice(std::uint32_t index) {
  const auto it = pages_.find(index);
  if (it == pages_.end()) return;
  for (Page* page : it->second.pages) page->StopStreams();
}

QStringList PanelWindow::Activity(std::uint32_t index) const {
  QStringList activity;
  const auto it = pages_.find(index);
  if (it == pages_.end()) return activity;
  // Concatenates every page's list, so a device running two things lists both; a device without
  // built pages gives an empty list.
  for (const Page* page : it->second.pages) activity << page->Activity();
  return activity;
}

bool PanelWindow::AnyBusy() const {
  return std::any_of(pages_.begin(), pages_.end(), [this](const auto& p) { return !Activity(p.first).isEmpty(); });
}

// The shown device's pages leave the tabs for the hidden parent, running as they were.
void PanelWindow::PutAside() {
  const auto it = pages_.find(shown_);
  // Remembers the current tab for the next SelectDevice, clamped to 0 because currentIndex is -1
  // when there are no tabs.
  if (it != pages_.end()) it->second.current = std::max(0, tabs_->currentIndex());
  while (tabs_->count() > 0) {
    // Always takes tab 0, since removeTab shifts the rest down; reparenting to the hidden aside_
    // keeps the page alive but not visible.
    QWidget* page = tabs_->widget(0);
    tabs_->removeTab(0);
    page->setParent(aside_);
  }
  // No device counts as shown until SelectDevice sets shown_ again.
  shown_ = MAX_SHOWN;
}

void PanelWindow::DropPages(std::uint32_t index) {
  const auto it = pages_.find(index);
  if (it == pages_.end()) return;
  // The pages leave the tabs before they are deleted.
  if (shown_ == index) PutAside();
  StopDevice(index);
  for (Page* page : it->second.pages) delete page;
  pages_.erase(it);
}

void PanelWindow::DropAllPages() {
  while (!pages_.empty()) DropPages(pages_.begin()->first);
}

void PanelWindow::EnablePages(std::uint32_t index, bool enabled) {
  const auto it = pages_.find(index);
  if (it == pages_.end()) return;
  for (Page* page : it->second.pages) page->setEnabled(enabled);
}

bool PanelWindow::LoadBench(const QByteArray& json, const QString& label) {
  // Every stream stops and every page is deleted before the bench is replaced, even when the new
  // bench is then refused.
  StopAll();
  DropAllPages();
  if (kavrix_sim_load_bench(json.constData()) != 0) {
    statusBar()->showMessage(tr("bench %1 refused: %2").arg(label, QString::fromUtf8(kavrix_sim_last_error())));
    return false;
  }
  bench_->setText(tr("Simulated devices: %1").arg(label));
  // A new bench: the slots start over.
  KAVRIX_ReloadDeviceLinks();
  // Old rows are discarded rather than marked gone: the slots of the new bench hold new devices.
  rows_.clear();
  Refresh();
  statusBar()->showMessage(tr("bench %1 loaded").arg(label), kFailureShownMs);
  return true;
}

void PanelWindow::ChooseBench() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Bench file"), QString(), tr("Bench files (*.json);;All files (*)"));
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    statusBar()->showMessage(tr("cannot read %1: %2").arg(path, file.errorString()), failureShownMs_);
    return;
  }
  // The file's path serves as the bench's label.
  LoadBench(file.readAll(), path);
}

bool PanelWindow::Refresh() {
  // Discovery is refused while any page is busy; the message lists the busy slots, e.g. "device 0,
  // 2".
  if (AnyBusy()) {
    QStringList busy;
    for (const auto& [index, device] : pages_)
      if (!Activity(index).isEmpty()) busy << QString::number(index);
    statusBar()->showMessage(tr("refresh waits: stop the streams of device %1 first").arg(busy.join(QStringLiteral(", "))),
                             failureShownMs_);
    return false;
  }
  // One bit per slot: bit i set means slot i answered discovery.
  const std::uint32_t mask = GetDevices();
  for (std::uint32_t i = 0; i < MAX_DEVICES; ++i) {
    const bool listed = rows_.count(i) != 0;
    // A listed device missing from the mask is marked gone but kept, so its row and pages remain.
    if (!(mask & (1u << i))) {
      if (listed) rows_[i].gone = true;
      continue;
    }
    DeviceRow row;
    row.index = i;
    char name[256] = {};
    // One byte is held back so the name stays terminated; nameSize comes back as the name's length
    // and is clamped again below.
    std::uint32_t nameSize = sizeof name - 1;
    const std::uint32_t r = QueryDeviceInfo(i, &row.pid, &nameSize, name, &row.dioBytes, &row.counters);
    if (r != 0) {
      if (listed) rows_[i].gone = true;
      // Codes meaning gone are expected here and are not reported; any other failure goes to the
      // status bar.
      if (!MeansGone(r)) ShowFailure(QStringLiteral("QueryDeviceInfo"), r, i);
      continue;
    }
    row.name = QString::fromLatin1(name, static_cast<int>(std::min<std::uint32_t>(nameSize, sizeof name - 1)));
    GetDeviceSerialNumber(i, &row.serial);  // 0 when the device has none to report
    // A device in a slot that was gone is a new one: it gets fresh pages.
    if (listed && rows_[i].gone) DropPages(i);
    // The row is replaced whole, which also clears gone for a device that answers again.
    rows_[i] = row;
  }
  for (const auto& [index, row] : rows_)
    if (row.gone) EnablePages(index, false);
  ShowRows();
  // With no device shown, the first present slot is selected, the lowest index since rows_ is
  // ordered by index.
  if (shown_ == MAX_SHOWN && !rows_.empty()) {
    for (const auto& [index, row] : rows_)
      if (!row.gone) {
        SelectDevice(index);
        break;
      }
  }
  return true;
}

void PanelWindow::ShowRows() {
  // Rebuilding the rows must not fire itemSelectionChanged, which would select a device.
  const QSignalBlocker block(table_);
  table_->setRowCount(static_cast<int>(rows_.size()));
  int r = 0;
  for (const auto& [index, row] : rows_) {
    const QStringList activity = Activity(index);
    const QString state = row.gone              ? tr("gone")
                          : activity.isEmpty() ? tr("present")
                                               : tr("busy: %1").arg(activity.join(QStringLiteral(", ")));
    // Index, product ID as 4 hex digits, name, serial number as 16 hex digits, and state.
    const QString cells[kColumns] = {QString::number(index), Hex(row.pid, 4), row.name, Hex(row.serial, 16), state};
    for (int c = 0; c < kColumns; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      // Every cell holds the slot index, so any clicked cell maps to its device.
      item->setData(Qt::UserRole, index);
      if (row.gone) item->setForeground(Qt::gray);
      if (!activity.isEmpty()) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
      }
      table_->setItem(r, c, item);
    }
    // The shown device's row is selected while signals are blocked, so no selection handler runs.
    if (index == shown_) table_->selectRow(r);
    ++r;
  }
  // The state column has room for a busy device's state from the start, so that a device
  // turning busy does not squeeze the pages beside the list.
  QFont bold = table_->font();
  bold.setBold(true);
  // Reserves the width of "busy: recording" in bold even when no device is busy; a wider state
  // text in any row widens it further.
  int state = QFontMetrics(bold).horizontalAdvance(tr("busy: %1").arg(tr("recording")));
  for (int row = 0; row < table_->rowCount(); ++row) {
    const QTableWidgetItem* item = table_->item(row, kState);
    state = std::max(state, QFontMetrics(item->font()).horizontalAdvance(item->text()));
  }
  table_->setColumnWidth(kState, state + kCellPadding);
  // The list keeps every column whole: the pages beside it take what is left.
  const int width = table_->horizontalHeader()->length() + 2 * table_->frameWidth() +
                    table_->verticalScrollBar()->sizeHint().width();
  table_->setMinimumWidth(width);
}

void PanelWindow::ShowBusy() {
  // Runs on every page's ActivityChanged: the rows show the new states, and Refresh and bench
  // loading are disabled while anything runs.
  ShowRows();
  const bool busy = AnyBusy();
  for (QPushButton* button : {refresh_, benchButton_}) {
    button->setEnabled(!busy);
    button->setToolTip(busy ? tr("Discovery waits until every stream is stopped") : QString());
  }
}

void PanelWindow::SelectDevice(std::uint32_t index) {
  // Reselecting the shown device only redraws the rows.
  if (index == shown_) {
    ShowRows();
    return;
  }
  // The previous device's pages leave the tabs before index is checked, so an unknown index leaves
  // no pages shown.
  PutAside();
  const auto row = rows_.find(index);
  if (row == rows_.end()) {
    ShowRows();
    return;
  }
  auto it = pages_.find(index);
  // Pages are built on first selection and reused afterwards.
  if (it == pages_.end()) it = pages_.emplace(index, BuildPages(index)).first;
  DevicePages& device = it->second;
  for (std::size_t i = 0; i < device.pages.size(); ++i) tabs_->addTab(device.pages[i], device.titles[i]);
  // The last shown tab comes back, clamped to the number of pages.
  tabs_->setCurrentIndex(std::min(device.current, tabs_->count() - 1));
  shown_ = index;
  // A gone device's pages can be viewed but are disabled.
  EnablePages(index, !row->second.gone);
  ShowRows();
}

PanelWindow::DevicePages PanelWindow::BuildPages(std::uint32_t index) {
  DevicePages device;
  // The row must exist, since at throws std::out_of_range otherwise; SelectDevice checks rows_
  // before calling.
  const DeviceRow& row = rows_.at(index);
  const auto add = [&](Page* page, const QString& title) {
    device.pages.push_back(page);
    device.titles.push_back(title);
  };
  // Each page is created under aside_, and the tabs take it only when the device is shown.
  if (row.dioBytes > 0) add(new DigitalPage(index, row.dioBytes, aside_), tr("Digital I/O"));
  if (row.counters > 0) add(new CounterPage(index, row.counters, aside_), tr("Counters"));
  // Analog input and output have no capability query: the configuration block answers
  // for analog input, an empty multi-channel write (which sends nothing) for outputs.
  std::vector<std::uint8_t> config(64, 0);
  std::uint32_t size = static_cast<std::uint32_t>(config.size());
  // Two or more bytes of configuration count as analog input; the block is cut to the size the
  // call reported, e.g. a reported 20 keeps 20 bytes.
  if (ADC_GetConfig(index, config.data(), &size) == 0 && size >= 2) {
    config.resize(size);
    add(new AnalogInPage(index, config, aside_), tr("Analog input"));
  }
  std::uint16_t none[2] = {};
  // A write of zero channels: a result of 0 or ERROR_TOO_MANY_OPEN_FILES counts as the device
  // having outputs, and any other code as none.
  const std::uint32_t dac = DACMultiDirect(index, none, 0);
  if (dac == 0 || dac == ERROR_TOO_MANY_OPEN_FILES) add(new AnalogOutPage(index, aside_), tr("Analog output"));
  // Every device gets a watchdog page, so a device never has zero pages.
  add(new WatchdogPage(index, aside_), tr("Watchdog"));
  for (Page* page : device.pages) {
    connect(page, &Page::Failed, this,
            [this, page](const QString& what, quint32 code) { ShowFailure(what, code, page->Device()); });
    connect(page, &Page::Succeeded, this, [this, page] { ClearFailure(page->Device()); });
    connect(page, &Page::ActivityChanged, this, &PanelWindow::ShowBusy);
  }
  return device;
}

void PanelWindow::ShowFailure(const QString& what, quint32 code, std::uint32_t device) {
  const QString text = tr("device %1: %2").arg(device).arg(FailureText(what, code));
  // The text and device are kept so that a later success of that device clears exactly this
  // message.
  failureText_ = text;
  failureDevice_ = device;
  statusBar()->showMessage(text, failureShownMs_);
  if (MeansGone(code)) MarkGone(device);
}

void PanelWindow::ClearFailure(std::uint32_t device) {
  // Clears only while the bar still shows this device's failure; another device's success, or a
  // newer message, leaves the bar alone.
  if (failureText_.isEmpty() || failureDevice_ != device || statusBar()->currentMessage() != failureText_) return;
  failureText_.clear();
  statusBar()->clearMessage();
}

void PanelWindow::MarkGone(std::uint32_t index) {
  const auto it = rows_.find(index);
  // An unlisted or already gone device is skipped, so repeated gone codes stop its streams only
  // once.
  if (it == rows_.end() || it->second.gone) return;
  it->second.gone = true;
  // Only this device's streams end: the others' devices are still there.
  StopDevice(index);
  EnablePages(index, false);
  // The row shows gone, and the buttons follow the streams that have just stopped.
  ShowBusy();
}

}  // namespace kavrix::panel
