#include "acceptguard.h"
#include "commands.h"
#include "eventlooppeer.h"

#include <QDir>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>

#include <sys/resource.h>

// chat-server and chat-serverd at their limit of open files: the programs themselves, the limit
// lowered to what each holds plus a little, and more users than fit.
class tst_Descriptors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void neverAbortsAtTheLimit_data();
    void neverAbortsAtTheLimit();
    void acceptsOnceADescriptorIsFree();

private:
    void programs();
};

namespace {

constexpr int headroom = 150; // descriptors the program may open beyond those it holds at start

// An X server of its own for a program to show its window on, while it lives.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        _process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1280x1024x24")});
        if (QTest::qWaitFor([this] { return _process.canReadLine(); }, 10000))
            display = QLatin1Char(':') + QString::fromLatin1(_process.readLine().trimmed());
    }
    ~VirtualDisplay()
    {
        _process.terminate();
        _process.waitForFinished(5000);
    }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    QString display; // empty: it did not start

private:
    QProcess _process;
};

// The program, listening on 127.0.0.1:1234, its trace kept in a file for when it fails.
class Server
{
public:
    Server(const QString &program, const QString &platform, const QString &display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        _process.setProcessEnvironment(env);
        _trace.open();
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.setStandardErrorFile(_trace.fileName());
        _process.start(program, QStringList());
    }
    ~Server()
    {
        _process.kill();
        _process.waitForFinished(5000);
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    bool listening()
    {
        return _process.waitForStarted() &&
               QTest::qWaitFor(
                   [] {
                       QTcpSocket probe;
                       probe.connectToHost(QHostAddress::LocalHost, 1234);
                       return probe.waitForConnected(1000);
                   },
                   10000);
    }
    // Lowers its limit to the descriptors it holds now and more.
    bool lowerLimit(int more)
    {
        QTest::qWait(200); // for the probe's connection to be gone
        const auto pid = pid_t(_process.processId());
        const auto open = QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                              .entryList(QDir::NoDotAndDotDot | QDir::System)
                              .size();
        rlimit limit{};
        if (open == 0 || ::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0)
            return false;
        limit.rlim_cur = rlim_t(open + more);
        return ::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
    }
    bool running() const { return _process.state() == QProcess::Running; }
    // How it ended, and the end of its trace.
    QString why()
    {
        _process.waitForFinished(1000);
        QFile trace(_trace.fileName());
        trace.open(QIODevice::ReadOnly);
        const QByteArray text = trace.readAll();
        return QStringLiteral("it ended with %1 (%2); its trace ends with:\n%3")
            .arg(_process.exitCode())
            .arg(_process.exitStatus() == QProcess::CrashExit ? QStringLiteral("a crash")
                                                              : QStringLiteral("an exit"))
            .arg(QString::fromUtf8(text.right(600)));
    }

private:
    QProcess _process;
    QTemporaryFile _trace;
};

// Users who send their login at once, whether or not the server has accepted them yet.
class Users
{
public:
    explicit Users(int count)
    {
        for (int i = 0; i < count; ++i) {
            _peers.push_back(std::make_unique<EventLoopPeer>(1234));
            _peers.back()->send(cmdLogin,
                                {QStringLiteral("user_%1").arg(i, 4, 10, QLatin1Char('0'))});
        }
    }

    // Those whose login has been accepted, so far.
    int accepted() const
    {
        return int(std::count_if(_peers.cbegin(), _peers.cend(),
                                 [](const auto &peer) { return peer->count(cmdUserList) > 0; }));
    }
    // Waits until no more are accepted for a while: how many are.
    int settle()
    {
        for (int last = -1, now = accepted(); now != last; now = accepted()) {
            last = now;
            QTest::qWait(1000);
        }
        return accepted();
    }
    // Those accepted and still connected chat; then they leave.
    void chatAndLeave()
    {
        for (const auto &peer : _peers) {
            if (peer->count(cmdUserList) > 0 &&
                peer->sok.state() == QAbstractSocket::ConnectedState)
                peer->send(cmdPublicMessage, {QStringLiteral("a line for the log")});
        }
        QTest::qWait(500);
        for (const auto &peer : _peers) {
            if (peer->count(cmdUserList) > 0)
                peer->sok.abort();
        }
    }
    EventLoopPeer &at(int i) { return *_peers.at(size_t(i)); }
    int size() const { return int(_peers.size()); }

private:
    std::vector<std::unique_ptr<EventLoopPeer>> _peers;
};

} // namespace

void tst_Descriptors::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); // the peers' readers
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1024) { // the users' connections are in this process
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void tst_Descriptors::programs()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("onX"); // on an X server of its own

    QTest::newRow("chat-server, offscreen")
        << QStringLiteral(CHAT_SERVER_PROGRAM) << QStringLiteral("offscreen") << false;
    QTest::newRow("chat-server, under X")
        << QStringLiteral(CHAT_SERVER_PROGRAM) << QStringLiteral("xcb") << true;
    QTest::newRow("chat-serverd") << QStringLiteral(CHAT_SERVERD_PROGRAM) << QString() << false;
}

void tst_Descriptors::neverAbortsAtTheLimit_data()
{
    programs();
}

// Users beyond its limit connect, chat and leave, round after round: the window goes on painting
// its log, which starts the toolkit's threads, and the program serves them all in turn.
void tst_Descriptors::neverAbortsAtTheLimit()
{
    QFETCH(QString, program);
    QFETCH(QString, platform);
    QFETCH(bool, onX);
    std::unique_ptr<VirtualDisplay> x;
    if (onX) {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("needs Xvfb (package xvfb) for a window under X");
        x = std::make_unique<VirtualDisplay>();
        QVERIFY2(!x->display.isEmpty(), "Xvfb did not start");
    }
    Server server(program, platform, x ? x->display : QString());
    QVERIFY2(server.listening(), qPrintable(server.why()));
    QVERIFY(server.lowerLimit(headroom));

    Users users(headroom + 100);
    int served = 0;
    for (int round = 0; round < 6 && served < users.size(); ++round) {
        const int accepted = users.settle();
        QVERIFY2(server.running(), qPrintable(server.why()));
        QVERIFY2(accepted > served, qPrintable(QStringLiteral("round %1: nobody new accepted, "
                                                              "%2 of %3 in all")
                                                   .arg(round)
                                                   .arg(accepted)
                                                   .arg(users.size())));
        QVERIFY(accepted - served <= headroom);
        served = accepted;
        users.chatAndLeave();
    }
    QCOMPARE(served, users.size());
    QTest::qWait(500);
    QVERIFY2(server.running(), qPrintable(server.why()));
}

// With users waiting for a descriptor, the next one is accepted as soon as a user has left, not
// at the next of the guard's retries. (The window's program may need more than one descriptor
// to come free: its toolkit may hold some of the reserve by then.)
void tst_Descriptors::acceptsOnceADescriptorIsFree()
{
    Server server(QStringLiteral(CHAT_SERVERD_PROGRAM), QString(), QString());
    QVERIFY2(server.listening(), qPrintable(server.why()));
    QVERIFY(server.lowerLimit(headroom));

    Users users(headroom + 20);
    const int accepted = users.settle();
    QVERIFY(accepted > 0 && accepted < users.size());
    QTest::qWait(2 * AcceptGuard::retryMs); // the guard is idle between two retries

    int leaving = 0;
    while (users.at(leaving).count(cmdUserList) == 0)
        ++leaving;
    QElapsedTimer sinceTheLeave;
    sinceTheLeave.start();
    users.at(leaving).sok.abort();
    QVERIFY(QTest::qWaitFor([&] { return users.accepted() > accepted; }, 5000));
    const qint64 ms = sinceTheLeave.elapsed();
    QVERIFY2(
        ms < AcceptGuard::retryMs,
        qPrintable(QStringLiteral("the next user was accepted %1 ms after the leave").arg(ms)));
    QCOMPARE(users.accepted(), accepted + 1);
    QVERIFY2(server.running(), qPrintable(server.why()));
}

QTEST_MAIN(tst_Descriptors)
#include "tst_descriptors.moc"
