/*
 * Starts the server, logs one client in over port 1234, checks the reply and that the server still
 * runs after it, then stops it.
 */
#include "commands.h"
#include "eventlooppeer.h"
#include "serverprogram.h"
#include "wirebytes.h"

#include <QtTest>

// The chat-server program as an operator starts it, with no arguments.
class tst_ServerWindowProgram : public QObject
{
    Q_OBJECT

private slots:
    void listensOn1234AtStart();
};

void tst_ServerWindowProgram::listensOn1234AtStart()
{
    ServerProgram program(QStringLiteral(CHAT_SERVER_PROGRAM));
    const QString notListening = program.whyNotListening();
    // The reason doubles as the failure message; empty means the server listens.
    QVERIFY2(notListening.isEmpty(), qPrintable(notListening));

    EventLoopPeer client(1234);
    QVERIFY(client.sok.waitForConnected(5000));
    client.send(cmdLogin, {QStringLiteral("Bob_1")});
    // The leading 0005 matches the five bytes after it: 02 and four of ff.
    QVERIFY(client.take(hex("0005 02 ffffffff"))); // nobody else
    QCOMPARE(client.bytes(), QByteArray());
    QVERIFY(program.running());

    program.stop();
    QVERIFY(!program.running());
}

QTEST_GUILESS_MAIN(tst_ServerWindowProgram)
#include "tst_serverwindow_program.moc"
