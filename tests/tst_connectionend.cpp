#include "commands.h"
#include "directsocket.h"
#include "eventlooppeer.h"
#include "loadsupport.h"
#include "loginstorm.h"
#include "manyconnections.h"
#include "myclient.h"
#include "myserver.h"
#include "serverfixture.h"
#include "testsupport.h"
#include "threadpeer.h"
#include "wirebytes.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

// The server as the system hands it connections, so that a test can hand it a bad descriptor.
class HandOverServer : public MyServer
{
public:
    using MyServer::incomingConnection;
    using MyServer::MyServer;
};

// About where the stack of the caller is: a frame's address, which stays on the stack even where a
// sanitizer moves local variables off it.
static const char *stackHere()
{
    return static_cast<const char *>(__builtin_frame_address(0));
}

// Watches the error boxes from inside their event loops: how many are open at once, and how deep
// the stack runs below base while they are.
class BoxWatch : public QObject
{
public:
    explicit BoxWatch(const char *base) : _base(base) { startTimer(2); }

    // A few boxes deep at most; boxes that nest take some 6 KiB of stack each.
    static constexpr qint64 shallow = qint64(256) * 1024;

    int mostOpen = 0;
    qint64 deepestStack = 0;

protected:
    void timerEvent(QTimerEvent *) override
    {
        deepestStack = std::max(deepestStack, qint64(_base - stackHere()));
        const QWidgetList widgets = QApplication::topLevelWidgets();
        mostOpen =
            std::max(mostOpen, int(std::count_if(widgets.begin(), widgets.end(), [](QWidget *w) {
                         return qobject_cast<QMessageBox *>(w) && w->isVisible();
                     })));
    }

private:
    const char *_base;
};

// Looks around once inside the first error box, while it is open, and then closes every box.
class InsideTheFirstBox : public QObject
{
public:
    explicit InsideTheFirstBox(std::function<void()> look) : _look(std::move(look))
    {
        startTimer(10);
    }

    // The look ended with the box still open.
    bool openThroughout = false;
    std::unique_ptr<BoxCloser> boxes; // from the end of the look on

    bool closed() const { return boxes && !QApplication::activeModalWidget(); }

protected:
    void timerEvent(QTimerEvent *) override
    {
        if (_looked || !qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            return;
        _looked = true;
        _look();
        openThroughout = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
        boxes = std::make_unique<BoxCloser>();
    }

private:
    std::function<void()> _look;
    bool _looked = false;
};

// Calls its function each time an error box is shown, before the box runs its event loop.
class WhenABoxShows : public QObject
{
public:
    explicit WhenABoxShows(std::function<void()> shown) : _shown(std::move(shown))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox *>(watched))
            _shown();
        return false;
    }

private:
    std::function<void()> _shown;
};

// Counts the debug lines of connection errors while it lives; the rest of the debug output is
// swallowed: thousands of peers write too much of it.
class ErrorLines
{
public:
    ErrorLines()
    {
        count = 0;
        _previous = qInstallMessageHandler(&ErrorLines::handle);
    }
    ~ErrorLines() { qInstallMessageHandler(_previous); }
    ErrorLines(const ErrorLines &) = delete;
    ErrorLines &operator=(const ErrorLines &) = delete;

    static inline int count = 0;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type != QtDebugMsg)
            _previous(type, context, message);
        else if (message.startsWith(QLatin1String("Connection error of ")))
            ++count;
    }
    static inline QtMessageHandler _previous = nullptr;
};

// Runs the ip command of iproute2 on this thread's network.
static bool ip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

template <typename T> static QList<T> repeated(int count, const T &value)
{
    QList<T> list;
    for (int i = 0; i < count; ++i)
        list.append(value);
    return list;
}

// Logged-in users on 127.0.0.2, a storm of them, that can be made to vanish: the server's packets
// to them are dropped from then on, as if their machines had left the network, and the server's
// sockets to them give up after a second without acknowledgement instead of a quarter of an hour.
class VanishingPeers
{
public:
    VanishingPeers(MyServer *server, int count)
        : _server(server), _storm(QHostAddress::LocalHost, server->serverPort(),
                                  {count, 0, count, QStringLiteral("gone_"), 4,
                                   QHostAddress(QStringLiteral("127.0.0.2"))})
    {
        for (int i = 0; i < count; ++i)
            names.append(_storm.name(i));
        _storm.start();
    }

    // Drops every packet to them; the server's sockets give up on data they do not acknowledge.
    bool vanish() const
    {
        for (DirectSocket *sok : _server->findChildren<DirectSocket *>()) {
            if (sok->peerAddress() != QHostAddress(QStringLiteral("127.0.0.2")))
                continue;
            const unsigned int timeoutMs = 1000;
            if (::setsockopt(int(sok->socketDescriptor()), IPPROTO_TCP, TCP_USER_TIMEOUT,
                             &timeoutMs, sizeof timeoutMs) != 0)
                return false;
        }
        return ip({"route", "add", "blackhole", "127.0.0.2/32", "table", "local"});
    }

    QStringList names;

private:
    MyServer *_server;
    LoginStorm _storm;
};

// Connections that end badly: peers that vanish, errors while a box is open, connections that
// never log in, descriptors that cannot be taken over.
class tst_ConnectionEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void errorsWhileABoxIsOpen_data();
    void errorsWhileABoxIsOpen();
    void vanishedPeersLeaveWhileTheBoxIsOpen();
    void givenUpBeforeItsErrorIsRead();
    void thousandsOfPeersVanishAtOnce();
    void failedWriteBoxBlocksNobody();
    void lastWordsAreKept_data();
    void lastWordsAreKept();
    void reloginInTheLastWriteLeavesNoGhost();
    void nothingHandledAfterTheDrop();
    void halfClosedPeerGetsItsWholeQueue();
    void halfClosedPeerThatStopsReadingIsDropped();
    void closedWithoutLogin_data();
    void closedWithoutLogin();
    void keptPastTheDeadline_data();
    void keptPastTheDeadline();
    void deadlineUnlessSet();
    void failedHandOver_data();
    void failedHandOver();

private:
    void startServer();
    // Puts this thread in a network of its own, whose routes the test may change; false, with
    // the test skipped, where that needs rights the test does not have.
    bool enterPrivateNetwork();
    // A user logged in under name, its user list received and cleared.
    EventLoopPeer *user(const QString &name);
    // The first frame that a new connection receives after logging in under name.
    ReceivedFrame firstAnswer(const QString &name);
    // How many errors the boxes with these texts report.
    static int errorsIn(const QStringList &texts);

    ServerFixture _fixture;
};

static constexpr auto shortDeadline = 400ms;

void tst_ConnectionEnd::initTestCase()
{
    qRegisterMetaType<QAbstractSocket::SocketError>();
}

void tst_ConnectionEnd::init()
{
    failOnBrokenWiring();
    startServer();
}

void tst_ConnectionEnd::cleanup()
{
    _fixture.stop();
}

void tst_ConnectionEnd::startServer()
{
    ServerFixture::Options options;
    options.loginDeadline = shortDeadline;
    QVERIFY(_fixture.start(options));
}

bool tst_ConnectionEnd::enterPrivateNetwork()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()) {
        QTest::qSkip("needs the ip command (iproute2) to drop a peer's packets", __FILE__,
                     __LINE__);
        return false;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        QTest::qSkip(
            "needs root (CAP_SYS_ADMIN): the peers vanish in a network namespace of its own",
            __FILE__, __LINE__);
        return false;
    }
    if (!ip({"link", "set", "lo", "up"})) {
        QTest::qFail("no loopback in the private network", __FILE__, __LINE__);
        return false;
    }
    startServer(); // listening in the new network
    return true;
}

EventLoopPeer *tst_ConnectionEnd::user(const QString &name)
{
    return _fixture.user(name);
}

ReceivedFrame tst_ConnectionEnd::firstAnswer(const QString &name)
{
    auto *peer = new EventLoopPeer(_fixture.server->serverPort());
    _fixture.peers.append(peer);
    peer->send(cmdLogin, {name});
    if (!QTest::qWaitFor([peer] { return !peer->frames.isEmpty(); }, 10000))
        return ReceivedFrame{false, 0, {}, {}, {}};
    return peer->frames.first();
}

int tst_ConnectionEnd::errorsIn(const QStringList &texts)
{
    static const QRegularExpression gathered(QStringLiteral("^(\\d+) connections failed:\n"));
    int errors = 0;
    for (const QString &text : texts) {
        const QRegularExpressionMatch match = gathered.match(text);
        errors += match.hasMatch() ? match.captured(1).toInt() : 1;
    }
    return errors;
}

void tst_ConnectionEnd::errorsWhileABoxIsOpen_data()
{
    using E = QAbstractSocket::SocketError;
    QTest::addColumn<QList<E>>("later");    // errors of the other users while the first box is open
    QTest::addColumn<QStringList>("texts"); // the text of each, empty for none
    QTest::addColumn<QString>("gathered");  // the one box that shows them

    const QString unknown = QStringLiteral("The following error occurred: Unknown error");
    const QString notFound = QStringLiteral("The host was not found");
    const QString refused = QStringLiteral("The connection was refused by the peer.");
    QTest::newRow("one more") << QList<E>{E::NetworkError} << QStringList{unknown} << unknown;
    QTest::newRow("fifty more") << repeated(50, E::NetworkError)
                                << QStringList(repeated(50, unknown))
                                << "50 connections failed:\n" + unknown + " (50 times)";
    QTest::newRow("texts of each kind")
        << QList<E>{E::HostNotFoundError, E::SocketTimeoutError, E::HostNotFoundError,
                    E::ConnectionRefusedError}
        << QStringList{notFound, unknown, notFound, refused}
        << "4 connections failed:\n" + notFound + " (2 times)\n" + unknown + "\n" + refused;
    QTest::newRow("a peer that closed has no box")
        << QList<E>{E::RemoteHostClosedError, E::HostNotFoundError}
        << QStringList{QString(), notFound} << notFound;
}

void tst_ConnectionEnd::errorsWhileABoxIsOpen()
{
    QFETCH(QList<QAbstractSocket::SocketError>, later);
    QFETCH(QStringList, texts);
    QFETCH(QString, gathered);

    user(QStringLiteral("first_user"));
    for (int i = 0; i < later.size(); ++i)
        user(QStringLiteral("user_%1").arg(i, 3, 10, QLatin1Char('0')));
    QList<DirectSocket *> sockets;
    for (MyClient *client : _fixture.server->findChildren<MyClient *>())
        sockets.append(client->findChild<DirectSocket *>());
    QCOMPARE(sockets.size(), later.size() + 1);

    BoxWatch watch(stackHere());
    bool laterWhileOpen = true;
    InsideTheFirstBox box([&] {
        for (int i = 0; i < later.size(); ++i) {
            laterWhileOpen = laterWhileOpen && QApplication::activeModalWidget();
            sockets.at(i + 1)->owner()->onError(later.at(i));
        }
    });
    // Every error has its line at once, whether its box is shown now or later.
    QTest::ignoreMessage(QtDebugMsg,
                         "Connection error of \"first_user\" : \"The host was not found\"");
    for (int i = 0; i < texts.size(); ++i) {
        if (texts.at(i).isEmpty())
            continue;
        const QString line = QStringLiteral("Connection error of \"user_%1\" : \"%2\"")
                                 .arg(i, 3, 10, QLatin1Char('0'))
                                 .arg(texts.at(i));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
    }
    sockets.at(0)->owner()->onError(QAbstractSocket::HostNotFoundError);
    QTRY_VERIFY(box.closed() && box.boxes->texts.size() == 2);

    QVERIFY(laterWhileOpen);
    QVERIFY(box.openThroughout);
    QCOMPARE(box.boxes->titles, (QStringList{"Error", "Error"}));
    QCOMPARE(box.boxes->texts, (QStringList{"The host was not found", gathered}));
    QCOMPARE(watch.mostOpen, 1);
    QVERIFY2(watch.deepestStack < BoxWatch::shallow,
             qPrintable(QString::number(watch.deepestStack)));
    // Errors on sockets that are still connected end nothing: everybody is still there.
    QCOMPARE(_fixture.server->onlineUserNames().size(), later.size() + 1);
    QVERIFY(_fixture.window->removed().isEmpty());
}

void tst_ConnectionEnd::vanishedPeersLeaveWhileTheBoxIsOpen()
{
    if (!enterPrivateNetwork())
        return;
    EventLoopPeer *observer = user(QStringLiteral("observer"));
    VanishingPeers vanishing(_fixture.server.get(), 20);
    QTRY_COMPARE_WITH_TIMEOUT(_fixture.server->onlineUserNames().size(), 21, 10000);
    QTRY_COMPARE(observer->count(cmdUserJoined), 20);
    QVERIFY(vanishing.vanish());

    // What the others see while the first box is still open.
    int leftNotices = 0;
    QString newcomersList;
    quint8 reuseAnswer = 0;
    InsideTheFirstBox box([&] {
        if (!QTest::qWaitFor([&] { return observer->count(cmdUserLeft) >= 20; }, 10000))
            qWarning() << "the vanished users have not all left";
        leftNotices = observer->count(cmdUserLeft);
        newcomersList = firstAnswer(QStringLiteral("newcomer")).first;
        reuseAnswer = firstAnswer(vanishing.names.first()).code;
    });
    _fixture.server->onMessageFromGui(QStringLiteral("anybody there?"),
                                      {}); // data they never acknowledge
    QTRY_VERIFY_WITH_TIMEOUT(box.closed() && errorsIn(box.boxes->texts) == 20, 20000);

    QVERIFY(box.openThroughout);
    QCOMPARE(leftNotices, 20);
    QCOMPARE(newcomersList, QStringLiteral("observer"));
    QCOMPARE(reuseAnswer, quint8(cmdUserList)); // the name is free again
    QStringList removed = _fixture.window->removed();
    removed.sort();
    QCOMPARE(removed, vanishing.names);
    // The texts are the system's: a timed-out read, or a write that failed and tells no more.
    QCOMPARE(box.boxes->texts.size(), 2);
    QVERIFY2(box.boxes->texts.at(1).startsWith(QLatin1String("19 connections failed:\n")),
             qPrintable(box.boxes->texts.at(1)));
    QCOMPARE(_fixture.server->onlineUserNames(),
             (QStringList{"observer", "newcomer", vanishing.names.first()}));
}

void tst_ConnectionEnd::givenUpBeforeItsErrorIsRead()
{
    if (!enterPrivateNetwork())
        return;
    EventLoopPeer *observer = user(QStringLiteral("observer"));
    VanishingPeers vanishing(_fixture.server.get(), 1);
    QTRY_COMPARE(observer->count(cmdUserJoined), 1);
    QVERIFY(vanishing.vanish());
    DirectSocket *gone = nullptr;
    for (DirectSocket *sok : _fixture.server->findChildren<DirectSocket *>()) {
        if (sok->peerAddress() == QHostAddress(QStringLiteral("127.0.0.2")))
            gone = sok;
    }
    QVERIFY(gone);
    _fixture.server->onMessageFromGui(QStringLiteral("anybody there?"), {});
    QCoreApplication::sendPostedEvents(); // the server's next pass writes what it queued
    // The system gives the connection up while the socket is not looking, as it is when an
    // error of a failed write comes before the failed read.
    pollfd state{int(gone->socketDescriptor()), POLLIN, 0};
    QCOMPARE(::poll(&state, 1, 10000), 1);
    QVERIFY(state.revents & POLLHUP);

    QList<MyClient::End> ends;
    const QObject told; // the recording ends with the test
    connect(_fixture.server.get(), &MyServer::connectionEnded, &told,
            [&](const QString &, const PeerEndpoint &peer, MyClient::End reason) {
                if (peer.address == QHostAddress(QStringLiteral("127.0.0.2")))
                    ends.append(reason);
            });
    // Who is online when the box appears, before its event loop has run a single turn.
    QList<QStringList> onlineAtShow;
    WhenABoxShows shows([&] { onlineAtShow.append(_fixture.server->onlineUserNames()); });
    BoxCloser boxes;
    gone->owner()->onError(QAbstractSocket::NetworkError);

    QTRY_VERIFY(!onlineAtShow.isEmpty());
    QCOMPARE(onlineAtShow.value(0), QStringList{"observer"});
    QCOMPARE(ends, QList<MyClient::End>{MyClient::End::Lost});
    QCOMPARE(_fixture.window->removed(), vanishing.names);
    QTRY_COMPARE(observer->count(cmdUserLeft), 1);
    QCOMPARE(firstAnswer(vanishing.names.first()).code, quint8(cmdUserList));
}

void tst_ConnectionEnd::thousandsOfPeersVanishAtOnce()
{
    if (!enterPrivateNetwork())
        return;
    const int count = 2000;
    ErrorLines lines;
    EventLoopPeer *observer = user(QStringLiteral("observer"));
    VanishingPeers vanishing(_fixture.server.get(), count);
    QTRY_COMPARE_WITH_TIMEOUT(_fixture.server->onlineUserNames().size(), count + 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(observer->count(cmdUserJoined), count, 20000);
    QVERIFY(vanishing.vanish());

    BoxWatch watch(stackHere());
    BoxCloser boxes;
    _fixture.server->onMessageFromGui(QStringLiteral("anybody there?"), {});
    QTRY_COMPARE_WITH_TIMEOUT(observer->count(cmdUserLeft), count, 30000);
    QTRY_COMPARE(errorsIn(boxes.texts), count);

    QCOMPARE(ErrorLines::count, count);
    QCOMPARE(watch.mostOpen, 1);
    QVERIFY2(watch.deepestStack < BoxWatch::shallow,
             qPrintable(QString::number(watch.deepestStack)));
    QCOMPARE(_fixture.server->onlineUserNames(), QStringList{"observer"});
    QTRY_COMPARE(_fixture.server->findChildren<MyClient *>().size(), 1);
}

// A box opened for the writes that fail to users who vanished: the users before and after them
// in the registry are served while it is open, and one who quits meanwhile leaves as ever.
void tst_ConnectionEnd::failedWriteBoxBlocksNobody()
{
    if (!enterPrivateNetwork())
        return;
    EventLoopPeer *before = user(QStringLiteral("h_before"));
    VanishingPeers vanishing(_fixture.server.get(), 3);
    QTRY_COMPARE(_fixture.server->onlineUserNames().size(), 4);
    EventLoopPeer *after = user(QStringLiteral("h_after1"));
    EventLoopPeer *talker = user(QStringLiteral("talker_1"));
    QTRY_COMPARE(before->count(cmdUserJoined), 5);
    QVERIFY(vanishing.vanish());

    QTimer talking;
    connect(&talking, &QTimer::timeout, this,
            [talker] { talker->send(cmdPublicMessage, {QStringLiteral("tick")}); });
    talking.start(50);
    int afterWhileOpen = 0;
    int beforeWhileOpen = 0;
    bool afterLeft = false;
    InsideTheFirstBox box([&] {
        const auto messages = [](EventLoopPeer *peer) { return peer->count(cmdPublicMessage); };
        const int afterAtOpen = messages(after);
        const int beforeAtOpen = messages(before);
        if (!QTest::qWaitFor([&] { return messages(after) >= afterAtOpen + 10; }, 10000))
            qWarning() << "the user after the vanished ones gets nothing while the box is open";
        afterWhileOpen = messages(after) - afterAtOpen;
        // The user after them quits while the box is open; the box closes later.
        after->sok.abort();
        afterLeft = QTest::qWaitFor(
            [&] {
                return !_fixture.server->onlineUserNames().contains(QStringLiteral("h_after1"));
            },
            10000);
        beforeWhileOpen = messages(before) - beforeAtOpen;
    });
    QTRY_VERIFY_WITH_TIMEOUT(box.closed() && errorsIn(box.boxes->texts) == 3, 20000);
    talking.stop();

    QVERIFY(box.openThroughout);
    QVERIFY2(afterWhileOpen >= 10, qPrintable(QString::number(afterWhileOpen)));
    QVERIFY(beforeWhileOpen >= afterWhileOpen);
    QVERIFY(afterLeft);
    QCOMPARE(_fixture.server->onlineUserNames(), (QStringList{"h_before", "talker_1"}));
    talker->send(cmdPublicMessage, {QStringLiteral("still here")});
    QTRY_VERIFY(std::any_of(before->frames.cbegin(), before->frames.cend(),
                            [](const ReceivedFrame &f) { return f.second == "still here"; }));
}

void tst_ConnectionEnd::lastWordsAreKept_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("close") << "close";
    QTest::newRow("reset") << "reset";
    QTest::newRow("half-close") << "half-close";
}

// A user's last messages, sent in one write with the end of his connection right behind them,
// reach everybody, in order, before his leave, and nothing of his comes after it.
void tst_ConnectionEnd::lastWordsAreKept()
{
    QFETCH(QString, end);
    EventLoopPeer *watcher = user(QStringLiteral("watcher1"));
    ThreadPeer sender(_fixture.server->serverPort());
    QVERIFY(sender.send(frame(cmdLogin, {"sender_1"})));
    QTRY_COMPARE(watcher->count(cmdUserJoined), 1);
    qint64 drained = 0; // the user list: a close then ends with a FIN, not a reset
    QTRY_VERIFY((drained += sender.drain()) > 0);

    QByteArray words;
    QList<ReceivedFrame> expected{{false, cmdUserJoined, {}, QStringLiteral("sender_1"), {}}};
    for (int i = 0; i < 200; ++i) {
        words += frame(cmdPublicMessage, {QString::number(i)});
        expected.append(
            {false, cmdPublicMessage, {}, QStringLiteral("sender_1"), QString::number(i)});
    }
    expected.append({false, cmdUserLeft, {}, QStringLiteral("sender_1"), {}});
    QVERIFY(sender.send(words));
    if (end == QLatin1String("reset"))
        sender.reset();
    else if (end == QLatin1String("close"))
        sender.close();
    else
        sender.shutDownSending();

    QTRY_COMPARE(watcher->count(cmdUserLeft), 1);
    QTest::qWait(200); // for anything that would still come after the leave
    QCOMPARE(watcher->frames.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const ReceivedFrame &got = watcher->frames.at(i);
        QVERIFY2(got.code == expected.at(i).code && got.first == expected.at(i).first &&
                     got.second == expected.at(i).second,
                 qPrintable(QStringLiteral("frame %1: code %2 %3 %4")
                                .arg(i)
                                .arg(got.code)
                                .arg(got.first, got.second)));
    }
    QCOMPARE(_fixture.server->onlineUserNames(), QStringList{"watcher1"});
    QCOMPARE(_fixture.window->removed(), QStringList{"sender_1"});
}

// A new name taken in the same write as the reset that ends the connection: the old name leaves
// once, the new one joins and leaves once, and is free for somebody else.
void tst_ConnectionEnd::reloginInTheLastWriteLeavesNoGhost()
{
    EventLoopPeer *watcher = user(QStringLiteral("watcher1"));
    ThreadPeer ghost(_fixture.server->serverPort());
    QVERIFY(ghost.send(frame(cmdLogin, {"old_name1"})));
    QTRY_COMPARE(watcher->count(cmdUserJoined), 1);

    QByteArray last;
    for (int i = 0; i < 40; ++i)
        last += frame(cmdPublicMessage, {QString::number(i)});
    last += frame(cmdLogin, {"new_name1"});
    QVERIFY(ghost.send(last));
    ghost.reset();
    QTRY_COMPARE(watcher->count(cmdUserLeft), 2);

    EventLoopPeer *heir = user(QStringLiteral("new_name1"));
    QVERIFY(heir->sok.state() == QAbstractSocket::ConnectedState);
    QTRY_COMPARE(watcher->count(cmdUserJoined), 3);
    QTest::qWait(200); // for anything that would still come
    QStringList seen;  // what the watcher was told, joins and leaves in order
    for (const ReceivedFrame &f : std::as_const(watcher->frames)) {
        if (f.code == cmdUserJoined || f.code == cmdUserLeft)
            seen.append((f.code == cmdUserJoined ? QStringLiteral("+") : QStringLiteral("-")) +
                        f.first);
    }
    QCOMPARE(seen,
             (QStringList{"+old_name1", "-old_name1", "+new_name1", "-new_name1", "+new_name1"}));
    QCOMPARE(watcher->count(cmdPublicMessage), 40);
    QCOMPARE(_fixture.server->onlineUserNames(), (QStringList{"watcher1", "new_name1"}));
    QCOMPARE(_fixture.window->added(),
             (QStringList{"watcher1", "old_name1", "new_name1", "new_name1"}));
    QCOMPARE(_fixture.window->removed(), (QStringList{"old_name1", "new_name1"}));
}

// A user who has stopped reading, held back for what he sent, is dropped while a re-login of his
// waits behind: it is never taken, and nobody hears of the new name.
void tst_ConnectionEnd::nothingHandledAfterTheDrop()
{
    EventLoopPeer *watcher = user(QStringLiteral("watcher1"));
    ThreadPeer staller(_fixture.server->serverPort(), 4096);
    QVERIFY(staller.send(frame(cmdLogin, {"staller_1"})));
    QTRY_COMPARE(watcher->count(cmdUserJoined), 1);

    // More than the cap for him, which he never reads: the watcher is held back.
    const QString big(32000, QLatin1Char('b'));
    for (int i = 0; i < 200; ++i)
        watcher->send(cmdPublicMessage, {big});
    QTRY_VERIFY(watcher->count(cmdPublicMessage) > 64);
    for (int echoes = 0; echoes != watcher->count(cmdPublicMessage);) {
        echoes = watcher->count(cmdPublicMessage);
        QTest::qWait(300);
    }
    QVERIFY(watcher->count(cmdPublicMessage) < 200);
    // His own message goes to his queue over the cap: what follows it waits, read but not taken.
    QVERIFY(staller.send(frame(cmdPublicMessage, {"x"}) + frame(cmdLogin, {"renamed_1"})));
    QTRY_COMPARE_WITH_TIMEOUT(watcher->count(cmdUserLeft), 1, 20000);
    QTest::qWait(500); // for anything that would still come after the drop

    QStringList seen; // what the watcher was told, joins and leaves in order
    for (const ReceivedFrame &f : std::as_const(watcher->frames)) {
        if (f.code == cmdUserJoined || f.code == cmdUserLeft)
            seen.append((f.code == cmdUserJoined ? QStringLiteral("+") : QStringLiteral("-")) +
                        f.first);
    }
    QCOMPARE(seen, (QStringList{"+staller_1", "-staller_1"}));
    QCOMPARE(_fixture.window->added(), (QStringList{"watcher1", "staller_1"}));
    QCOMPARE(_fixture.window->removed(), QStringList{"staller_1"});
    QCOMPARE(_fixture.server->onlineUserNames(), QStringList{"watcher1"});
}

namespace {

// Frames that a peer reads once it has ended its sending, counted by code in its thread.
struct Heard
{
    std::atomic<int> lists{0};
    std::atomic<int> messages{0};
    std::atomic<int> others{0};

    ThreadPeer::OnFrame counter()
    {
        return [this](const QByteArray &frame) {
            const quint8 code = FrameSplitter::code(frame);
            ++(code == cmdUserList ? lists : code == cmdPublicMessage ? messages : others);
        };
    }
};

} // namespace

// A peer that sends a lot, shuts down its sending and only then reads, on a receive buffer of
// 4 KiB: it gets every echo of what it sent, then the end.
void tst_ConnectionEnd::halfClosedPeerGetsItsWholeQueue()
{
    ThreadPeer closer(_fixture.server->serverPort(), 4096);
    QVERIFY(closer.send(frame(cmdLogin, {"closer_1"})));
    QTRY_COMPARE(_fixture.server->onlineUserNames(), QStringList{"closer_1"});

    const int messages = 50; // 3.2 MB of echoes: within the cap
    QByteArray words;
    for (int i = 0; i < messages; ++i)
        words += frame(cmdPublicMessage, {QString(32000, QChar(u'a' + i % 26))});
    std::thread writer([&] {
        closer.send(words);
        closer.shutDownSending();
    });
    const bool left = QTest::qWaitFor([&] { return !_fixture.window->removed().isEmpty(); }, 20000);
    writer.join();
    QVERIFY(left);

    Heard heard;
    closer.start({}, ThreadPeer::Reading::Frames, heard.counter());
    QTRY_VERIFY_WITH_TIMEOUT(closer.ended(), 20000);
    QCOMPARE(heard.lists.load(), 1);
    QCOMPARE(heard.messages.load(), messages);
    QCOMPARE(heard.others.load(), 0);
    QTRY_VERIFY(_fixture.server->findChildren<MyClient *>().isEmpty());
}

// A peer that shuts down its sending with more than the cap queued for it, and never reads: it is
// dropped as any peer that has stopped reading, and the one held back for it goes on.
void tst_ConnectionEnd::halfClosedPeerThatStopsReadingIsDropped()
{
    EventLoopPeer *sender = user(QStringLiteral("sender_1"));
    ThreadPeer closer(_fixture.server->serverPort(), 4096);
    QVERIFY(closer.send(frame(cmdLogin, {"closer_1"})));
    QTRY_COMPARE(sender->count(cmdUserJoined), 1);

    const QString big(32000, QLatin1Char('p'));
    for (int i = 0; i < 80; ++i)
        sender->send(cmdPrivateMessage, {QStringLiteral("closer_1"), big});
    QTRY_VERIFY(sender->count(cmdPrivateMessage) > 0);
    QTest::qWait(300);
    closer.shutDownSending();
    QTRY_COMPARE(sender->count(cmdUserLeft), 1);
    QTRY_COMPARE_WITH_TIMEOUT(_fixture.server->findChildren<MyClient *>().size(), 1, 10000);

    sender->send(cmdPublicMessage, {QStringLiteral("still here")});
    QTRY_VERIFY(std::any_of(sender->frames.cbegin(), sender->frames.cend(),
                            [](const ReceivedFrame &f) { return f.second == "still here"; }));
    QCOMPARE(sender->count(cmdPrivateMessage), 80);
}

void tst_ConnectionEnd::closedWithoutLogin_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<quint8>>("answers");

    QTest::newRow("silent") << QByteArray() << QList<quint8>{};
    QTest::newRow("half a frame") << hex("fffe 01 0000") << QList<quint8>{};
    QTest::newRow("messages only") << frame(cmdPublicMessage, {"hello"}) << QList<quint8>{};
    QTest::newRow("refused names")
        << frame(cmdLogin, {"no"}) + frame(cmdLogin, {"first_user"}) + frame(cmdLogin, {"a.b.c.d"})
        << QList<quint8>{cmdErrorNameInvalid, cmdErrorNameUsed, cmdErrorNameInvalid};
}

void tst_ConnectionEnd::closedWithoutLogin()
{
    QFETCH(QByteArray, sent);
    QFETCH(QList<quint8>, answers);

    EventLoopPeer *first = user(QStringLiteral("first_user"));
    QStringList ends;   // as the server tells a log of them
    const QObject told; // the recording ends with the test
    connect(_fixture.server.get(), &MyServer::connectionEnded, &told,
            [&](const QString &name, const PeerEndpoint &peer, MyClient::End reason) {
                ends.append(QStringLiteral("%1|%2:%3|%4")
                                .arg(name, peer.address.toString())
                                .arg(peer.port)
                                .arg(reason == MyClient::End::NoLogin));
            });
    auto *peer = new EventLoopPeer(_fixture.server->serverPort());
    _fixture.peers.append(peer);
    QVERIFY(peer->sok.waitForConnected(5000));
    const QString late = QStringLiteral("|127.0.0.1:%1|1").arg(peer->sok.localPort());
    peer->sok.write(sent);
    QTRY_COMPARE(_fixture.server->findChildren<MyClient *>().size(), 2);

    QTest::qWait(int(shortDeadline.count() / 2));
    QCOMPARE(peer->sok.state(), QAbstractSocket::ConnectedState);
    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression(QStringLiteral(
                        "^Client \\d+ has not logged in within 400 ms: closing the connection$")));
    QTest::ignoreMessage(QtDebugMsg, "Client disconnected");
    QTRY_COMPARE(peer->sok.state(), QAbstractSocket::UnconnectedState);

    QList<quint8> received;
    for (const ReceivedFrame &f : std::as_const(peer->frames))
        received.append(f.code);
    QCOMPARE(received, answers);
    QCOMPARE(ends, QStringList{late});
    QTRY_COMPARE(_fixture.server->findChildren<MyClient *>().size(), 1);
    QVERIFY(first->frames.isEmpty()); // nobody is told of a connection that never logged in
    QCOMPARE(first->sok.state(), QAbstractSocket::ConnectedState);
}

void tst_ConnectionEnd::keptPastTheDeadline_data()
{
    QTest::addColumn<QByteArray>("first");  // sent at once
    QTest::addColumn<QByteArray>("second"); // sent at half the deadline

    QTest::newRow("logged in at once") << frame(cmdLogin, {"idle_user"}) << QByteArray();
    QTest::newRow("refused, then accepted")
        << frame(cmdLogin, {"first_user"}) << frame(cmdLogin, {"idle_user"});
    const QByteArray login = frame(cmdLogin, {"idle_user"});
    QTest::newRow("logged in across the deadline") << login.left(9) << login.mid(9);
}

void tst_ConnectionEnd::keptPastTheDeadline()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);

    EventLoopPeer *other = user(QStringLiteral("first_user"));
    auto *peer = new EventLoopPeer(_fixture.server->serverPort());
    _fixture.peers.append(peer);
    QVERIFY(peer->sok.waitForConnected(5000));
    peer->sok.write(first);
    QTest::qWait(int(shortDeadline.count() / 2));
    peer->sok.write(second);
    QTRY_COMPARE(peer->count(cmdUserList), 1);

    QTest::qWait(int(shortDeadline.count() * 3));
    QCOMPARE(peer->sok.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(_fixture.server->onlineUserNames(), (QStringList{"first_user", "idle_user"}));
    peer->send(cmdPublicMessage, {"still here"});
    QTRY_COMPARE(other->count(cmdPublicMessage), 1);
    QVERIFY(_fixture.window->removed().isEmpty());
}

void tst_ConnectionEnd::deadlineUnlessSet()
{
    QCOMPARE(MyServer(nullptr, nullptr).loginDeadline(), MyServer::defaultLoginDeadline);
    QVERIFY(MyServer::defaultLoginDeadline <= 60s);
}

void tst_ConnectionEnd::failedHandOver_data()
{
    QTest::addColumn<int>("descriptor"); // of the test's own: -2 a file, -3 a datagram socket
                                         // that names its peer, 127.0.0.1

    // Descriptors that no file can have: a number that is open may belong to somebody else.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    QTest::newRow("past the limit") << int(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    QTest::newRow("negative") << -1;
    QTest::newRow("open, but no socket") << -2;
    QTest::newRow("a socket, but no stream") << -3;
}

// A descriptor that cannot be taken over is closed all the same, as it would be had it been, and
// counts for nothing.
void tst_ConnectionEnd::failedHandOver()
{
    QFETCH(int, descriptor);
    const bool ours = descriptor < -1;
    if (descriptor == -2) {
        descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (descriptor == -3) {
        descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(9);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(descriptor, reinterpret_cast<const sockaddr *>(&peer), sizeof peer), 0);
        QCOMPARE(peerEndpoint(descriptor).address, QHostAddress(QHostAddress::LocalHost));
    }
    QVERIFY(descriptor >= -1);

    HandOverServer server(_fixture.window.get(), nullptr);
    server.setMaxPerAddress(1); // a connection that was never served takes no room
    QVERIFY(server.startServer(QHostAddress::LocalHost, 0));
    const int openBefore = openDescriptors();
    QTest::ignoreMessage(
        QtDebugMsg,
        QRegularExpression(QStringLiteral("^Client not taken over %1 : .+").arg(descriptor)));
    server.incomingConnection(descriptor);
    QVERIFY(server.findChildren<MyClient *>().isEmpty()); // deleted at once, not later
    QVERIFY(!server.isNameTaken(MyClient::unknownName));
    QCOMPARE(openDescriptors(), ours ? openBefore - 1 : openBefore);
    QVERIFY(server.connectionsPerAddress().isEmpty());

    // The next connection is served as ever.
    EventLoopPeer peer(server.serverPort());
    peer.send(cmdLogin, {"after_it"});
    QTRY_COMPARE(peer.count(cmdUserList), 1);
    QCOMPARE(server.onlineUserNames(), QStringList{"after_it"});
    QCOMPARE(_fixture.window->added(), QStringList{"after_it"});
}

// chat-server's own event loop and open-files limit: thousands of peers and their connections
// are in this process.
int main(int argc, char *argv[])
{
    prepareForManyConnections();
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    tst_ConnectionEnd test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectionend.moc"
