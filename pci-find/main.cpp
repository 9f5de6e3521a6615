// PELMORFind: lists the cards of the PELMOR driver and saves their registry description.
#include <QApplication>

#include "MainUnit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PELMORFind"));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    TMainForm form(arguments);
    if (!form.NoShow()) form.show();
    return app.exec();
}
