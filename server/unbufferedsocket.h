#pragma once

#include <QAbstractSocket>

// An accepted TCP connection's socket without Qt's buffers: reads come straight from the
// system's receive buffer and writes go straight to its send buffer, which keeps only what the
// system could not take yet. So an idle user holds no buffer memory, input not yet read waits in
// the system (where TCP slows a peer that floods), and a frame that goes to many users is not
// copied for each of them. (QTcpSocket buffers whatever its open mode says.)
class UnbufferedSocket : public QAbstractSocket
{
    Q_OBJECT

public:
    explicit UnbufferedSocket(QObject *parent) : QAbstractSocket(TcpSocket, parent) {}

protected:
    // Qt notices the end of such a connection only in the read or write that finds it, and says
    // nothing; these report it as a buffered socket does, by errorOccurred() and disconnected().
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;
};
