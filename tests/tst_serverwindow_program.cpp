#include "commands.h"
#include "frame.h"

#include <QProcess>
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
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program.start(QStringLiteral(CHAT_SERVER_PROGRAM), QStringList());
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    QByteArray trace;
    QTRY_VERIFY_WITH_TIMEOUT(
        (trace += program.readAllStandardError()).contains("Server started at") ||
            program.state() == QProcess::NotRunning,
        10000);
    QVERIFY2(trace.contains("Server started at QHostAddress(\"127.0.0.1\") : 1234"),
             "port 1234 is held by another program: run again");

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, 1234);
    QVERIFY(client.waitForConnected(5000));
    client.write(Frame::build(cmdLogin, {QStringLiteral("Bob_1")}).value());
    const QByteArray nobodyElse = QByteArray::fromHex("000502ffffffff");
    QByteArray answer;
    QTRY_COMPARE(answer += client.readAll(), nobodyElse);
    QCOMPARE(program.state(), QProcess::Running);

    program.kill();
    QVERIFY(program.waitForFinished());
}

QTEST_GUILESS_MAIN(tst_ServerWindowProgram)
#include "tst_serverwindow_program.moc"
