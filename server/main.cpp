#include "dialog.h"
#include "manyconnections.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    prepareForManyConnections(); // before the application object, which picks the event loop
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/lanchat.png")));
    Dialog w;
    w.show();
    return app.exec();
}
