#include "PanelWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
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
enum Column { kIndex, kPid, kName, kSerial, kState, kColumns };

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
  leftLayout->addWidget(table_);
  auto* buttons = new QHBoxLayout;
  auto* refresh = new QPushButton(tr("Refresh"), left);
  refresh->setObjectName(QStringLiteral("RefreshButton"));
  auto* bench = new QPushButton(tr("Bench file..."), left);
  bench->setObjectName(QStringLiteral("BenchButton"));
  buttons->addWidget(refresh);
  buttons->addWidget(bench);
  leftLayout->addLayout(buttons);
  bench_ = new QLabel(left);
  bench_->setObjectName(QStringLiteral("BenchLabel"));
  bench_->setWordWrap(true);
  leftLayout->addWidget(bench_);

  tabs_ = new QTabWidget(splitter);
  tabs_->setObjectName(QStringLiteral("DeviceTabs"));
  splitter->addWidget(left);
  splitter->addWidget(tabs_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({480, 720});
  setCentralWidget(splitter);
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  resize(1200, 680);

  connect(refresh, &QPushButton::clicked, this, &PanelWindow::Refresh);
  connect(bench, &QPushButton::clicked, this, &PanelWindow::ChooseBench);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const std::uint32_t index = table_->item(rows.first().row(), kIndex)->data(Qt::UserRole).toUInt();
    if (index != shown_) BuildPages(index);
  });
}

PanelWindow::~PanelWindow() { StopAll(); }

void PanelWindow::closeEvent(QCloseEvent* event) {
  StopAll();
  event->accept();
}

void PanelWindow::StopAll() {
  for (int i = 0; i < tabs_->count(); ++i)
    if (auto* page = qobject_cast<Page*>(tabs_->widget(i))) page->StopStreams();
}

void PanelWindow::ClearPages() {
  StopAll();
  while (tabs_->count() > 0) {
    QWidget* page = tabs_->widget(0);
    tabs_->removeTab(0);
    delete page;
  }
  shown_ = MAX_SHOWN;
}

bool PanelWindow::LoadBench(const QByteArray& json, const QString& label) {
  ClearPages();
  if (kavrix_sim_load_bench(json.constData()) != 0) {
    statusBar()->showMessage(tr("bench %1 refused: %2").arg(label, QString::fromUtf8(kavrix_sim_last_error())));
    return false;
  }
  bench_->setText(tr("Simulated devices: %1").arg(label));
  // A new bench: the slots start over.
  KAVRIX_ReloadDeviceLinks();
  rows_.clear();
  Refresh();
  statusBar()->showMessage(tr("bench %1 loaded").arg(label));
  return true;
}

void PanelWindow::ChooseBench() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Bench file"), QString(), tr("Bench files (*.json);;All files (*)"));
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    statusBar()->showMessage(tr("cannot read %1: %2").arg(path, file.errorString()));
    return;
  }
  LoadBench(file.readAll(), path);
}

void PanelWindow::Refresh() {
  // Discovery must not run beside other calls on a device: the streams end first.
  StopAll();
  const std::uint32_t mask = GetDevices();
  for (std::uint32_t i = 0; i < MAX_DEVICES; ++i) {
    const bool listed = rows_.count(i) != 0;
    if (!(mask & (1u << i))) {
      if (listed) rows_[i].gone = true;
      continue;
    }
    DeviceRow row;
    row.index = i;
    char name[256] = {};
    std::uint32_t nameSize = sizeof name - 1;
    const std::uint32_t r = QueryDeviceInfo(i, &row.pid, &nameSize, name, &row.dioBytes, &row.counters);
    if (r != 0) {
      if (listed) rows_[i].gone = true;
      if (!MeansGone(r)) ShowFailure(QStringLiteral("QueryDeviceInfo"), r, i);
      continue;
    }
    row.name = QString::fromLatin1(name, static_cast<int>(std::min<std::uint32_t>(nameSize, sizeof name - 1)));
    GetDeviceSerialNumber(i, &row.serial);  // 0 when the device has none to report
    // A device in a slot that was gone is a new one: it gets fresh pages.
    if (listed && rows_[i].gone && shown_ == i) ClearPages();
    rows_[i] = row;
  }
  if (const auto shown = rows_.find(shown_); shown != rows_.end() && shown->second.gone)
    for (int i = 0; i < tabs_->count(); ++i) tabs_->widget(i)->setEnabled(false);
  ShowRows();
  if (shown_ == MAX_SHOWN && !rows_.empty()) {
    for (const auto& [index, row] : rows_)
      if (!row.gone) {
        SelectDevice(index);
        break;
      }
  }
}

void PanelWindow::ShowRows() {
  const QSignalBlocker block(table_);
  table_->setRowCount(static_cast<int>(rows_.size()));
  int r = 0;
  for (const auto& [index, row] : rows_) {
    const QString cells[kColumns] = {QString::number(index), Hex(row.pid, 4), row.name, Hex(row.serial, 16),
                                     row.gone ? tr("gone") : tr("present")};
    for (int c = 0; c < kColumns; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      item->setData(Qt::UserRole, index);
      if (row.gone) item->setForeground(Qt::gray);
      table_->setItem(r, c, item);
    }
    if (index == shown_) table_->selectRow(r);
    ++r;
  }
}

void PanelWindow::SelectDevice(std::uint32_t index) {
  BuildPages(index);
  ShowRows();
}

void PanelWindow::BuildPages(std::uint32_t index) {
  ClearPages();
  const auto it = rows_.find(index);
  if (it == rows_.end()) return;
  const DeviceRow& row = it->second;
  shown_ = index;
  if (row.dioBytes > 0) tabs_->addTab(new DigitalPage(index, row.dioBytes), tr("Digital I/O"));
  if (row.counters > 0) tabs_->addTab(new CounterPage(index, row.counters), tr("Counters"));
  // Analog input and output have no capability query: the configuration block answers
  // for analog input, an empty multi-channel write (which sends nothing) for outputs.
  std::vector<std::uint8_t> config(64, 0);
  std::uint32_t size = static_cast<std::uint32_t>(config.size());
  if (ADC_GetConfig(index, config.data(), &size) == 0 && size >= 2) {
    config.resize(size);
    tabs_->addTab(new AnalogInPage(index, config), tr("Analog input"));
  }
  std::uint16_t none[2] = {};
  const std::uint32_t dac = DACMultiDirect(index, none, 0);
  if (dac == 0 || dac == ERROR_TOO_MANY_OPEN_FILES) tabs_->addTab(new AnalogOutPage(index), tr("Analog output"));
  tabs_->addTab(new WatchdogPage(index), tr("Watchdog"));
  for (int i = 0; i < tabs_->count(); ++i) {
    auto* page = qobject_cast<Page*>(tabs_->widget(i));
    connect(page, &Page::Failed, this,
            [this, page](const QString& what, quint32 code) { ShowFailure(what, code, page->Device()); });
    page->setEnabled(!row.gone);
  }
}

void PanelWindow::ShowFailure(const QString& what, quint32 code, std::uint32_t device) {
  statusBar()->showMessage(tr("device %1: %2").arg(device).arg(FailureText(what, code)));
  if (MeansGone(code)) MarkGone(device);
}

void PanelWindow::MarkGone(std::uint32_t index) {
  const auto it = rows_.find(index);
  if (it == rows_.end() || it->second.gone) return;
  it->second.gone = true;
  if (shown_ == index) {
    StopAll();
    for (int i = 0; i < tabs_->count(); ++i) tabs_->widget(i)->setEnabled(false);
  }
  ShowRows();
}

}  // namespace kavrix::panel
