#include "myserver.h"
#include "testsupport.h"
#include "windowspy.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// Short runs of the flood program against the server core on loopback: what it counts must be
// what the server sent, and it must end by itself.
class tst_Flood : public QObject
{
    Q_OBJECT

private slots:
    void smallRunCountsEveryFrame_data();
    void smallRunCountsEveryFrame();
};

void tst_Flood::smallRunCountsEveryFrame_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected"); // patterns, each for one line of the report
    QTest::addColumn<int>("users");

    QTest::newRow("flood of unassigned codes")
        << QStringList{"--flood", "unassigned", "--seconds", "2"}
        << QStringList{"^A to B: sent (\\d+), received \\1, lost 0;", "^dropped: nobody$"} << 2;
    QTest::newRow("flood of big messages")
        << QStringList{"--flood", "bigmessages", "--seconds", "2"}
        << QStringList{"^flood bigmessages for 2 s: the flooder wrote [1-9]",
                       "^A to B: sent (\\d+), received \\1, lost 0;", "^dropped: nobody$"}
        << 3;
    // Three characters carry each message's whole sequence number.
    QTest::newRow("burst")
        << QStringList{"--burst", "--readers", "3", "--messages", "3000", "--text-size", "3"}
        << QStringList{"^sender_1: 3000 of 3000 frames \\(99000 of 99000 bytes\\), in order$",
                       "^reader003: 3000 of 3000 frames \\(99000 of 99000 bytes\\), in order$",
                       "recipients got all 3000 frames, 4 in order, 0 dropped;"}
        << 4;
    // Bursts of 165,000 bytes for each recipient until the staller's backlog has passed the cap.
    QTest::newRow("stall")
        << QStringList{"--stall", "--readers", "1", "--messages", "5000", "--seconds", "30"}
        << QStringList{"^\\d+ burst\\(s\\) of 5000 messages of 1 character\\(s\\)"
                       " from sender_1 to 1 readers: 2 of 2 recipients got "
                       "all \\d+ frames, 2 in order, 0 dropped;",
                       "^staller: dropped; the others were told after"}
        << 3;
}

void tst_Flood::smallRunCountsEveryFrame()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QFETCH(int, users);
    failOnBrokenWiring();
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    WindowSpy window;
    window.keepsMessages = false;
    MyServer server(&window, nullptr);
    QVERIFY(server.startServer(QHostAddress::LocalHost, 0));

    QProcess flood;
    flood.start(QStringLiteral(FLOOD_PROGRAM),
                QStringList{"--port", QString::number(server.serverPort()), "--timeout", "60"} +
                    arguments);
    QVERIFY2(flood.waitForStarted(), qPrintable(flood.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QProcess::NotRunning, 90000);
    const QString output = QString::fromLocal8Bit(flood.readAllStandardOutput());
    QVERIFY2(flood.exitStatus() == QProcess::NormalExit && flood.exitCode() == 0,
             qPrintable(output + flood.readAllStandardError()));
    for (const QString &pattern : expected) {
        const QRegularExpression line(pattern, QRegularExpression::MultilineOption);
        QVERIFY2(line.match(output).hasMatch(), qPrintable(pattern + "\n" + output));
    }
    QCOMPARE(window.added().size(), users);
    QTRY_COMPARE(window.removed().size(), users); // the program's users are gone again
}

QTEST_MAIN(tst_Flood)
#include "tst_flood.moc"
