// A window's log as a screen reader follows it: the real window, shown on a display of its own
// with accessibility on (testkit/atspi-session), a client that keeps what it has learnt as screen
// readers do (testkit/atspiclient.py, libatspi with its cache) attached to it, and a burst of
// messages from a peer in a thread of its own. Built once for each window: the operator's, its
// lines from a user on 127.0.0.1:1234 (so in a network namespace of its own), and the user's
// (CHAT_CLIENT_WINDOW), its lines from a server that the peer plays.

#include "atspiclient.h"
#include "logwindow.h"
#include "rununtil.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QListWidget>
#include <QLoggingCategory>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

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
    // Has the sender send the lines after those sent so far up to last, and waits until the log
    // shows the last.
    void sendUpTo(int last);
    QString top() const { return _window->top(); }

    std::unique_ptr<LogWindow> _window;
    std::unique_ptr<AtspiClient> _client;
};

void tst_LogAccess::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); // the trace lines
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "runs on a display with accessibility on (testkit/atspi-session)");
}

void tst_LogAccess::init()
{
    cleanup(); // of a function skipped or failed in init(), whose cleanup() did not run
    _window = std::make_unique<LogWindow>();
    QVERIFY2(_window->sender().connected(), "nothing listens on 127.0.0.1:1234");
    QVERIFY(_window->ready());
    _client = std::make_unique<AtspiClient>();
    if (!_client->ask("ready", 10000).value("ready").toBool()) {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        QSKIP("Qt 5's AT-SPI bridge did not join the accessibility bus (here it mostly does not)");
#endif
        QFAIL("the client found no log");
    }
}

void tst_LogAccess::cleanup()
{
    _client.reset();
    _window.reset();
}

void tst_LogAccess::sendUpTo(int last)
{
    _window->sender().sendUpTo(last);
    QVERIFY2(runUntil([&] { return _window->topNumber() == last; }, 60000),
             qPrintable("the log shows " + top()));
}

// A client that learns of new lines from the window's events alone names the newest line once
// the window shows it; the lines of one pass are told in one event, not one a line; and the
// client's own readings through the tree and the table are answered meanwhile.
void tst_LogAccess::clientFollowsTheNewestLine()
{
    const PassesWithLines passes(_window->log());
    const int count = 3000;
    sendUpTo(count);
    const QJsonObject seen = _client->ask("sync " + QByteArray::number(count));
    QCOMPARE(seen.value("followed").toString(), top());
    QCOMPARE(seen.value("tree").toString(), top());
    QCOMPARE(seen.value("table").toString(), top());
    QCOMPARE(seen.value("count").toInt(), _window->log()->count());
    QCOMPARE(seen.value("told").toInt(), passes.passes);
    QVERIFY(seen.value("polls").toInt() > 0);
    QCOMPARE(seen.value("errors").toInt(), 0);
}

// A line that the client has read stays that line, at its new place, as new lines come on top.
void tst_LogAccess::linesKeepTheirPlaceAsNewOnesCome()
{
    sendUpTo(500);
    const QListWidget *log = _window->log();
    QStringList shown;
    for (int row = 0; row < log->count(); ++row)
        shown.append(log->item(row)->text());
    const QJsonObject walked = _client->ask("walk");
    QCOMPARE(walked.value("names").toVariant().toStringList(), shown);

    const int more = 300;
    sendUpTo(500 + more);
    const QJsonObject reread = _client->ask("reread");
    QCOMPARE(reread.value("names").toVariant().toStringList(), shown);
    const QJsonArray indices = reread.value("indices").toArray();
    QCOMPARE(indices.size(), shown.size());
    for (int i = 0; i < int(indices.size()); ++i)
        QCOMPARE(indices.at(i).toInt(), i + more);
    QCOMPARE(log->item(more)->text(), shown.first());
}

QTEST_MAIN(tst_LogAccess)
#include "tst_logaccess.moc"
