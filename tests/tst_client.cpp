/*
 * Tests the client's window from outside: each test drives a ClientWindow through its widgets or
 * synthetic keys and holds the other end of its TCP connection with ScriptedServer. The path is
 * mostly the same: connectTo or a click on Connect, accept and check the login frame, write raw
 * frames to the client, then compare log, user list, enabled buttons and the frames that come
 * back. Window and server share one thread, so bytes move only while a wait runs the event loop. A
 * later step or a marker frame often proves that nothing else happened before it.
 */
#include "clientwindow.h"
#include "commands.h"
#include "formtree.h"
#include "framesplitter.h"
#include "keyboard.h"
#include "testsupport.h"
#include "userlistcases.h"
#include "wirebytes.h"

#include <QGridLayout>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

// Plays the server with raw bytes: takes the client's connections one after the other, writes
// what the test gives it and collects the frames that the client sends.
class ScriptedServer
{
public:
    // Listens on a port that the system picks, on the IPv4 loopback address only. A failure is
    // just a warning here, since a constructor cannot fail a test; the test then stops at its
    // first accept().
    ScriptedServer()
    {
        if (!_listener.listen(QHostAddress::LocalHost)) // and accept() fails
            qWarning() << "no port to listen on:" << _listener.errorString();
    }

    // The port that the system gave, or 0 where listen() failed.
    quint16 port() const { return _listener.serverPort(); }

    // Waits for the client's next connection; the previous one is dropped.
    bool accept()
    {
        // Waits up to 5 seconds. On a timeout the previous socket is still held, because it is
        // replaced only after a new connection has come.
        if (!QTest::qWaitFor([this] { return _listener.hasPendingConnections(); }, 5000))
            return false;
        // Deletes the previous socket, and with it that connection, before the new one is read.
        _sok.reset(_listener.nextPendingConnection());
        // Connected before the readAll() below, so that bytes are either fetched there or
        // announced by a later signal. The lambda needs no disconnecting: it goes with the socket
        // that emits the signal.
        QObject::connect(_sok.get(), &QTcpSocket::readyRead,
                         [this] { _received.append(_sok->readAll()); });
        // A fresh splitter, so that half a frame left by the last connection is not joined to the
        // first bytes of this one. It has to come before the readAll() below, or it would throw
        // away a login that is already there.
        _received = FrameSplitter();
        _received.append(_sok->readAll()); // what arrived while the connection was pending
        return true;
    }

    // Waits for the client's next connection and takes its first frame, a login under name;
    // false, with a warning, where it does not come.
    bool takeLogin(const QString &name)
    {
        // The helper returns false instead of using QVERIFY, which would only leave this function
        // and let the test go on. Callers wrap the call in QVERIFY themselves.
        if (!accept()) {
            qWarning("the client did not connect");
            return false;
        }
        // A timeout yields an empty array here, which differs from a login frame too, so a silent
        // client ends in the same warning, with no bytes shown.
        const QByteArray login = nextFrame();
        if (login != frame(cmdLogin, {name})) {
            qWarning() << "the client logged in with" << login.toHex(' ');
            return false;
        }
        return true;
    }

    // Whether a connection has come that accept() has not taken.
    bool connectionWaiting() const { return _listener.hasPendingConnections(); }

    // write() and close() need an accept() that succeeded before them: until then there is no
    // socket. The bytes go out when the event loop next runs.
    void write(const QByteArray &bytes) { _sok->write(bytes); }
    // Closes in order: disconnectFromHost() first sends what write() has queued, so a test may
    // write its last bytes and close at once.
    void close() { _sok->disconnectFromHost(); }

    // The next whole frame that the client sent, or nothing if none comes.
    QByteArray nextFrame()
    {
        // The lambda stores each try in next, so the wait ends with the frame already taken off
        // the splitter. Calling next() once more after the wait would lose it. The frame includes
        // its two size bytes, as the tests compare it with whole frames.
        std::optional<QByteArray> next;
        if (!QTest::qWaitFor([&] { return (next = _received.next()).has_value(); }, 5000))
            return {};
        // Safe to dereference only because the wait succeeded: it ends with true just when next
        // holds a value.
        return *next;
    }

    // Whether the client has closed the connection, with nothing more sent on it.
    bool clientClosed()
    {
        // The order of the two conditions matters: once the socket is unconnected, the client can
        // send no more, and only then does an empty splitter show that nothing was left untaken.
        // Frames that the test has taken before do not count against it.
        return QTest::qWaitFor(
                   [this] { return _sok->state() == QAbstractSocket::UnconnectedState; }, 5000) &&
               _received.buffered() == 0;
    }

private:
    // Declared before _sok on purpose of destruction order: members go in reverse, so the socket,
    // which is a child of the listener, is deleted by its unique_ptr first. The other way round
    // the listener would delete its child and the pointer would delete it again.
    QTcpServer _listener;
    // The connection that accept() took last; null until then.
    std::unique_ptr<QTcpSocket> _sok;
    FrameSplitter _received; // what the client sent that the test has not taken
};

using Keyboard::ctrlEnter;
using Keyboard::ctrlReturn;

// A loopback port that was free a moment ago and is closed now: in the test's own network (see
// CMakeLists.txt), nothing else takes it.
static quint16 closedPort()
{
    // Destroyed on return, which closes the port. The system picked the number, so it does not
    // clash with a port in use.
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost))
        qWarning() << "no port to listen on:" << listener.errorString();
    // serverPort() is 0 where listen() failed, so callers check the result with QVERIFY before
    // connecting to it.
    return listener.serverPort();
}

// Return and Enter as they come to the message editor; those with Ctrl send.
static const std::pair<const char *, Keyboard::Key> editorKeys[] = {
    {"Return", {Qt::Key_Return, Qt::NoModifier}},
    {"Enter on the keypad", {Qt::Key_Enter, Qt::KeypadModifier}},
    {"Shift+Return", {Qt::Key_Return, Qt::ShiftModifier}},
    {"Ctrl+Return", ctrlReturn},
    {"Ctrl+Enter on the keypad", ctrlEnter},
    {"Alt+Enter on the keypad", {Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier}},
    {"Meta+Enter on the keypad", {Qt::Key_Enter, Qt::MetaModifier | Qt::KeypadModifier}},
};

// The keys that close a message box.
static const std::pair<const char *, Keyboard::Key> boxClosers[] = {
    {"Return", {Qt::Key_Return, Qt::NoModifier}},
    {"Enter on the keypad", {Qt::Key_Enter, Qt::KeypadModifier}},
    {"Space", {Qt::Key_Space, Qt::NoModifier}},
    {"Escape", {Qt::Key_Escape, Qt::NoModifier}},
};

// QtTest runs the private slots in the order declared. A slot whose name ends in _data only
// supplies rows: the slot without the ending then runs once for each row and reads its columns
// with QFETCH, by the name and exact type given to addColumn. Each test builds its own window and
// server, so no state passes from one to the next.
class tst_Client : public QObject
{
    Q_OBJECT

private slots:
    // Not a test: QtTest calls it before each test function, and again before each row of one with
    // data.
    void init();

    void formTree_data();
    void formTree();
    void formProperties();
    void startsNotConnected();
    void toAllRelabelsSend();

    void loginFrame_data();
    void loginFrame();
    void connectsByHostName();
    void nameTooLongToFrame();
    void logKeptAcrossConnections();

    void userList_data();
    void userList();
    void userListTwice();
    void joinsAndLeaves();
    void leaveFromLargeList_data();
    void leaveFromLargeList();
    void messages_data();
    void messages();
    void loginAccepted();
    void unknownCodes_data();
    void unknownCodes();
    void frameInPieces_data();
    void frameInPieces();
    void severalFramesInOneWrite();

    void refusal_data();
    void refusal();
    void nothingCarriesOverToTheNextConnection_data();
    void nothingCarriesOverToTheNextConnection();
    void socketErrors_data();
    void socketErrors();
    void connectWhileConnecting();

    void sendFrames_data();
    void sendFrames();
    void typingGoesOnInTheEditor();
    void keysAndConnect_data();
    void keysAndConnect();
    void editorKeysKeepTheConnection_data();
    void editorKeysKeepTheConnection();
    void escapeClosesTheWindow_data();
    void escapeClosesTheWindow();
    void errorBoxClosedByKey_data();
    void errorBoxClosedByKey();
    void refusalClosedByKey_data();
    void refusalClosedByKey();
    void tooLongMessage_data();
    void tooLongMessage();

private:
    // Connects w to peer under name, from host, and takes its login; false, with a warning,
    // where it goes otherwise.
    static bool connectAndTakeLogin(ClientWindow &w, ScriptedServer &peer,
                                    const QString &name = QStringLiteral("Bob_1"),
                                    const QString &host = QStringLiteral("127.0.0.1"));
    // Connects w as Bob_1 to peer and answers its login with the user list users; false, with a
    // warning, where it goes otherwise.
    static bool logIn(ClientWindow &w, ScriptedServer &peer, const QString &users);
};

void tst_Client::init()
{
    // Called from init() rather than once at the start, so that it is in effect anew for each row.
    failOnBrokenWiring();
}

// Leaves the client connected but without an answer to its login, a state in which Disconnect is
// enabled and Send is not. Tests that want to choose the first answer themselves start from here;
// the others use logIn().
bool tst_Client::connectAndTakeLogin(ClientWindow &w, ScriptedServer &peer, const QString &name,
                                     const QString &host)
{
    w.connectTo(peer.port(), name, host);
    return peer.takeLogin(name);
}

// Waits for Send, because the client enables it when the user list is handled, not when it
// connects. Afterwards the log holds two lines, the connection and the received list, which is why
// tests that start here expect their own first line to be the third.
bool tst_Client::logIn(ClientWindow &w, ScriptedServer &peer, const QString &users)
{
    if (!connectAndTakeLogin(w, peer))
        return false;
    peer.write(frame(cmdUserList, {users}));
    if (!QTest::qWaitFor([&w] { return w.pbSend()->isEnabled(); }, 5000)) {
        qWarning("the user list did not enable Send");
        return false;
    }
    return true;
}

// Row 1's columns 1, 2 and 5 hold nothing: the grid holds these five alone.
void tst_Client::formTree_data()
{
    // In the grid the last column is row, column, row span and column span, so lwUsers starts at
    // column 1 and covers columns 1 to 5. In the two vertical layouts it is just the position from
    // the top. The layouts in the grid have gridLayout as parent, while the widgets in them still
    // belong to Dialog.
    FormTree::addRows({
        {"gridLayout", "QGridLayout", "Dialog", nullptr, {}},
        {"lwLog", "QListWidget", "Dialog", "gridLayout", {0, 0, 1, 1}},
        {"lwUsers", "QListWidget", "Dialog", "gridLayout", {0, 1, 1, 5}},
        {"pteMessage", "QPlainTextEdit", "Dialog", "gridLayout", {1, 0, 1, 1}},
        {"verticalLayout", "QVBoxLayout", "gridLayout", "gridLayout", {1, 4, 1, 1}},
        {"leHost", "QLineEdit", "Dialog", "verticalLayout", {0}},
        {"sbPort", "QSpinBox", "Dialog", "verticalLayout", {1}},
        {"leName", "QLineEdit", "Dialog", "verticalLayout", {2}},
        {"pbConnect", "QPushButton", "Dialog", "verticalLayout", {3}},
        {"pbDisconnect", "QPushButton", "Dialog", "verticalLayout", {4}},
        {"verticalLayout_2", "QVBoxLayout", "gridLayout", "gridLayout", {1, 3, 1, 1}},
        {"pbSend", "QPushButton", "Dialog", "verticalLayout_2", {0}},
        {"cbToAll", "QCheckBox", "Dialog", "verticalLayout_2", {1}},
    });
}

void tst_Client::formTree()
{
    // The window is never shown: the tree exists as soon as the constructor is done.
    ClientWindow w;
    FormTree::check(&w);
}

void tst_Client::formProperties()
{
    ClientWindow w;
    QCOMPARE(w.objectName(), QStringLiteral("Dialog"));
    QCOMPARE(w.windowTitle(), QStringLiteral("client"));
    QCOMPARE(w.size(), QSize(529, 387));

    auto *grid = w.widget<QGridLayout>("gridLayout");
    QCOMPARE(grid->spacing(), 6);
    QCOMPARE(grid->contentsMargins(), QMargins(11, 11, 11, 11));
    auto *buttons = w.widget<QVBoxLayout>("verticalLayout_2");
    auto *connection = w.widget<QVBoxLayout>("verticalLayout");
    QCOMPARE(connection->spacing(), 6);
    QCOMPARE(buttons->spacing(), 6);
    // Two widgets, which formTree() lists, and the spacer below them, which is no object with a
    // name and so is checked here.
    QCOMPARE(buttons->count(), 3);
    // spacerItem() is null for an item that holds a widget or a layout, hence the check before the
    // pointer is used.
    QSpacerItem *spacer = buttons->itemAt(2)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(20, 40));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

    // With MultiSelection a plain click toggles one row and leaves the others, so several
    // receivers can be picked without a modifier key.
    QCOMPARE(w.lwUsers()->selectionMode(), QAbstractItemView::MultiSelection);
    QVERIFY(w.lwUsers()->isSortingEnabled());
    QCOMPARE(w.lwLog()->selectionMode(), QAbstractItemView::SingleSelection);
    // The log must not sort: its rows stand in the order of events, newest on top, and sorting
    // would mix them by text.
    QVERIFY(!w.lwLog()->isSortingEnabled());
    QCOMPARE(w.sbPort()->minimum(), 0);
    QCOMPARE(w.sbPort()->maximum(), 65535);
    // The spin box clamps instead of refusing: 70000 becomes 65535 and -1 becomes 0, so the form
    // cannot hold a number that is no 16-bit port.
    w.sbPort()->setValue(70000);
    QCOMPARE(w.sbPort()->value(), 65535);
    w.sbPort()->setValue(-1);
    QCOMPARE(w.sbPort()->value(), 0);

    // Focus follows the order of creation.
    const QStringList focusOrder{"lwLog",  "lwUsers",   "pteMessage",   "leHost", "sbPort",
                                 "leName", "pbConnect", "pbDisconnect", "pbSend", "cbToAll"};
    QStringList chain;
    // The focus chain is a ring, so the walk ends when it is back at the window. It also passes
    // widgets inside others, such as the line edit of the spin box; only the ten names of the form
    // are kept.
    for (QWidget *next = w.nextInFocusChain(); next != &w; next = next->nextInFocusChain()) {
        if (focusOrder.contains(next->objectName()))
            chain.append(next->objectName());
    }
    QCOMPARE(chain, focusOrder);
}

void tst_Client::startsNotConnected()
{
    // The state that the other tests build on: buttons() names the enabled ones of Connect,
    // Disconnect and Send, so "connect" alone means that the other two are disabled. Several tests
    // rely on the defaults for host and name without setting them.
    ClientWindow w;
    QCOMPARE(w.buttons(), QStringLiteral("connect"));
    QVERIFY(w.cbToAll()->isEnabled());
    QVERIFY(w.cbToAll()->isChecked());
    QCOMPARE(w.cbToAll()->text(), QStringLiteral("To ALL"));
    QCOMPARE(w.pbSend()->text(), QStringLiteral("Send"));
    QCOMPARE(w.pbConnect()->text(), QStringLiteral("Connect"));
    QCOMPARE(w.pbDisconnect()->text(), QStringLiteral("Disconnect"));
    QCOMPARE(w.leHost()->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w.sbPort()->value(), 1234);
    QCOMPARE(w.leName()->text(), QStringLiteral("MyName"));
    QCOMPARE(w.lwLog()->count(), 0);
    QCOMPARE(w.lwUsers()->count(), 0);
    QVERIFY(w.pteMessage()->toPlainText().isEmpty());
    QCOMPARE(w.socket()->state(), QAbstractSocket::UnconnectedState);
}

void tst_Client::toAllRelabelsSend()
{
    // The label starts as plain "Send" although the box is checked, and a click never brings that
    // back: unchecking gives "Send To Selected", checking again "Send To All".
    ClientWindow w;
    QTest::mouseClick(w.cbToAll(), Qt::LeftButton);
    QVERIFY(!w.cbToAll()->isChecked());
    QCOMPARE(w.pbSend()->text(), QStringLiteral("Send To Selected"));
    QTest::mouseClick(w.cbToAll(), Qt::LeftButton);
    QVERIFY(w.cbToAll()->isChecked());
    QCOMPARE(w.pbSend()->text(), QStringLiteral("Send To All"));
    w.cbToAll()->setChecked(false); // not a click: the label stays
    QCOMPARE(w.pbSend()->text(), QStringLiteral("Send To All"));
}

void tst_Client::loginFrame_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("wire");
    // The size counts what follows it: 1 byte of code, 4 of string length and 10 for five UTF-16
    // characters make 15, or 000f. The string's own length is in bytes as well, so it is 0000000a
    // and not 5.
    QTest::newRow("valid") << "Bob_1" << hex("000f 01 0000000a 0042006f0062005f0031");
    // An empty name is sent like any other: judging names is left to the server, and the length is
    // 0, not the ffffffff of a null string.
    QTest::newRow("empty") << "" << hex("0005 01 00000000");
    QTest::newRow("blanks kept") << " a b " << frame(cmdLogin, {" a b "});
    QTest::newRow("non-ASCII") << "Zoë_1" << frame(cmdLogin, {"Zoë_1"});
    // The block size has 16 bits, so a block ends at 65535 bytes: 1 for the code, 4 for the length
    // and 2 * 32765 = 65530 for the name fill it exactly.
    const QString longest(32765, QLatin1Char('n')); // the longest name that a frame holds
    QTest::newRow("longest") << longest << frame(cmdLogin, {longest});
}

void tst_Client::loginFrame()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, wire);
    ScriptedServer peer;
    ClientWindow w;
    // The host is left at its default, so the address in the log is 127.0.0.1.
    w.connectTo(peer.port(), name);
    QVERIFY(peer.accept());
    QCOMPARE(peer.nextFrame(), wire);
    QCOMPARE(w.log(), Log{green(QStringLiteral("Connected to 127.0.0.1:%1").arg(peer.port()))});
    // Connected and logged in is not enough for Send: that takes a user list or cmdLoginAccepted,
    // and the server has sent neither.
    QCOMPARE(w.buttons(), QStringLiteral("disconnect"));
}

void tst_Client::connectsByHostName()
{
    ScriptedServer peer;
    ClientWindow w;
    // The log line below has the address that was reached, not the host name as typed.
    QVERIFY(connectAndTakeLogin(w, peer, QStringLiteral("Bob_1"), QStringLiteral("localhost")));
    QCOMPARE(w.log(), Log{green(QStringLiteral("Connected to 127.0.0.1:%1").arg(peer.port()))});
}

void tst_Client::nameTooLongToFrame()
{
    ScriptedServer peer;
    ClientWindow w;
    // Stands before the step that opens a box: a modal box runs its own event loop, and without
    // something to close it the test would not get past that step.
    BoxCloser boxes;
    // One character above the longest name: 1 + 4 + 2 * 32766 = 65537 does not fit the 16-bit
    // size. The client learns this only after connecting, as it builds the login then, so the
    // connection is made and closed again.
    w.connectTo(peer.port(), QString(32766, QLatin1Char('n')));
    QVERIFY(peer.accept());
    // Covers two things: the client hangs up by itself, and no part of a login was sent before.
    QVERIFY(peer.clientClosed());
    QCOMPARE(boxes.titles, QStringList{"Error"});
    QCOMPARE(boxes.texts, QStringList{"This name is invalid."});
    const QString address = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    QCOMPARE(w.log(),
             (Log{green("Connected to " + address), green("Disconnected from " + address)}));
    QCOMPARE(w.buttons(), QStringLiteral("connect"));
}

void tst_Client::logKeptAcrossConnections()
{
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1")));
    w.leName()->setText(QStringLiteral("Carol_3")); // read at the next connection only
    // A second list while the name field already says Carol_3: its log line must still name Bob_1,
    // the name that this connection logged in with.
    peer.write(frame(cmdUserList, {QString()}));
    QTRY_COMPARE(w.log().size(), 3);

    // Disconnecting empties the user list but not the log, so the lines of both connections follow
    // each other in the comparison below.
    w.pbDisconnect()->click();
    QVERIFY(peer.clientClosed());
    QTRY_COMPARE(w.buttons(), QStringLiteral("connect"));
    QVERIFY(waitForList(w.lwUsers()));
    QCOMPARE(w.lwUsers()->count(), 0);

    w.pbConnect()->click();
    QVERIFY(peer.takeLogin(QStringLiteral("Carol_3")));
    peer.write(frame(cmdUserList, {QString()}));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    const Log expected{green("Connected to " + address),  green("Received user list Bob_1"),
                       green("Received user list Bob_1"), green("Disconnected from " + address),
                       green("Connected to " + address),  green("Received user list Carol_3")};
    QTRY_COMPARE(w.log(), expected);
    // The widget shows the newest line first, whereas w.log() lists the oldest first, so row 0
    // here is the last entry of expected. The row's text has more in front of the message, so only
    // its end is compared.
    QVERIFY(w.lwLog()->item(0)->text().endsWith(QLatin1String(" Received user list Carol_3")));
}

void tst_Client::userList_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QStringList>("users");
    // ffffffff is how QDataStream writes a null string. It and the empty string must both give no
    // rows, although splitting an empty string at commas would give one empty part.
    QTest::newRow("alone: null") << hex("0005 02 ffffffff") << QStringList{};
    QTest::newRow("alone: empty") << hex("0005 02 00000000") << QStringList{};
    QTest::newRow("one other") << frame(cmdUserList, {"Alice_1"}) << QStringList{"Alice_1"};
    QTest::newRow("shown sorted") << frame(cmdUserList, {"Carol_3,Alice_1,Bobby_2"})
                                  << QStringList{"Alice_1", "Bobby_2", "Carol_3"};
    // Four parts: Alice_1, an empty one between the commas, Bobby_2 and an empty one after the
    // last comma. Sorted, the two empty rows come first.
    QTest::newRow("empty parts kept")
        << frame(cmdUserList, {"Alice_1,,Bobby_2,"}) << QStringList{"", "", "Alice_1", "Bobby_2"};
}

void tst_Client::userList()
{
    QFETCH(QByteArray, wire);
    QFETCH(QStringList, users);
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(connectAndTakeLogin(w, peer));
    peer.write(wire);
    // Both effects of the list are awaited through the buttons; rows and log are then compared
    // without further waiting.
    QTRY_COMPARE(w.buttons(), QStringLiteral("disconnect send"));
    QCOMPARE(w.users(), users);
    QCOMPARE(w.log().last(), green("Received user list Bob_1"));
    // The connection and the list: the users in the list are not logged as joining.
    QCOMPARE(w.log().size(), 2);
}

void tst_Client::userListTwice()
{
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1,Bobby_2")));
    peer.write(frame(cmdUserList, {"Bobby_2,Carol_3"}));
    // A second list is added to the first and does not replace it, so Bobby_2, who is in both, has
    // two rows.
    QTRY_COMPARE(w.users(), (QStringList{"Alice_1", "Bobby_2", "Bobby_2", "Carol_3"}));
    QCOMPARE(w.log().mid(1),
             (Log{green("Received user list Bob_1"), green("Received user list Bob_1")}));
}

void tst_Client::joinsAndLeaves()
{
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(logIn(w, peer, QStringLiteral("Bobby_2,Alice_1")));
    // Traced from Alice_1 and Bobby_2: the join adds a second Alice_1 and the leave takes one away
    // again. Nobody_9 is not there, and neither is alice_1, since case counts; those two leaves
    // change nothing and log nothing. Carol_3 comes and Bobby_2 goes, so six frames give four
    // lines.
    peer.write(frame(cmdUserJoined, {"Alice_1"}) + frame(cmdUserLeft, {"Alice_1"}) +
               frame(cmdUserLeft, {"Nobody_9"}) + frame(cmdUserLeft, {"alice_1"}) +
               frame(cmdUserJoined, {"Carol_3"}) + frame(cmdUserLeft, {"Bobby_2"}));
    const Log expected{green("Alice_1 joined"), green("Alice_1 left"), green("Carol_3 joined"),
                       green("Bobby_2 left")};
    QTRY_COMPARE(w.log().mid(2), expected);
    QCOMPARE(w.users(), (QStringList{"Alice_1", "Carol_3"}));
}

void tst_Client::leaveFromLargeList_data()
{
    UserListCases::addLeaves();
}

void tst_Client::leaveFromLargeList()
{
    QFETCH(QString, name);
    QFETCH(QLocale, locale);
    // Made before the window and so destroyed after it: the list is filled, searched and compared
    // within the lifetime of this one object.
    const UserListCases::DefaultLocale ordered(locale);
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(logIn(w, peer, QString()));
    const QStringList crowd = UserListCases::crowd();
    // Sending the crowd twice gives each name at least two rows, so removing all that match
    // instead of one would show.
    for (int copy = 0; copy < 2; ++copy) {
        // In parts of 1000 names, because a block holds at most 65535 bytes and the whole crowd is
        // not to depend on fitting one.
        for (int from = 0; from < crowd.size(); from += 1000)
            peer.write(frame(cmdUserList, {crowd.mid(from, 1000).join(QLatin1Char(','))}));
    }
    QTRY_COMPARE(w.lwUsers()->count(), 2 * crowd.size());
    UserListCases::selectEveryThirdRow(w.lwUsers());
    bool found = false;
    // Worked out from the rows as they stand now, so it has to come before the leave is written.
    // found tells whether the name was there at all, and with it whether a log line is due.
    const QStringList expected =
        UserListCases::withoutFirst(UserListCases::rows(w.lwUsers()), name, &found);
    const qsizetype before = w.log().size();

    // The message is a marker: the client handles frames in order, so once it is in the log the
    // leave has been handled, even where that logs nothing.
    peer.write(frame(cmdUserLeft, {name}) + frame(cmdPublicServerMessage, {"after"}));
    QTRY_COMPARE(w.log().last(), red("[PublicServerMessage]: after"));
    QVERIFY(waitForList(w.lwUsers()));
    // Rows are compared only after waitForList().
    QCOMPARE(UserListCases::rows(w.lwUsers()), expected);
    // What lies between the old end of the log and the marker: one line if a row was removed, none
    // if the name was unknown.
    QCOMPARE(w.log().mid(before, w.log().size() - before - 1),
             found ? Log{green(name + " left")} : Log{});
}

void tst_Client::messages_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<LogLine>("line");
    // Block size 0017 is 23: 1 for the code, 4 + 10 for Bob_1 and 4 + 4 for Hi. The colour tells
    // the kinds of line apart: black for public, blue for private, red for the server's messages,
    // green for status.
    QTest::newRow("public") << hex("0017 05 0000000a 0042006f0062005f0031 00000004 00480069")
                            << black("[Bob_1]: Hi");
    QTest::newRow("public, empty")
        << frame(cmdPublicMessage, {"Alice_1", ""}) << black("[Alice_1]: ");
    QTest::newRow("public, lines")
        << frame(cmdPublicMessage, {"Alice_1", "one\ntwo\n"}) << black("[Alice_1]: one\ntwo\n");
    QTest::newRow("private") << frame(cmdPrivateMessage, {"Alice_1", "psst"})
                             << blue("[Alice_1](private): psst");
    QTest::newRow("private, own copy") << frame(cmdPrivateMessage, {"Alice_1,Carol_3", "psst"})
                                       << blue("[Alice_1,Carol_3](private): psst");
    // A null first string, as the copy of a message without receivers, shows as empty brackets.
    QTest::newRow("private, copy to nobody")
        << frame(cmdPrivateMessage, {QString(), "psst"}) << blue("[](private): psst");
    QTest::newRow("public server")
        << frame(cmdPublicServerMessage, {"News"}) << red("[PublicServerMessage]: News");
    QTest::newRow("private server")
        << frame(cmdPrivateServerMessage, {"News"}) << red("[PrivateServerMessage]: News");
    // The length claims 16 bytes, but only 2 are left in the block of 7. The reader must not take
    // the rest from the next frame: both strings come out empty and the line is still logged.
    QTest::newRow("string past its block") << hex("0007 05 00000010 0041") << black("[]: ");
}

void tst_Client::messages()
{
    QFETCH(QByteArray, wire);
    QFETCH(LogLine, line);
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1")));
    peer.write(wire);
    // Two lines from logIn() and one for the message. Waiting for the count first makes a wrong
    // line fail in the next comparison, which shows its text and colour.
    QTRY_COMPARE(w.log().size(), 3);
    QCOMPARE(w.log().last(), line);
    QCOMPARE(w.users(), QStringList{"Alice_1"});
}

void tst_Client::loginAccepted()
{
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(connectAndTakeLogin(w, peer));
    // Changed after the login was sent, so the line "Enter as" must come from the name in use and
    // not from the field.
    w.leName()->setText(QStringLiteral("Other_2"));
    // A block of 1 byte, the code alone. It enables Send as a user list does, but brings no names,
    // so the user list stays empty.
    peer.write(hex("0001 09"));
    QTRY_COMPARE(w.buttons(), QStringLiteral("disconnect send"));
    QCOMPARE(w.log().last(), green("Enter as Bob_1"));
    QCOMPARE(w.log().size(), 2);
    QVERIFY(waitForList(w.lwUsers()));
    QCOMPARE(w.lwUsers()->count(), 0);
}

void tst_Client::unknownCodes_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("code 0") << hex("0001 00");
    QTest::newRow("code 10") << hex("0001 0a");
    QTest::newRow("code 200, payload") << frame(200, {"Alice_1"});
    QTest::newRow("code 255, payload") << frame(255, {"x", "y"});
    // A code that exists, but only on the way to the server; coming from the server it is as
    // unknown as the others.
    QTest::newRow("login code") << frame(cmdLogin, {"Alice_1"});
    // A block of size 0 has not even a code. The reader must still get past the header to the next
    // frame.
    QTest::newRow("empty block") << hex("0000");
}

// Nothing happens, and the frame that follows is read from its own first byte.
void tst_Client::unknownCodes()
{
    QFETCH(QByteArray, wire);
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1")));
    const QByteArray after = frame(cmdPublicMessage, {"Alice_1", "after"});
    // In one write, so that a client which skipped too little or too much would misread the frame
    // behind and its line would not appear.
    peer.write(wire + after);
    QTRY_COMPARE(w.log().size(), 3);
    QCOMPARE(w.log().last(), black("[Alice_1]: after"));
    QCOMPARE(w.buttons(), QStringLiteral("disconnect send"));
    QCOMPARE(w.users(), QStringList{"Alice_1"});
}

void tst_Client::frameInPieces_data()
{
    QTest::addColumn<QVector<int>>("pieces");
    // Each row adds up to the 29 bytes of the frame: 2 for the size, 1 for the code, 4 + 14 for
    // Alice_1 and 4 + 4 for Hi. The cuts fall within the header, right after it and within the
    // strings.
    QTest::newRow("header split") << QVector<int>{1, 1, 27};
    QTest::newRow("header, then block") << QVector<int>{2, 27};
    QTest::newRow("header and part of block") << QVector<int>{9, 20};
    QTest::newRow("block split") << QVector<int>{2, 15, 11, 1};
    QTest::newRow("byte by byte") << QVector<int>(29, 1);
}

void tst_Client::frameInPieces()
{
    QFETCH(QVector<int>, pieces);
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1")));
    QByteArray wire = frame(cmdPublicMessage, {"Alice_1", "Hi"});
    QCOMPARE(wire.size(), 29);

    // Connected after logIn(), when the window's own slot was already reading. Slots run in the
    // order of connection, so the spy counts a signal after the window has dealt with it.
    QSignalSpy arrived(w.socket(), &QTcpSocket::readyRead);
    for (int size : pieces) {
        QCOMPARE(w.log().size(), 2); // nothing acted on before the last byte
        peer.write(wire.left(size));
        wire.remove(0, size);
        // Waiting for each piece also keeps the pieces apart: written without a wait, they could
        // arrive together and the cuts would test nothing.
        QVERIFY(arrived.wait()); // the window's slot has seen the piece
    }
    QCOMPARE(w.log(), (Log{green(QStringLiteral("Connected to 127.0.0.1:%1").arg(peer.port())),
                           green("Received user list Bob_1"), black("[Alice_1]: Hi")}));
    // The frame has been taken from the socket completely, with no rest that would be put before
    // the next one.
    QCOMPARE(w.socket()->bytesAvailable(), 0);
}

// The socket signals once for all of them; a reader taking one frame per signal would stall.
void tst_Client::severalFramesInOneWrite()
{
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(connectAndTakeLogin(w, peer));
    // The user list is part of the write, so the test begins without logIn(): the very first
    // answer already has four more frames behind it.
    peer.write(frame(cmdUserList, {"Alice_1"}) + frame(cmdUserJoined, {"Carol_3"}) +
               frame(cmdPublicMessage, {"Alice_1", "Hi"}) +
               frame(cmdPrivateServerMessage, {"News"}) + frame(cmdUserLeft, {"Alice_1"}));
    const Log expected{green(QStringLiteral("Connected to 127.0.0.1:%1").arg(peer.port())),
                       green("Received user list Bob_1"),
                       green("Carol_3 joined"),
                       black("[Alice_1]: Hi"),
                       red("[PrivateServerMessage]: News"),
                       green("Alice_1 left")};
    QTRY_COMPARE(w.log(), expected);
    QCOMPARE(w.users(), QStringList{"Carol_3"});
}

void tst_Client::refusal_data()
{
    QTest::addColumn<quint8>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("peerCloses"); // while the box is open
    QTest::newRow("invalid") << cmdErrorNameInvalid << "This name is invalid." << false;
    QTest::newRow("used") << cmdErrorNameUsed << "This name is already used." << false;
    QTest::newRow("used, peer closes") << cmdErrorNameUsed << "This name is already used." << true;
}

void tst_Client::refusal()
{
    QFETCH(quint8, code);
    QFETCH(QString, text);
    QFETCH(bool, peerCloses);
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1")));
    BoxCloser boxes;
    peer.write(frame(code));
    // Either way the connection must end with a single "Disconnected" line. Where the peer closes,
    // the client loses the connection while it is still busy with the box; otherwise it has to
    // hang up by itself, having sent nothing.
    if (peerCloses)
        peer.close();
    else
        QVERIFY(peer.clientClosed());
    const QString address = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    // Two lines from logIn() and the disconnection: the refusal itself is shown in the box and not
    // logged.
    QTRY_COMPARE(w.log().size(), 3);
    QCOMPARE(w.log().last(), green("Disconnected from " + address));
    QCOMPARE(boxes.titles, QStringList{"Error"});
    QCOMPARE(boxes.texts, QStringList{text});
    QCOMPARE(w.buttons(), QStringLiteral("connect"));
    QVERIFY(waitForList(w.lwUsers()));
    QCOMPARE(w.lwUsers()->count(), 0);
}

void tst_Client::nothingCarriesOverToTheNextConnection_data()
{
    // Nine bytes: the size, the code, the length of the name and its first letter. The client is
    // left waiting for the other 20, which never come on this connection.
    const QByteArray halfFrame = frame(cmdPublicMessage, {"Alice_1", "Hi"}).left(9);
    QTest::addColumn<QByteArray>("lastBytes");
    QTest::addColumn<bool>("refused");
    // Frames after the refusal must not act on a connection that the client has let go of.
    QTest::newRow("after a refusal")
        << frame(cmdErrorNameUsed) + frame(cmdUserList, {"Alice_1"}) +
               frame(cmdUserJoined, {"Carol_3"}) + frame(cmdLoginAccepted) + halfFrame
        << true;
    QTest::newRow("peer closed in a frame") << halfFrame << false;
    // Just one of the two size bytes, so not even the length of the block is known when the
    // connection ends.
    QTest::newRow("peer closed in a header") << halfFrame.left(1) << false;
}

void tst_Client::nothingCarriesOverToTheNextConnection()
{
    QFETCH(QByteArray, lastBytes);
    QFETCH(bool, refused);
    ScriptedServer peer;
    ClientWindow w;
    BoxCloser boxes;
    QVERIFY(connectAndTakeLogin(w, peer));
    peer.write(lastBytes);
    // A refused client must hang up by itself; in the other rows the peer closes, and close()
    // sends the waiting bytes first.
    if (refused)
        QVERIFY(peer.clientClosed());
    else
        peer.close();
    QTRY_COMPARE(w.buttons(), QStringLiteral("connect"));
    QCOMPARE(boxes.texts.size(), refused ? 1 : 0);
    QVERIFY(waitForList(w.lwUsers()));
    QCOMPARE(w.lwUsers()->count(), 0);

    // The form still holds port, host and name from connectTo(), so the button connects to the
    // same peer as Bob_1 again.
    w.pbConnect()->click();
    QVERIFY(peer.takeLogin(QStringLiteral("Bob_1")));
    // Had the client kept the nine bytes, it would take the start of these frames for the rest of
    // the old one, and neither list nor message would come out right.
    peer.write(frame(cmdUserList, {"Bobby_2"}) + frame(cmdPublicMessage, {"Bobby_2", "Hi"}));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    // Between the first connection and its end there is no line: the list, the join and the
    // acceptance behind the refusal had no effect.
    const Log expected{green("Connected to " + address), green("Disconnected from " + address),
                       green("Connected to " + address), green("Received user list Bob_1"),
                       black("[Bobby_2]: Hi")};
    QTRY_COMPARE(w.log(), expected);
    QCOMPARE(w.users(), QStringList{"Bobby_2"});
    QCOMPARE(w.buttons(), QStringLiteral("disconnect send"));
}

void tst_Client::socketErrors_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("text");
    QTest::newRow("refused") << "127.0.0.1"
                             << "The connection was refused by the peer.";
    // Blanks and exclamation marks have no place in a host name, so the lookup fails wherever the
    // test runs.
    QTest::newRow("unknown host") << "no such host!"
                                  << "The host was not found";
}

void tst_Client::socketErrors()
{
    QFETCH(QString, host);
    QFETCH(QString, text);
    const quint16 port = closedPort();
    // 0 would mean that closedPort() got no port, and the test would then judge some other error.
    QVERIFY(port);
    ClientWindow w;
    BoxCloser boxes;
    QSignalSpy failed(w.socket(), &QTcpSocket::errorOccurred);
    w.connectTo(port, QStringLiteral("Bob_1"), host);
    QVERIFY(failed.wait());
    QTRY_COMPARE(boxes.texts, QStringList{text});
    QCOMPARE(boxes.titles, QStringList{"Error"});
    QCOMPARE(w.buttons(), QStringLiteral("connect"));
    QVERIFY(waitForList(w.lwLog()));
    // A connection that never came about logs neither a start nor an end.
    QCOMPARE(w.lwLog()->count(), 0);
}

// Connect stays enabled while connecting; a second press is an error that the socket reports.
void tst_Client::connectWhileConnecting()
{
    ScriptedServer peer;
    ClientWindow w;
    BoxCloser boxes;
    w.connectTo(peer.port(), QStringLiteral("Bob_1"), QStringLiteral("localhost"));
    // No event loop has run since connectTo(), so the attempt is still under way in one of these
    // two states.
    QVERIFY(w.socket()->state() == QAbstractSocket::HostLookupState ||
            w.socket()->state() == QAbstractSocket::ConnectingState);
    QCOMPARE(w.buttons(), QStringLiteral("connect"));
    // Qt warns when connectToHost() is called during an attempt. The expectation has to be set
    // before the click, and the test fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^QAbstractSocket::connectToHost")));
    w.pbConnect()->click();
    // No waiting: the socket reports this error within the call, so the box has been opened and
    // closed when click() returns.
    QCOMPARE(boxes.texts,
             QStringList{"The following error occurred: " + w.socket()->errorString()});
    QCOMPARE(w.socket()->error(), QAbstractSocket::OperationError);
    // The second press leaves the first attempt alone, which goes on to connect and log in.
    QVERIFY(peer.takeLogin(QStringLiteral("Bob_1")));
    QCOMPARE(w.buttons(), QStringLiteral("disconnect"));
}

void tst_Client::sendFrames_data()
{
    QTest::addColumn<Keyboard::Key>("key"); // in the editor; none: a click on Send
    QTest::addColumn<bool>("toAll");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    // An empty Key stands for the mouse; sendFrames() recognizes it by Qt::Key_unknown. Each of
    // the seven cases below is run with each of the three senders, 21 rows in all.
    const std::pair<const char *, Keyboard::Key> senders[] = {
        {"Send", {}}, {"Ctrl+Return", ctrlReturn}, {"Ctrl+Enter on the keypad", ctrlEnter}};
    for (const auto &[by, byKey] : senders) {
        QTest::addRow("public, by %s", by)
            << byKey << true << QStringList{} << "Hi" << hex("0009 05 00000004 00480069");
        QTest::addRow("public, empty, by %s", by)
            << byKey << true << QStringList{} << "" << hex("0005 05 00000000");
        QTest::addRow("public, lines kept, by %s", by)
            << byKey << true << QStringList{} << " one\n\ntwo \n"
            << frame(cmdPublicMessage, {" one\n\ntwo \n"});
        // With To ALL checked the selection is ignored: the frame is a public one and has no
        // receivers.
        QTest::addRow("public, selection unused, by %s", by)
            << byKey << true << QStringList{"Alice_1"} << "Hi" << frame(cmdPublicMessage, {"Hi"});
        // Without a selection the receivers are a null string, ffffffff, which adds nothing to the
        // size: 1 + 4 + 4 + 4 = 13, or 000d.
        QTest::addRow("private to nobody, by %s", by)
            << byKey << false << QStringList{} << "Hi" << hex("000d 06 ffffffff 00000004 00480069");
        QTest::addRow("private to one, by %s", by)
            << byKey << false << QStringList{"Bobby_2"} << "Hi"
            << frame(cmdPrivateMessage, {"Bobby_2", "Hi"});
        // Carol_3 is selected first and so named first, although the sorted list shows Alice_1
        // above.
        QTest::addRow("private to two, in selection order, by %s", by)
            << byKey << false << QStringList{"Carol_3", "Alice_1"} << "Hi"
            << frame(cmdPrivateMessage, {"Carol_3,Alice_1", "Hi"});
    }
}

// As a user sends: with the mouse on Send or with Ctrl+Return or Ctrl+Enter in the editor, in a
// window that has the keyboard. The form stays as it was, with the keyboard in the editor.
void tst_Client::sendFrames()
{
    QFETCH(Keyboard::Key, key);
    QFETCH(bool, toAll);
    QFETCH(QStringList, selected);
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    ScriptedServer peer;
    ClientWindow w;
    w.show();
    // Key events go to the focus widget of the active window, so without this wait they could be
    // lost.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1,Bobby_2,Carol_3")));
    w.cbToAll()->setChecked(toAll);
    w.selectUsers(selected);
    w.pteMessage()->setPlainText(text);
    // Set in the mouse rows too: the click on Send must give the keyboard back to the editor,
    // which is checked below.
    w.pteMessage()->setFocus();
    if (key.key == Qt::Key_unknown)
        QTest::mouseClick(w.pbSend(), Qt::LeftButton);
    else
        Keyboard::click(key);
    QCOMPARE(peer.nextFrame(), wire);
    QVERIFY(w.pteMessage()->toPlainText().isEmpty());
    QCOMPARE(QApplication::focusWidget(), w.pteMessage());
    QCOMPARE(w.cbToAll()->isChecked(), toAll);
    // Collected in the order that selectedItems() gives, the order of selection, so it can be
    // compared with the list as it was passed in.
    QStringList stillSelected;
    for (const QListWidgetItem *item : w.lwUsers()->selectedItems())
        stillSelected.append(item->text());
    QCOMPARE(stillSelected, selected);
    QCOMPARE(w.log().size(), 2); // a message shows when the server relays it
}

void tst_Client::typingGoesOnInTheEditor()
{
    ScriptedServer peer;
    ClientWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.pteMessage()->setFocus();
    Keyboard::type(QStringLiteral("too early"));
    Keyboard::click(ctrlReturn); // Send is disabled
    // Neither sent nor lost, and no line break added: the shortcut does nothing to the text while
    // Send is disabled.
    QCOMPARE(w.pteMessage()->toPlainText(), QStringLiteral("too early"));
    w.pteMessage()->clear();

    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1")));
    // Typed without another setFocus(): the editor must still have the keyboard after logIn().
    Keyboard::type(QStringLiteral("Hi"));
    QTest::mouseClick(w.pbSend(), Qt::LeftButton);
    QCOMPARE(peer.nextFrame(), frame(cmdPublicMessage, {"Hi"}));

    // Blanks and Return go into the editor, not to Send, until Ctrl+Return sends.
    Keyboard::type(QStringLiteral("the next"));
    Keyboard::click({Qt::Key_Return, Qt::NoModifier});
    Keyboard::type(QStringLiteral("message"));
    QCOMPARE(w.pteMessage()->toPlainText(), QStringLiteral("the next\nmessage"));
    Keyboard::click(ctrlReturn);
    QCOMPARE(peer.nextFrame(), frame(cmdPublicMessage, {"the next\nmessage"}));
    QVERIFY(w.pteMessage()->toPlainText().isEmpty());

    // A held key sends once: the frame after it is the next message's, not an empty one.
    Keyboard::type(QStringLiteral("once"));
    Keyboard::hold(ctrlEnter, 20);
    // Checking this frame alone would miss extra ones; the frame read after the next message shows
    // that the 20 repeats sent nothing.
    QCOMPARE(peer.nextFrame(), frame(cmdPublicMessage, {"once"}));
    Keyboard::type(QStringLiteral("after"));
    Keyboard::click(ctrlReturn);
    QCOMPARE(peer.nextFrame(), frame(cmdPublicMessage, {"after"}));
}

void tst_Client::keysAndConnect_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<Keyboard::Key>("key");
    QTest::addColumn<int>("repeats");
    QTest::addColumn<bool>("connects");
    for (const auto &[name, key] : editorKeys)
        QTest::addRow("%s in the editor", name) << "pteMessage" << key << 0 << false;
    // Connect is pressed from the connection fields, once for each press however long it is
    // held (a second press while connecting would be an error), and from its own button.
    const Keyboard::Key enter{Qt::Key_Enter, Qt::KeypadModifier};
    // Return on the main keys and Enter on the keypad are different keys to Qt, the latter with
    // KeypadModifier, so both are covered.
    const Keyboard::Key ret{Qt::Key_Return, Qt::NoModifier};
    QTest::newRow("Return in the name") << "leName" << ret << 0 << true;
    QTest::newRow("Enter on the keypad in the host") << "leHost" << enter << 0 << true;
    QTest::newRow("Return in the port") << "sbPort" << ret << 0 << true;
    QTest::newRow("Return held in the name") << "leName" << ret << 20 << true;
    QTest::newRow("Enter held in the port") << "sbPort" << enter << 20 << true;
    QTest::newRow("Return held on Connect") << "pbConnect" << ret << 20 << true;
    QTest::newRow("Ctrl+Enter on the keypad in the name") << "leName" << ctrlEnter << 0 << false;
    // Nowhere else: a dialog presses its default button, Connect, from any widget that leaves
    // Return to it.
    QTest::newRow("Return in the user list") << "lwUsers" << ret << 0 << false;
    QTest::newRow("Enter on the keypad on To ALL") << "cbToAll" << enter << 0 << false;
}

// Not connected: no key in the editor connects under whatever name the form holds, and Return
// or Enter where it connects connects once.
void tst_Client::keysAndConnect()
{
    QFETCH(QString, focus);
    QFETCH(Keyboard::Key, key);
    QFETCH(int, repeats);
    QFETCH(bool, connects);
    ScriptedServer peer;
    ClientWindow w;
    // Only the port is set. Host and name keep their defaults, so the login to expect is under
    // MyName.
    w.sbPort()->setValue(peer.port());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.widget<QWidget>(qPrintable(focus))->setFocus(Qt::TabFocusReason);
    BoxCloser boxes;
    // With 0 repeats this is one ordinary press and release.
    Keyboard::hold(key, repeats);
    if (connects) {
        QVERIFY(peer.takeLogin(QStringLiteral("MyName")));
        // A second press while connecting would be an error with its own box, so no box means that
        // the repeats did not press Connect again.
        QCOMPARE(boxes.texts, QStringList());
        return;
    }
    QCOMPARE(w.socket()->state(), QAbstractSocket::UnconnectedState); // it would be connecting
    QCOMPARE(w.buttons(), QStringLiteral("connect"));
}

void tst_Client::editorKeysKeepTheConnection_data()
{
    QTest::addColumn<Keyboard::Key>("key");
    QTest::addColumn<bool>("sends");
    // Only the two keys with Ctrl send; with the other five the text stays unsent.
    for (const auto &[name, key] : editorKeys)
        QTest::addRow("%s", name) << key << bool(key.modifiers & Qt::ControlModifier);
}

// Logged in: a key held in the editor neither disconnects nor connects again; with Ctrl it sends
// once.
void tst_Client::editorKeysKeepTheConnection()
{
    QFETCH(Keyboard::Key, key);
    QFETCH(bool, sends);
    ScriptedServer peer;
    ClientWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1")));
    w.pteMessage()->setFocus();
    Keyboard::type(QStringLiteral("Hi"));
    Keyboard::hold(key, 10);
    // With the other keys no frame is awaited here, which would cost the full timeout; the marker
    // below shows that none was sent.
    if (sends)
        QCOMPARE(peer.nextFrame(), frame(cmdPublicMessage, {"Hi"}));
    // Anything sent by the held key, such as an empty message for each repeat, would reach the
    // peer before this.
    w.send(QStringLiteral("after")); // the next frame to reach the peer
    QCOMPARE(peer.nextFrame(), frame(cmdPublicMessage, {"after"}));
    QCOMPARE(w.socket()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(w.buttons(), QStringLiteral("disconnect send"));
    QCOMPARE(w.log().size(), 2);
    // A client that had dropped the connection and connected again would show up here.
    QVERIFY(!peer.connectionWaiting());
}

void tst_Client::escapeClosesTheWindow_data()
{
    QTest::addColumn<QString>("focus");
    for (const char *focus : {"pteMessage", "leName", "pbConnect"})
        QTest::newRow(focus) << QString::fromLatin1(focus);
}

// Pressed in the window, Escape closes it, as it closes a dialog (and so ends the program);
// held, it closes it once.
void tst_Client::escapeClosesTheWindow()
{
    QFETCH(QString, focus);
    ClientWindow w;
    // Counts how often the dialog is rejected, as a window that is closed already would hide a
    // second time unnoticed.
    QSignalSpy rejected(&w, &QDialog::rejected);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.widget<QWidget>(qPrintable(focus))->setFocus(Qt::TabFocusReason);
    Keyboard::hold({Qt::Key_Escape, Qt::NoModifier}, 10);
    // No event loop has to run in between: the key is handled while it is delivered.
    QVERIFY(!w.isVisible());
    QCOMPARE(rejected.count(), 1);
}

void tst_Client::errorBoxClosedByKey_data()
{
    QTest::addColumn<QString>("focus"); // where the keyboard is in the window when the box opens
    QTest::addColumn<Keyboard::Key>("key");
    // Four places for the keyboard and four keys to close the box with, 16 rows.
    for (const char *focus : {"leHost", "sbPort", "leName", "pbConnect"}) {
        for (const auto &[name, key] : boxClosers)
            QTest::addRow("%s, from %s", name, focus) << QString::fromLatin1(focus) << key;
    }
}

// The user connects to a server that is not there, with Return in a field or the mouse on
// Connect, and closes the "Error" box with a key held a little long: one attempt, one box. Each
// repeat that pressed Connect again would open another box, for as long as the key is held.
void tst_Client::errorBoxClosedByKey()
{
    QFETCH(QString, focus);
    QFETCH(Keyboard::Key, key);
    const quint16 port = closedPort();
    QVERIFY(port);
    int attempts = 0; // outlives the window's socket
    ClientWindow w;
    w.sbPort()->setValue(port);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Counts presses of Connect however they come about: Return in a field works through the
    // button as well, so the count is 1 in each row.
    QSignalSpy presses(w.pbConnect(), &QAbstractButton::clicked);
    connect(w.socket(), &QAbstractSocket::stateChanged,
            [&attempts](QAbstractSocket::SocketState state) {
                // connectToHost() enters HostLookupState first, for an address too, so each
                // attempt passes it exactly once and is counted there.
                attempts += state == QAbstractSocket::HostLookupState;
            });

    // Set up before the connection is tried, because the box opens while the test is waiting and
    // has to find its user there.
    const Keyboard::KeyHeldInBox user(&w, key, 30);
    auto *at = w.widget<QWidget>(qPrintable(focus));
    if (at == w.pbConnect()) {
        QTest::mouseClick(at, Qt::LeftButton);
    } else {
        at->setFocus(Qt::TabFocusReason);
        Keyboard::click({Qt::Key_Return, Qt::NoModifier});
    }
    // Both conditions are needed: a repeat that connected again would leave the socket busy after
    // the first box is gone. The limit is twice the usual 5 seconds, as the key is held for 30
    // repeats.
    QTRY_VERIFY_WITH_TIMEOUT(
        user.done() && w.socket()->state() == QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(user.boxes(), QStringList{"Error: The connection was refused by the peer."});
    QVERIFY(user.keyboardBack());
    QCOMPARE(presses.count(), 1);
    QCOMPARE(attempts, 1);
    QVERIFY(w.isVisible());
    // The keyboard is back where it was before the box, not on some other widget of the form.
    QCOMPARE(QApplication::focusWidget(), at);
    QCOMPARE(w.buttons(), QStringLiteral("connect"));
    QVERIFY(waitForList(w.lwLog()));
    QCOMPARE(w.lwLog()->count(), 0);
}

void tst_Client::refusalClosedByKey_data()
{
    QTest::addColumn<QString>("focus"); // where the keyboard is in the window when the box opens
    QTest::addColumn<Keyboard::Key>("key");
    // Three places and four keys, 12 rows. On the two buttons, Space or Return that reached the
    // window after the box would press them.
    for (const char *focus : {"pbSend", "pbDisconnect", "leName"}) {
        for (const auto &[name, key] : boxClosers)
            QTest::addRow("%s, from %s", name, focus) << QString::fromLatin1(focus) << key;
    }
}

// Logged in, with the keyboard on Send or Disconnect (where Tab left it) or in the name, the user
// closes the box of a refusal with a key held a little long: nothing is sent, and the client
// disconnects once, after the box, and does not connect again.
void tst_Client::refusalClosedByKey()
{
    QFETCH(QString, focus);
    QFETCH(Keyboard::Key, key);
    ScriptedServer peer;
    ClientWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1")));
    // Set after logIn(), since Send is disabled until then and a disabled widget cannot take the
    // focus.
    w.widget<QWidget>(qPrintable(focus))->setFocus(Qt::TabFocusReason);

    // Has to be there before the refusal is written, as the box opens once the client reads it.
    const Keyboard::KeyHeldInBox user(&w, key, 30);
    peer.write(frame(cmdErrorNameUsed));
    QTRY_VERIFY_WITH_TIMEOUT(user.done(), 10000);
    QCOMPARE(user.boxes(), QStringList{"Error: This name is already used."});
    QVERIFY(user.keyboardBack());
    QVERIFY(peer.clientClosed()); // with nothing sent
    const QString address = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    // Exactly one disconnection, though the focus may be on Disconnect, and no second connection,
    // though Connect is enabled again once the first has ended.
    QCOMPARE(w.log(), (Log{green("Connected to " + address), green("Received user list Bob_1"),
                           green("Disconnected from " + address)}));
    QVERIFY(w.isVisible());
    QCOMPARE(w.buttons(), QStringLiteral("connect"));
    QCOMPARE(w.socket()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!peer.connectionWaiting());
}

void tst_Client::tooLongMessage_data()
{
    QTest::addColumn<bool>("toAll");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("sent");
    // Relayed as the sender's name of up to 20 characters and the text.
    QTest::newRow("public, longest") << true << QStringList{} << 32743 << true;
    QTest::newRow("public, one more") << true << QStringList{} << 32744 << false;
    QTest::newRow("private to one, longest") << false << QStringList{"Alice_1"} << 32743 << true;
    QTest::newRow("private to one, one more") << false << QStringList{"Alice_1"} << 32744 << false;
    // Here the client's own frame, recipients and text, is the larger one.
    const QStringList three{"Alice_1", "Bobby_2", "Carol_3"};
    // The three names and two commas are 23 characters, so the client's frame needs 1 + 4 + 46 + 4
    // = 55 bytes before the text, and 55 + 2 * 32740 = 65535. For one receiver that part is only
    // 23 bytes, less than the 49 of the relayed message.
    QTest::newRow("private to three, longest") << false << three << 32740 << true;
    QTest::newRow("private to three, one more") << false << three << 32741 << false;
}

void tst_Client::tooLongMessage()
{
    QFETCH(bool, toAll);
    QFETCH(QStringList, selected);
    QFETCH(int, length);
    QFETCH(bool, sent);
    ScriptedServer peer;
    ClientWindow w;
    QVERIFY(logIn(w, peer, QStringLiteral("Alice_1,Bobby_2,Carol_3")));
    w.cbToAll()->setChecked(toAll);
    w.selectUsers(selected);
    const QString text(length, QLatin1Char('m'));
    BoxCloser boxes;
    w.send(text);
    if (sent) {
        const QByteArray wire = toAll ? frame(cmdPublicMessage, {text})
                                      : frame(cmdPrivateMessage, {selected.join(','), text});
        QCOMPARE(peer.nextFrame(), wire);
        // Reading the frame ran the event loop, so a box opened for a message that was sent would
        // have been recorded by now.
        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(w.pteMessage()->toPlainText().isEmpty());
        return;
    }
    QCOMPARE(boxes.titles, QStringList{"Error"});
    QCOMPARE(boxes.texts, QStringList{"The message is too long to send."});
    // A refused message stays in the editor in full; only a sent one empties it.
    QCOMPARE(w.pteMessage()->toPlainText(), text);
    // Makes the marker a public message in the private rows as well, so one expected frame serves
    // them all.
    w.cbToAll()->setChecked(true);
    w.send(QStringLiteral("after")); // the first frame to reach the peer
    QCOMPARE(peer.nextFrame(), frame(cmdPublicMessage, {"after"}));
}

// QTEST_MAIN creates a QApplication, which the widgets need; a main without a GUI would not do
// here. The moc file is included below because the class with Q_OBJECT is defined in a source
// file, not in a header.
QTEST_MAIN(tst_Client)
#include "tst_client.moc"
