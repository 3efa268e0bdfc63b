#include "commands.h"
#include "frame.h"
#include "serverprogram.h"

#include <QTcpSocket>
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
    QVERIFY2(notListening.isEmpty(), qPrintable(notListening));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, 1234);
    QVERIFY(client.waitForConnected(5000));
    client.write(Frame::build(cmdLogin, {QStringLiteral("Bob_1")}).value());
    const QByteArray nobodyElse = QByteArray::fromHex("000502ffffffff");
    QByteArray answer;
    QTRY_COMPARE(answer += client.readAll(), nobodyElse);
    QVERIFY(program.running());

    program.stop();
    QVERIFY(!program.running());
}

QTEST_GUILESS_MAIN(tst_ServerWindowProgram)
#include "tst_serverwindow_program.moc"
