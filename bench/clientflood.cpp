// The real chat-client window under a flood, headless, in this process. floodGap: a ThreadPeer,
// outside the window's event loop, plays its server and writes the row's frames as fast as the
// window takes them (or so many a second), then a server message "end"; the figure is the longest
// time that the window's event loop went without a pass. A 0-ms timer fires once in every pass,
// so that is the longest that a paint, a click or a key could have waited. takeIn: the window
// logged in to the server's core, a second user sending public messages with 64 in flight (the
// next as each of his own comes back); the figure is how long 100,000 of them take to reach a log
// that holds so many lines already. The window's debug lines go to a file.

#include "benchsupport.h"
#include "commands.h"
#include "dialog.h"
#include "eventlooppeer.h"
#include "frame.h"
#include "latency.h"
#include "loopgap.h"
#include "myserver.h"
#include "rununtil.h"
#include "threadpeer.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace {

QByteArray frameOf(quint8 code, const QStringList &strings)
{
    return Frame::build(code, strings).value();
}

// What the window's server sends once the login is accepted: a user list first, if the flood
// has one, then the flood, a few frames at a time, then a last server message that marks the end.
class ClientFlood
{
public:
    ClientFlood(const QString &name, int count) : _count(count)
    {
        if (name == QLatin1String("short")) {
            _unit = [](int i) {
                return frameOf(cmdPublicMessage, {QStringLiteral("sender_1"),
                                                  QStringLiteral("message number %1").arg(i)});
            };
        } else if (name == QLatin1String("long")) {
            const QByteArray message =
                frameOf(cmdPublicMessage, {QStringLiteral("sender_1"), QString(32000, 'x')});
            _unit = [message](int) -> const QByteArray & { return message; };
        } else if (name == QLatin1String("tall")) {
            QString text = QStringLiteral("a\n").repeated(16000);
            text.chop(1);
            const QByteArray message =
                frameOf(cmdPublicMessage, {QStringLiteral("sender_1"), text});
            _unit = [message](int) -> const QByteArray & { return message; };
        } else {
            // The list first, as user lists of up to 2,000 names, then the leaves of names that
            // are not in it, or (listed-leaves) of names spread over it.
            const int listed = sized(205461, 2000);
            const bool absent = name == QLatin1String("leaves");
            _unit = [absent, listed](int i) {
                return frameOf(cmdUserLeft,
                               {absent ? QStringLiteral("absent_%1").arg(i)
                                       : QStringLiteral("user_%1").arg(i * 97 % listed, 6, 10,
                                                                       QLatin1Char('0'))});
            };
            for (int from = 0; from < listed; from += 2000) {
                QStringList names;
                for (int i = from; i < std::min(listed, from + 2000); ++i)
                    names.append(QStringLiteral("user_%1").arg(i, 6, 10, QLatin1Char('0')));
                _list.append(frameOf(cmdUserList, {names.join(QLatin1Char(','))}));
            }
            _listed = listed;
        }
    }

    int listed() const { return _listed; }

    // The login's acceptance and the list.
    QByteArray before() const { return frameOf(cmdLoginAccepted, {}) + _list; }

    // The flood, a batch of at least batchBytes (or what is left) at a time; then nothing.
    std::optional<QByteArray> next(qsizetype batchBytes)
    {
        if (_sent > _count)
            return std::nullopt;
        QByteArray bytes;
        for (; _sent < _count && bytes.size() < batchBytes; ++_sent)
            bytes += _unit(_sent);
        if (_sent == _count) {
            bytes += frameOf(cmdPublicServerMessage, {QStringLiteral("end")});
            ++_sent;
        }
        return bytes;
    }

private:
    int _count;
    int _sent = 0;
    int _listed = 0;
    std::function<QByteArray(int)> _unit;
    QByteArray _list;
};

void connectWindow(Dialog &window, quint16 port)
{
    window.findChild<QLineEdit *>(QStringLiteral("leHost"))->setText(QStringLiteral("127.0.0.1"));
    window.findChild<QSpinBox *>(QStringLiteral("sbPort"))->setValue(port);
    window.findChild<QLineEdit *>(QStringLiteral("leName"))->setText(QStringLiteral("watcher1"));
    window.findChild<QPushButton *>(QStringLiteral("pbConnect"))->click();
}

} // namespace

class bench_ClientFlood : public QObject
{
    Q_OBJECT

private slots:
    void floodGap_data();
    void floodGap();
    void takeIn_data();
    void takeIn();

private:
    QTemporaryDir _logs;
};

void bench_ClientFlood::floodGap_data()
{
    QTest::addColumn<QString>("flood");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("perSecond"); // 0: as fast as the window takes them

    QTest::newRow("200,000 short public messages") << "short" << sized(200000, 2000) << 0;
    QTest::newRow("3,000 messages of 32,000 characters") << "long" << sized(3000, 30) << 0;
    QTest::newRow("100 messages of 16,000 lines") << "tall" << sized(100, 2) << 0;
    QTest::newRow("2,000 leaves of names not in a list of 205,461")
        << "leaves" << sized(2000, 20) << 0;
    QTest::newRow("2,000 leaves of names in the list") << "listed-leaves" << sized(2000, 20) << 0;
    QTest::newRow("20 leaves of names in the list, 10 a second")
        << "listed-leaves" << sized(20, 2) << 10;
}

// The longest gap of the flood; the list, where the row has one, is in place before it is
// measured, and its own gap is said apart.
void bench_ClientFlood::floodGap()
{
    QFETCH(QString, flood);
    QFETCH(int, count);
    QFETCH(int, perSecond);
    const DebugLinesToFile lines(_logs.filePath(QStringLiteral("client.log")));
    ClientFlood frames(flood, count);
    Dialog window;
    window.show();
    auto *log = window.findChild<QListWidget *>(QStringLiteral("lwLog"));
    auto *users = window.findChild<QListWidget *>(QStringLiteral("lwUsers"));
    std::atomic<bool> listDone{frames.listed() == 0};
    bool before = true;
    qint64 dueNs = 0;
    ThreadPeer server(0);
    QVERIFY(server.connected());
    server.start(
        [&]() -> std::optional<QByteArray> {
            if (std::exchange(before, false))
                return frames.before();
            if (!listDone)
                return QByteArray();
            if (perSecond <= 0)
                return frames.next(qsizetype(256) * 1024);
            if (nowNs() < dueNs)
                return QByteArray();
            dueNs = nowNs() + 1000000000 / perSecond;
            return frames.next(1);
        },
        ThreadPeer::Reading::Drop);
    connectWindow(window, server.port());

    auto gap = std::make_unique<LoopGap>();
    QElapsedTimer clock;
    clock.start();
    if (!listDone) {
        QVERIFY(runUntil([&] { return users->count() == frames.listed(); }, 600000));
        qInfo("the list of %d: %.1f s, longest gap %.0f ms", frames.listed(),
              double(clock.elapsed()) / 1000, gap->longestMs());
        gap = std::make_unique<LoopGap>();
        clock.restart();
        listDone = true;
    }
    const auto ended = [log] {
        return log->count() > 0 &&
               log->item(0)->text().endsWith(QLatin1String("[PublicServerMessage]: end"));
    };
    QVERIFY(runUntil(ended, 3600000));
    qInfo("%s: all shown after %.1f s, longest gap %.0f ms, %lld passes", qPrintable(flood),
          double(clock.elapsed()) / 1000, gap->longestMs(), static_cast<long long>(gap->passes()));
    QTest::setBenchmarkResult(gap->longestMs(), QTest::WalltimeMilliseconds);
}

void bench_ClientFlood::takeIn_data()
{
    QTest::addColumn<int>("lines"); // in the log before
    for (const int lines : {sized(10000, 1000), sized(100000, 2000), sized(1000000, 3000)})
        QTest::newRow(qPrintable(QStringLiteral("%L1 lines").arg(lines))) << lines;
}

// How long 100,000 messages take to reach a log of so many lines, in ms.
void bench_ClientFlood::takeIn()
{
    QFETCH(int, lines);
    const int measured = sized(100000, 1000);
    const DebugLinesToFile debugLines(_logs.filePath(QStringLiteral("client.log")));
    MyServer server(nullptr, nullptr);
    QVERIFY(server.startServer(QHostAddress::LocalHost, 0));
    Dialog window;
    window.show();
    auto *log = window.findChild<QListWidget *>(QStringLiteral("lwLog"));
    connectWindow(window, server.serverPort());
    QVERIFY(runUntil([&] { return server.onlineUserNames().size() == 1; }, 10000));
    const int startLines = log->count();

    // The sender keeps 64 messages in flight: the next as each of his own comes back.
    EventLoopPeer sender(server.serverPort());
    QVERIFY(sender.logIn(QStringLiteral("sender_1")));
    const int total = lines + measured;
    int sent = 0;
    int back = 0;
    const auto sendMore = [&] {
        for (; sent < total && sent - back < 64; ++sent)
            sender.send(cmdPublicMessage,
                        {QStringLiteral("message number %1, with some text").arg(sent)});
    };
    sender.onFrame = [&](quint8 code, const QByteArray &) {
        if (code == cmdPublicMessage) {
            ++back;
            sendMore();
        }
    };
    sendMore();
    const auto logged = [&] { return log->count() - startLines - 1; }; // but sender_1's join
    QVERIFY(runUntil([&] { return logged() >= lines; }, 3600000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runUntil([&] { return logged() >= lines + measured; }, 600000));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    qInfo("%d lines, then %d in %.0f ms: %.0f lines a second", lines, measured, ms,
          measured * 1000 / ms);
    QTest::setBenchmarkResult(ms, QTest::WalltimeMilliseconds);
}

QTEST_MAIN(bench_ClientFlood)
#include "clientflood.moc"
