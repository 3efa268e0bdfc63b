#pragma once

#include <QtGlobal>

// Raises this process's soft limit on open descriptors to its hard limit, so that the server,
// which sets no limit on users of its own, holds as many connections as the system lets it.
// Returns the soft limit in force afterwards, or -1 where the system has no such limit.
qint64 raiseOpenFileLimit();
