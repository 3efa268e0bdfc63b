/*
 * Passes reads and writes to the base class and raises the signals for a connection found to have
 * ended there.
 */
#include "unbufferedsocket.h"

qint64 UnbufferedSocket::readData(char *data, qint64 maxSize)
{
    const bool wasConnected = state() == ConnectedState;
    const qint64 read = QAbstractSocket::readData(data, maxSize);
    if (read < 0 && wasConnected && state() == UnconnectedState) {
        emit errorOccurred(error());
        emit stateChanged(UnconnectedState);
        emit disconnected();
    }
    return read;
}

qint64 UnbufferedSocket::writeData(const char *data, qint64 size)
{
    const qint64 written = QAbstractSocket::writeData(data, size);
    // The state is still connected here, so abort() has to end the connection.
    if (written < 0 && state() == ConnectedState) {
        emit errorOccurred(error());
        abort();
    }
    return written;
}
