/*
 * Runs real client windows against a real server in one process and checks what the users would
 * see: log lines, user lists, enabled buttons and error boxes. A fresh server is started before
 * each test and each data row, and the windows go before it afterwards. A typical test logs some
 * windows in, marks their logs, acts, and compares what each window has logged since the mark.
 * Messages arrive through the event loop, so a result is either polled with QTRY_COMPARE or
 * compared after a sync.
 */
#include "clientwindow.h"
#include "myserver.h"
#include "testsupport.h"

#include <QtTest>

#include <memory>

// Client windows against the real server core, in this process, on a port the system picks.
class tst_ClientServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loginAlone();
    void loginWithOthersOnline();
    void refusedNames_data();
    void refusedNames();
    void publicRoundTrip();
    void privateRoundTrip_data();
    void privateRoundTrip();
    void serverMessages();
    void longestMessagesTravel();
    void userDisconnects();
    void windowClosed();
    void serverCloses();

private:
    // The port is read at the call, since it is known only once the server listens.
    ClientWindow *logIn(const QString &name) { return _windows.logIn(_server->serverPort(), name); }
    // Reads the port from the live server, so it must not be called after _server has been reset.
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(_server->serverPort()); }

    std::unique_ptr<MyServer> _server;
    ClientWindows _windows;
};

void tst_ClientServer::init()
{
    failOnBrokenWiring();
    _server = std::make_unique<MyServer>(nullptr, nullptr);
    // Port 0 lets the system choose a free port, so parallel runs do not collide. If listening
    // fails, Qt Test skips the test function itself.
    QVERIFY(_server->startServer(QHostAddress::LocalHost, 0));
}

void tst_ClientServer::cleanup()
{
    // Windows go first, while the server they are connected to still exists. After serverCloses
    // the server pointer is already null, and resetting it again does nothing.
    _windows.clear();
    _server.reset();
}

void tst_ClientServer::loginAlone()
{
    ClientWindow *alice = logIn(QStringLiteral("Alice_1"));
    QCOMPARE(alice->log(),
             (Log{green("Connected to " + address()), green("Received user list Alice_1")}));
    QCOMPARE(alice->buttons(), QStringLiteral("disconnect send"));
    QVERIFY(waitForList(alice->lwUsers()));
    // Zero rows, because users are not listed in their own window.
    QCOMPARE(alice->lwUsers()->count(), 0);
}

void tst_ClientServer::loginWithOthersOnline()
{
    // Carol logs in first but is expected last in the lists: these follow the names, while the
    // join lines follow the order of arrival.
    ClientWindow *carol = logIn(QStringLiteral("Carol_3"));
    ClientWindow *alice = logIn(QStringLiteral("Alice_1"));
    ClientWindow *bobby = logIn(QStringLiteral("Bobby_2"));
    const LogLine connected = green("Connected to " + address());
    QCOMPARE(bobby->users(), (QStringList{"Alice_1", "Carol_3"}));
    QCOMPARE(bobby->log(), (Log{connected, green("Received user list Bobby_2")}));
    // The earlier windows hear of later logins by separate messages, which may still be under way
    // when logIn returns for the newcomer. Hence the polling here, but not for Bobby.
    QTRY_COMPARE(carol->users(), (QStringList{"Alice_1", "Bobby_2"}));
    QCOMPARE(carol->log(), (Log{connected, green("Received user list Carol_3"),
                                green("Alice_1 joined"), green("Bobby_2 joined")}));
    QTRY_COMPARE(alice->users(), (QStringList{"Bobby_2", "Carol_3"}));
    QCOMPARE(alice->log(),
             (Log{connected, green("Received user list Alice_1"), green("Bobby_2 joined")}));
    // Names that differ by case alone belong to different users.
    ClientWindow *lower = logIn(QStringLiteral("alice_1"));
    QCOMPARE(lower->users(), (QStringList{"Alice_1", "Bobby_2", "Carol_3"}));
}

void tst_ClientServer::refusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    const QString invalid = QStringLiteral("This name is invalid.");
    // The lengths sit just outside the limit: 21 characters are refused here, while
    // longestMessagesTravel logs in with 20.
    QTest::newRow("empty") << "" << invalid;
    QTest::newRow("4 characters") << "Bob1" << invalid;
    QTest::newRow("21 characters") << "Bobby_67890123456789x" << invalid;
    QTest::newRow("blank") << "Bob 1" << invalid;
    QTest::newRow("comma") << "Bob,1" << invalid;
    QTest::newRow("non-ASCII") << "Zoë_1" << invalid;
    // Refused only because refusedNames logs Alice_1 in before it tries the row's name.
    QTest::newRow("taken") << "Alice_1"
                           << "This name is already used.";
}

void tst_ClientServer::refusedNames()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    ClientWindow *alice = logIn(QStringLiteral("Alice_1"));
    ClientWindow *w = _windows.add();
    // Set before the refused attempt, so that Alice's comparison at the end covers it too: a join
    // or leave line for the refused name would show up there.
    _windows.mark();
    BoxCloser boxes;
    w->connectTo(_server->serverPort(), name);
    // The name is judged after the connection is made, so a refusal logs a connect and then a
    // disconnect.
    QTRY_COMPARE(w->log(), (Log{green("Connected to " + address()),
                                green("Disconnected from " + address())}));
    QCOMPARE(boxes.titles, QStringList{"Error"});
    QCOMPARE(boxes.texts, QStringList{text});
    QCOMPARE(w->buttons(), QStringLiteral("connect"));
    QVERIFY(waitForList(w->lwUsers()));
    QCOMPARE(w->lwUsers()->count(), 0);

    // The same window tries again under a name of its own.
    w->leName()->setText(QStringLiteral("Bobby_2"));
    w->pbConnect()->click();
    QTRY_COMPARE(w->buttons(), QStringLiteral("disconnect send"));
    QCOMPARE(w->users(), QStringList{"Alice_1"});
    QTRY_COMPARE(_windows.sinceMark(alice), Log{green("Bobby_2 joined")});
    // Still the one box from the refusal; the second attempt raised none.
    QCOMPARE(boxes.texts.size(), 1);
}

void tst_ClientServer::publicRoundTrip()
{
    ClientWindow *alice = logIn(QStringLiteral("Alice_1"));
    ClientWindow *bobby = logIn(QStringLiteral("Bobby_2"));
    // Bobby's join must reach Alice before the mark, or its line would count as part of the
    // exchange.
    QTRY_COMPARE(alice->users(), QStringList{"Bobby_2"});
    _windows.mark();
    alice->send(QStringLiteral("Hello\nBob "));
    QVERIFY(alice->pteMessage()->toPlainText().isEmpty());
    QCOMPARE(_windows.sinceMark(alice), Log{}); // shown once the server relays it
    // The line break and the trailing blank must survive the trip.
    const Log expected{black("[Alice_1]: Hello\nBob ")};
    QTRY_COMPARE(_windows.sinceMark(bobby), expected);
    QTRY_COMPARE(_windows.sinceMark(alice), expected);
}

void tst_ClientServer::privateRoundTrip_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<Log>("toAlice");
    QTest::addColumn<Log>("toBobby");
    QTest::addColumn<Log>("toCarol");
    const LogLine fromAlice = blue("[Alice_1](private): psst");
    // The sender's own line names the receivers, the receivers' line names the sender.
    QTest::newRow("to one") << QStringList{"Bobby_2"} << Log{blue("[Bobby_2](private): psst")}
                            << Log{fromAlice} << Log{};
    // Selected against the list order, to show that the sender's line keeps the order of
    // selection.
    QTest::newRow("to two") << QStringList{"Carol_3", "Bobby_2"}
                            << Log{blue("[Carol_3,Bobby_2](private): psst")} << Log{fromAlice}
                            << Log{fromAlice};
    QTest::newRow("to nobody") << QStringList{} << Log{blue("[](private): psst")} << Log{} << Log{};
}

void tst_ClientServer::privateRoundTrip()
{
    QFETCH(QStringList, selected);
    QFETCH(Log, toAlice);
    QFETCH(Log, toBobby);
    QFETCH(Log, toCarol);
    ClientWindow *bobby = logIn(QStringLiteral("Bobby_2"));
    ClientWindow *carol = logIn(QStringLiteral("Carol_3"));
    ClientWindow *alice = logIn(QStringLiteral("Alice_1"));
    _windows.sync(alice); // every join has arrived
    _windows.mark();

    // Sending to all is the initial state, so one click switches to the selected users.
    QTest::mouseClick(alice->cbToAll(), Qt::LeftButton);
    QCOMPARE(alice->pbSend()->text(), QStringLiteral("Send To Selected"));
    alice->selectUsers(selected);
    alice->send(QStringLiteral("psst"));
    // The line returned by sync ends every window's log, behind all that was sent before. That
    // makes absence provable: in the row "to one", Carol must hold this line alone.
    const LogLine done = _windows.sync(alice);
    QCOMPARE(_windows.sinceMark(alice), toAlice + Log{done});
    QCOMPARE(_windows.sinceMark(bobby), toBobby + Log{done});
    QCOMPARE(_windows.sinceMark(carol), toCarol + Log{done});
}

void tst_ClientServer::serverMessages()
{
    ClientWindow *alice = logIn(QStringLiteral("Alice_1"));
    ClientWindow *bobby = logIn(QStringLiteral("Bobby_2"));
    _windows.sync(alice);
    _windows.mark();
    // An empty list of names addresses everyone; otherwise only the named users get the message.
    _server->onMessageFromGui(QStringLiteral("News\nfor all"), {});
    _server->onMessageFromGui(QStringLiteral("Psst"), {QStringLiteral("Bobby_2")});
    const LogLine done = _windows.sync(alice);
    const LogLine news = red("[PublicServerMessage]: News\nfor all");
    QCOMPARE(_windows.sinceMark(alice), (Log{news, done}));
    QCOMPARE(_windows.sinceMark(bobby), (Log{news, red("[PrivateServerMessage]: Psst"), done}));
}

// The longest text that the client lets go, from a name of the longest kind, comes back whole.
void tst_ClientServer::longestMessagesTravel()
{
    const QString longestName(20, QLatin1Char('A'));
    ClientWindow *sender = logIn(longestName);
    ClientWindow *bobby = logIn(QStringLiteral("Bobby_2"));
    _windows.sync(sender);
    _windows.mark();
    BoxCloser boxes;
    const QString text(32743, QLatin1Char('m'));
    sender->send(text);
    // The first send went to everyone; from here the same window sends privately, so both message
    // kinds carry the full text.
    sender->cbToAll()->setChecked(false);
    sender->selectUsers({QStringLiteral("Bobby_2")});
    sender->send(text);
    const LogLine done = _windows.sync(sender);
    QCOMPARE(_windows.sinceMark(bobby),
             (Log{black("[" + longestName + "]: " + text),
                  blue("[" + longestName + "](private): " + text), done}));
    QCOMPARE(_windows.sinceMark(sender), (Log{black("[" + longestName + "]: " + text),
                                              blue("[Bobby_2](private): " + text), done}));
    QVERIFY(boxes.texts.isEmpty());
}

void tst_ClientServer::userDisconnects()
{
    ClientWindow *alice = logIn(QStringLiteral("Alice_1"));
    ClientWindow *bobby = logIn(QStringLiteral("Bobby_2"));
    ClientWindow *carol = logIn(QStringLiteral("Carol_3"));
    _windows.sync(alice);
    _windows.mark();
    bobby->pbDisconnect()->click();
    QTRY_COMPARE(_windows.sinceMark(bobby), Log{green("Disconnected from " + address())});
    QCOMPARE(bobby->buttons(), QStringLiteral("connect"));
    QVERIFY(waitForList(bobby->lwUsers()));
    QCOMPARE(bobby->lwUsers()->count(), 0);
    // Once the others have seen Bobby leave, the server has dropped him, so the login below cannot
    // run into his old name.
    QTRY_COMPARE(_windows.sinceMark(alice), Log{green("Bobby_2 left")});
    QCOMPARE(alice->users(), QStringList{"Carol_3"});
    QTRY_COMPARE(_windows.sinceMark(carol), Log{green("Bobby_2 left")});
    QCOMPARE(carol->users(), QStringList{"Alice_1"});

    // The log stays, and the name is free again.
    bobby->pbConnect()->click();
    QTRY_COMPARE(bobby->buttons(), QStringLiteral("disconnect send"));
    QCOMPARE(_windows.sinceMark(bobby),
             (Log{green("Disconnected from " + address()), green("Connected to " + address()),
                  green("Received user list Bobby_2")}));
    QCOMPARE(bobby->users(), (QStringList{"Alice_1", "Carol_3"}));
}

void tst_ClientServer::windowClosed()
{
    ClientWindow *alice = logIn(QStringLiteral("Alice_1"));
    // Must be the last login, because closeLast picks its window by that order.
    logIn(QStringLiteral("Bobby_2"));
    _windows.sync(alice);
    _windows.mark();
    _windows.closeLast();
    QTRY_COMPARE(_windows.sinceMark(alice), Log{green("Bobby_2 left")});
    QVERIFY(waitForList(alice->lwUsers()));
    QCOMPARE(alice->lwUsers()->count(), 0);
}

void tst_ClientServer::serverCloses()
{
    ClientWindow *alice = logIn(QStringLiteral("Alice_1"));
    ClientWindow *bobby = logIn(QStringLiteral("Bobby_2"));
    _windows.sync(alice);
    _windows.mark();
    // Built while the server still exists, as address() needs its port.
    const QString disconnected = "Disconnected from " + address();
    BoxCloser boxes;
    _server.reset(); // its connections close with it
    for (ClientWindow *w : {alice, bobby}) {
        // Exactly one line each: neither window is told that the other user left.
        QTRY_COMPARE(_windows.sinceMark(w), Log{green(disconnected)});
        QCOMPARE(w->buttons(), QStringLiteral("connect"));
        QVERIFY(waitForList(w->lwUsers()));
        QCOMPARE(w->lwUsers()->count(), 0);
    }
    // Losing the server is only logged, whereas a refused name also raises a box.
    QVERIFY(boxes.texts.isEmpty());
}

// Supplies main() with the application object that widgets need. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_ClientServer)
#include "tst_client_server.moc"
