// A window's log as a screen reader follows it: the real window, shown on a display of its own
// with accessibility on (testkit/atspi-session), a client that keeps what it has learnt as screen
// readers do (testkit/atspiclient.py, libatspi with its cache) attached to it, and a burst of
// messages from a peer in a thread of its own. Built once for each window: the operator's, its
// lines from a user on 127.0.0.1:1234 (so in a network namespace of its own), and the user's
// (CHAT_CLIENT_WINDOW), its lines from a server that the peer plays.

#include "commands.h"
#include "dialog.h"
#include "frame.h"
#include "rununtil.h"
#include "threadpeer.h"

#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#ifdef CHAT_CLIENT_WINDOW
#include <QPushButton>
#include <QSpinBox>
#endif

#include <atomic>
#include <memory>

namespace {

// The number that ends the text of a line of the burst ("line 42", "line 42 to all"), -1 for
// another line.
int numberOf(const QString &line)
{
    static const QRegularExpression burstLine(QStringLiteral(": line (\\d+)( to all)?$"));
    const QRegularExpressionMatch match = burstLine.match(line);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The accessibility client, a program of its own, spoken to a command a line.
class Client
{
public:
    Client()
    {
        _process.setProgram(QStringLiteral(CHAT_ATSPI_CLIENT));
        _process.setArguments({QStringLiteral("--app"), QCoreApplication::applicationName()});
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start();
    }
    ~Client()
    {
        _process.write("quit\n");
        if (!_process.waitForFinished(5000))
            _process.kill();
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // The answer to command, the window's event loop running meanwhile (the client asks it).
    QJsonObject ask(const QByteArray &command)
    {
        _process.write(command + '\n');
        QByteArray line;
        runUntil(
            [&] {
                if (_process.canReadLine())
                    line = _process.readLine();
                return !line.isEmpty() || _process.state() == QProcess::NotRunning;
            },
            60000);
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        if (answer.isEmpty())
            qWarning("the client did not answer %s: %s", command.constData(), line.constData());
        return answer;
    }

private:
    QProcess _process;
};

// Counts the passes of the event loop in which lines went into the log.
class PassesWithLines : public QObject
{
public:
    explicit PassesWithLines(QListWidget *log)
    {
        connect(&_turn, &QTimer::timeout, this, [this] { ++_turns; });
        _turn.start(0);
        connect(log->model(), &QAbstractItemModel::rowsInserted, this, [this] {
            if (_turns != _counted) {
                _counted = _turns;
                ++passes;
            }
        });
    }
    int passes = 0;

private:
    QTimer _turn;
    qint64 _turns = 0;
    qint64 _counted = -1;
};

// Lines first..first+count-1, as a server sends them to a user or a user to a server.
QByteArray burst(int first, int count, bool asServer)
{
    QByteArray frames;
    for (int i = first; i < first + count; ++i) {
        const QString text = QStringLiteral("line %1").arg(i);
        frames += asServer
                      ? Frame::build(cmdPublicMessage, {QStringLiteral("sender_1"), text}).value()
                      : Frame::build(cmdPublicMessage, {text}).value();
    }
    return frames;
}

} // namespace

class tst_LogAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void clientFollowsTheNewestLine();
    void linesKeepTheirPlaceAsNewOnesCome();

private:
    // Has the peer send the lines after those sent so far up to last, and waits until the log
    // shows the last.
    void sendBurst(int last);
    QString top() const { return _log->count() > 0 ? _log->item(0)->text() : QString(); }

    std::unique_ptr<Dialog> _window;
    QListWidget *_log = nullptr;
    std::unique_ptr<ThreadPeer> _peer;
    std::atomic<bool> _loggedIn{false};
    std::atomic<int> _sendUpTo{0};
};

void tst_LogAccess::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); // the trace lines
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "runs on a display with accessibility on (testkit/atspi-session)");
}

void tst_LogAccess::init()
{
    _window = std::make_unique<Dialog>();
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    _log = _window->findChild<QListWidget *>(QStringLiteral("lwLog"));
    QVERIFY(_log);
    _loggedIn = false;
    _sendUpTo = 0;
#ifdef CHAT_CLIENT_WINDOW
    // The peer plays the server: it takes the login, accepts it with an empty user list, and
    // then sends the lines asked for.
    const bool asServer = true;
    _peer = std::make_unique<ThreadPeer>(0);
    _window->findChild<QSpinBox *>(QStringLiteral("sbPort"))->setValue(_peer->port());
    _window->findChild<QPushButton *>(QStringLiteral("pbConnect"))->click();
#else
    // The peer is a user who sends the lines asked for; what comes back is dropped.
    const bool asServer = false;
    _peer = std::make_unique<ThreadPeer>(1234);
    QVERIFY2(_peer->connected(), "nothing listens on 127.0.0.1:1234");
    QVERIFY(_peer->send(Frame::build(cmdLogin, {QStringLiteral("sender_1")}).value()));
    _loggedIn = true;
#endif
    _peer->start(
        [this, asServer, accepted = !asServer, sent = 0]() mutable -> std::optional<QByteArray> {
            if (!_loggedIn)
                return QByteArray();
            if (!accepted) {
                accepted = true;
                return Frame::build(cmdUserList, {QString()}).value();
            }
            // A hundred frames at a time, as fast as the window takes them.
            const int n = std::min(100, _sendUpTo - sent);
            sent += n;
            return burst(sent - n + 1, n, asServer);
        },
        asServer ? ThreadPeer::Reading::Frames : ThreadPeer::Reading::Drop,
        [this](const QByteArray &) { _loggedIn = true; });
#ifdef CHAT_CLIENT_WINDOW
    QVERIFY(runUntil(
        [this] { return _window->findChild<QPushButton *>(QStringLiteral("pbSend"))->isEnabled(); },
        10000));
#else
    QVERIFY(runUntil([this] { return top().endsWith(QLatin1String(" sender_1 joined")); }, 10000));
#endif
}

void tst_LogAccess::cleanup()
{
    _peer.reset();
    _window.reset();
}

void tst_LogAccess::sendBurst(int last)
{
    _sendUpTo = last;
    QVERIFY2(runUntil([&] { return numberOf(top()) == last; }, 60000),
             qPrintable("the log shows " + top()));
}

// A client that learns of new lines from the window's events alone names the newest line once
// the window shows it; the lines of one pass are told in one event, not one a line; and the
// client's own readings through the tree and the table are answered meanwhile.
void tst_LogAccess::clientFollowsTheNewestLine()
{
    Client client;
    QCOMPARE(client.ask("ready").value("ready").toBool(), true);
    const PassesWithLines passes(_log);
    const int count = 3000;
    sendBurst(count);
    const QJsonObject seen = client.ask("sync " + QByteArray::number(count));
    QCOMPARE(seen.value("followed").toString(), top());
    QCOMPARE(seen.value("tree").toString(), top());
    QCOMPARE(seen.value("table").toString(), top());
    QCOMPARE(seen.value("count").toInt(), _log->count());
    QCOMPARE(seen.value("told").toInt(), passes.passes);
    QVERIFY2(passes.passes < count / 10, "the burst went in line by line");
    QVERIFY(seen.value("polls").toInt() > 0);
    QCOMPARE(seen.value("errors").toInt(), 0);
}

// A line that the client has read stays that line, at its new place, as new lines come on top.
void tst_LogAccess::linesKeepTheirPlaceAsNewOnesCome()
{
    Client client;
    QCOMPARE(client.ask("ready").value("ready").toBool(), true);
    sendBurst(500);
    QStringList shown;
    for (int row = 0; row < _log->count(); ++row)
        shown.append(_log->item(row)->text());
    const QJsonObject walked = client.ask("walk");
    QCOMPARE(walked.value("names").toVariant().toStringList(), shown);

    const int more = 300;
    sendBurst(500 + more);
    const QJsonObject reread = client.ask("reread");
    QCOMPARE(reread.value("names").toVariant().toStringList(), shown);
    const QJsonArray indices = reread.value("indices").toArray();
    QCOMPARE(indices.size(), shown.size());
    for (int i = 0; i < int(indices.size()); ++i)
        QCOMPARE(indices.at(i).toInt(), i + more);
    QCOMPARE(_log->item(more)->text(), shown.first());
}

QTEST_MAIN(tst_LogAccess)
#include "tst_logaccess.moc"
