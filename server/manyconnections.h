#pragma once

#include <QtGlobal>

// Readies chat-server's process to hold as many connections as the system lets it: raises the
// open-files limit to the hard one and has Qt use its poll() event loop rather than glib's, which
// searches a list of every socket each time a socket starts or stops waiting to write (at 10,000
// users, a quarter of the server's time). Call it before the application object exists.
void prepareForManyConnections();

// Raises this process's soft limit on open descriptors to its hard limit, so that the server,
// which sets no limit on users of its own, holds as many connections as the system lets it.
// Returns the soft limit in force afterwards, or -1 where the system has no such limit.
qint64 raiseOpenFileLimit();
