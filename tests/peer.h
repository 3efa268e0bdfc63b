#pragma once

#include "commands.h"
#include "wirebytes.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

// A raw TCP peer of a server: writes bytes, keeps every byte the server sends it.
// (The load tests' FramePeer, in loadsupport.h, decodes frames; testkit's PosixPeer misbehaves.)
class Peer
{
public:
    explicit Peer(quint16 port, const QString &name = QString(),
                  const QHostAddress &host = QHostAddress::LocalHost)
        : name(name)
    {
        QObject::connect(&sok, &QTcpSocket::readyRead, [this] { received += sok.readAll(); });
        sok.connectToHost(host, port);
    }

    void send(const QByteArray &bytes) { sok.write(bytes); }
    void send(quint8 code, const QStringList &strings) { send(frame(code, strings)); }

    // Logs in under its name and waits for the user list, which is then taken off received.
    bool logIn()
    {
        send(cmdLogin, {name});
        const auto listed = [this] {
            return received.size() >= 3 && quint8(received.at(2)) == cmdUserList &&
                   received.size() >= 2 + qFromBigEndian<quint16>(received.constData());
        };
        if (!QTest::qWaitFor(listed, 5000))
            return false;
        received.remove(0, 2 + qFromBigEndian<quint16>(received.constData()));
        return true;
    }

    // Takes exactly these bytes off the start of received, waiting for them.
    bool take(const QByteArray &expected)
    {
        const bool arrived =
            QTest::qWaitFor([&] { return received.size() >= expected.size(); }, 5000);
        if (!arrived || !received.startsWith(expected)) {
            qWarning() << "expected" << expected.left(40).toHex(' ') << "got"
                       << received.left(40).toHex(' ');
            return false;
        }
        received.remove(0, expected.size());
        return true;
    }

    const QString name; // the name it logs in under, if any
    QTcpSocket sok;
    QByteArray received;
};
