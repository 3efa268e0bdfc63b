/*
 * Starts the server program and drives three client windows against it through their own widgets,
 * in one scenario that runs from login to the server's end. The stages build on each other, since
 * a user's log and list depend on who came before. From the first message on, windows.mark() opens
 * each stage and sinceMark() compares only the lines logged after it. QTRY_COMPARE waits for what
 * comes over the network; a plain QCOMPARE checks what should hold once a wait is over.
 */
#include "clientwindow.h"
#include "serverprogram.h"
#include "testsupport.h"

#include <QtTest>

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void chat();
};

void tst_EndToEnd::init()
{
    failOnBrokenWiring();
}

// Three users on one chat-server, with the windows' own host and port: 127.0.0.1:1234.
void tst_EndToEnd::chat()
{
    ServerProgram server(QStringLiteral(CHAT_SERVER_PROGRAM));
    const QString notListening = server.whyNotListening();
    QVERIFY2(notListening.isEmpty(), qPrintable(notListening));
    ClientWindows windows;
    const auto logIn = [&windows](const QString &name) {
        ClientWindow *w = windows.add();
        w->leName()->setText(name);
        w->pbConnect()->click();
        return w;
    };
    const LogLine connected = green(QStringLiteral("Connected to 127.0.0.1:1234"));
    const LogLine disconnected = green(QStringLiteral("Disconnected from 127.0.0.1:1234"));

    // Each login is waited for before the next begins. That fixes the order of the "joined" lines
    // and who is in each user list.
    ClientWindow *alice = logIn(QStringLiteral("Alice_1"));
    QTRY_COMPARE(alice->log(), (Log{connected, green("Received user list Alice_1")}));
    ClientWindow *bobby = logIn(QStringLiteral("Bobby_2"));
    QTRY_COMPARE(bobby->log(), (Log{connected, green("Received user list Bobby_2")}));
    QCOMPARE(bobby->users(), QStringList{"Alice_1"});
    ClientWindow *carol = logIn(QStringLiteral("Carol_3"));
    QTRY_COMPARE(carol->log(), (Log{connected, green("Received user list Carol_3")}));
    QCOMPARE(carol->users(), (QStringList{"Alice_1", "Bobby_2"}));
    QTRY_COMPARE(alice->users(), (QStringList{"Bobby_2", "Carol_3"}));
    QTRY_COMPARE(bobby->users(), (QStringList{"Alice_1", "Carol_3"}));
    // mid(2) skips the window's own two lines, "Connected to" and "Received user list".
    QCOMPARE(alice->log().mid(2), (Log{green("Bobby_2 joined"), green("Carol_3 joined")}));
    QCOMPARE(bobby->log().mid(2), Log{green("Carol_3 joined")});
    for (ClientWindow *w : {alice, bobby, carol})
        QCOMPARE(w->buttons(), QStringLiteral("disconnect send"));

    windows.mark();
    alice->send(QStringLiteral("Hello, all"));
    const LogLine hello = black("[Alice_1]: Hello, all");
    for (ClientWindow *w : {alice, bobby, carol})
        QTRY_COMPARE(windows.sinceMark(w), Log{hello});

    windows.mark();
    QTest::mouseClick(bobby->cbToAll(), Qt::LeftButton);
    bobby->selectUsers({QStringLiteral("Carol_3")});
    bobby->send(QStringLiteral("psst"));
    // That Alice gets nothing cannot be waited for. The line from sync ends all three logs
    // instead, so a stray private line would show before it.
    const LogLine done = windows.sync(bobby);
    QCOMPARE(windows.sinceMark(bobby), (Log{blue("[Carol_3](private): psst"), done}));
    QCOMPARE(windows.sinceMark(carol), (Log{blue("[Bobby_2](private): psst"), done}));
    QCOMPARE(windows.sinceMark(alice), Log{done});

    windows.mark();
    carol->pbDisconnect()->click();
    QTRY_COMPARE(windows.sinceMark(carol), Log{disconnected});
    QCOMPARE(carol->buttons(), QStringLiteral("connect"));
    QVERIFY(waitForList(carol->lwUsers()));
    QCOMPARE(carol->lwUsers()->count(), 0);
    QTRY_COMPARE(windows.sinceMark(alice), Log{green("Carol_3 left")});
    QTRY_COMPARE(windows.sinceMark(bobby), Log{green("Carol_3 left")});
    QCOMPARE(alice->users(), QStringList{"Bobby_2"});
    QCOMPARE(bobby->users(), QStringList{"Alice_1"});

    windows.mark();
    server.stop();
    // Carol is left out because she has already disconnected.
    for (ClientWindow *w : {alice, bobby}) {
        QTRY_COMPARE(windows.sinceMark(w), Log{disconnected});
        QCOMPARE(w->buttons(), QStringLiteral("connect"));
    }
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
