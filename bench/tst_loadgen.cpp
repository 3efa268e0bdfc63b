#include "myserver.h"
#include "serverwindowstandin.h"
#include "testsupport.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QtTest>

// A small run of the load generator against the server core on loopback: what it counts must
// be what the server sent.
class tst_LoadGen : public QObject
{
    Q_OBJECT

private slots:
    void smallRunCountsEveryFrame();
};

void tst_LoadGen::smallRunCountsEveryFrame()
{
    failOnBrokenWiring();
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    ServerWindowStandIn window;
    MyServer server(&window, nullptr);
    QVERIFY(server.startServer(QHostAddress::LocalHost, 0));

    QProcess generator;
    generator.start(QStringLiteral(LOADGEN_PROGRAM),
                    {"--port", QString::number(server.serverPort()), "--users", "40", "--senders",
                     "3", "--messages", "30", "--private-every", "3", "--threads", "3", "--timeout",
                     "60"});
    QVERIFY2(generator.waitForStarted(), qPrintable(generator.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(generator.state(), QProcess::NotRunning, 90000);
    const QString output = QString::fromLocal8Bit(generator.readAllStandardOutput());
    QVERIFY2(generator.exitStatus() == QProcess::NormalExit && generator.exitCode() == 0,
             qPrintable(output + generator.readAllStandardError()));

    // Each sender: 20 public messages to all 40 users and 10 private ones, each to one user
    // and copied back to the sender.
    QVERIFY2(output.contains("logins: 40 in "), qPrintable(output));
    QVERIFY2(output.contains("messages: sent 90, delivered 2460 of 2460 expected"),
             qPrintable(output));
    QVERIFY2(output.contains("lost connections 0, refused logins 0, leave notices 0"),
             qPrintable(output));
    QCOMPARE(window.added, 40);
    QTRY_COMPARE(window.removed, 40); // the generator's users are gone again
    QVERIFY(server.onlineUserNames().isEmpty());
}

QTEST_MAIN(tst_LoadGen)
#include "tst_loadgen.moc"
