/*
 * Shows one chat window and runs the event loop until it closes.
 */
#include "dialog.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/lanchat.png")));
    Dialog w;
    w.show();
    return app.exec();
}
