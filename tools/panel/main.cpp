// kavrix-panel: see and drive every device live. On a machine without devices it runs on
// the simulator's default bench; --bench FILE or --sim choose simulated devices outright.
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>

#include "PanelWindow.h"
#include "kavrix/kavrix.h"
#include "kavrix/sim.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kavrix-panel"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Test panel for KAVRIX data-acquisition devices"));
  parser.addHelpOption();
  const QCommandLineOption bench(QStringLiteral("bench"), QStringLiteral("Run on the simulated devices of a bench file."),
                                 QStringLiteral("FILE"));
  const QCommandLineOption sim(QStringLiteral("sim"), QStringLiteral("Run on the simulator's default bench."));
  parser.addOption(bench);
  parser.addOption(sim);
  parser.process(app);

  kavrix::panel::PanelWindow window;
  if (parser.isSet(bench)) {
    QFile file(parser.value(bench));
    if (!file.open(QIODevice::ReadOnly)) {
      qCritical("kavrix-panel: cannot read %s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
      return 2;
    }
    if (!window.LoadBench(file.readAll(), file.fileName())) {
      qCritical("kavrix-panel: bench %s refused: %s", qPrintable(file.fileName()), kavrix_sim_last_error());
      return 2;
    }
  } else if (parser.isSet(sim) || GetDevices() == 0) {
    // No device here: the simulator's default bench, said in the window.
    window.LoadBench(QByteArray(kavrix_sim_default_bench()), QStringLiteral("default bench (no devices found)"));
  } else {
    window.Refresh();
  }
  window.show();
  return app.exec();
}
