#include "manyconnections.h"

#include "openfiles.h"

#include <QtGlobal>

void prepareForManyConnections()
{
    raiseOpenFileLimit();
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) // an explicit choice stands
        qputenv("QT_NO_GLIB", "1");
}
