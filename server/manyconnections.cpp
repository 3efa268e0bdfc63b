#include "manyconnections.h"

#include "openfiles.h"

#include <QByteArray>
#include <QtGlobal>

void prepareForManyConnections()
{
    raiseOpenFileLimit();
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) // an explicit choice stands
        qputenv("QT_NO_GLIB", QByteArray("1"));
}
