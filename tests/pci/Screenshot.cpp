// Renders one program's window offscreen to a PNG (docs/ screenshots).
// Built twice: once over Drelling's window, once over PELMORFind's.
#include <QApplication>
#include <QPixmap>
#include <QTest>

#include "MainUnit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
#if defined(FIND_WINDOW)
    QApplication::setApplicationName(QStringLiteral("PELMORFind"));
    TMainForm form(QStringList{});
#else
    QApplication::setApplicationName(QStringLiteral("Drelling"));
    TMainForm form;
#endif
    form.show();
    QTest::qWait(200);
    return form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
