// Drelling: the PELMOR sample and test program.
#include <QApplication>

#include "MainUnit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Drelling"));
    TMainForm form;
    form.show();
    return app.exec();
}
