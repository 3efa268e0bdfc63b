// Client window flood benchmark: the real chat-client window, connected to the server core on
// loopback, receives public messages as fast as it takes them in; prints the lines per second
// that reach its log as the log grows. With --case, a peer written from the protocol floods the
// window from a thread of its own instead, and the benchmark prints the longest time the
// window's event loop went without a pass.

#include "commands.h"
#include "dialog.h"
#include "frame.h"
#include "frameparser.h"
#include "loopgap.h"
#include "myserver.h"
#include "payloadreader.h"
#include "rawpeer.h"
#include "readframes.h"
#include "valueoption.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpSocket>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

QByteArray frameOf(quint8 code, const QStringList &strings)
{
    return Frame::build(code, strings).value();
}

// What the peer sends in one of the cases, a frame or a few at a time, after the login is
// accepted; then a last server message that marks the end.
class FloodCase
{
public:
    FloodCase(const QString &name, int count) : _name(name), _count(count)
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
        } else if (name == QLatin1String("leaves") || name == QLatin1String("listed-leaves")) {
            // The list first, as user lists of up to 2,000 names, then the leaves of names that
            // are not in it, or (listed-leaves) of names spread over it.
            const int listed = 205461;
            const bool absent = name == QLatin1String("leaves");
            _unit = [absent](int i) {
                return frameOf(cmdUserLeft,
                               {absent ? QStringLiteral("absent_%1").arg(i)
                                       : QStringLiteral("user_%1").arg(i * 97 % listed, 6, 10,
                                                                       QLatin1Char('0'))});
            };
            for (int from = 0; from < listed; from += 2000) {
                QStringList names;
                for (int i = from; i < std::min(listed, from + 2000); ++i)
                    names.append(QStringLiteral("user_%1").arg(i, 6, 10, QLatin1Char('0')));
                _before.append(frameOf(cmdUserList, {names.join(QLatin1Char(','))}));
            }
            _listed = listed;
        } else {
            _count = -1;
        }
    }

    bool isValid() const { return _count >= 0; }
    int listed() const { return _listed; }
    const QString &name() const { return _name; }

    // The bytes of the list that must stand before the flood.
    QByteArray before() const
    {
        QByteArray bytes = frameOf(cmdLoginAccepted, {});
        for (const QByteArray &list : _before)
            bytes += list;
        return bytes;
    }

    // The flood, a batch of at least batchBytes (or what is left) at a time.
    QByteArray next(qsizetype batchBytes)
    {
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
    QString _name;
    int _count;
    int _sent = 0;
    int _listed = 0;
    std::function<QByteArray(int)> _unit;
    QList<QByteArray> _before;
};

// Floods the window as the case says and reports the longest pass of its event loop.
int runCase(FloodCase &flood, int count, double rate)
{
    Dialog window;
    window.show();
    auto *log = window.findChild<QListWidget *>(QStringLiteral("lwLog"));
    auto *users = window.findChild<QListWidget *>(QStringLiteral("lwUsers"));
    bool before = true;
    std::atomic<bool> listDone{flood.listed() == 0};
    auto paced = std::chrono::steady_clock::now();
    RawPeer peer(0, [&]() -> QByteArray {
        if (before) {
            before = false;
            return flood.before();
        }
        while (!listDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (rate <= 0)
            return flood.next(qsizetype(256) * 1024);
        std::this_thread::sleep_until(paced);
        paced += std::chrono::microseconds(qint64(1e6 / rate));
        return flood.next(1);
    });
    window.findChild<QLineEdit *>(QStringLiteral("leHost"))->setText(QStringLiteral("127.0.0.1"));
    window.findChild<QSpinBox *>(QStringLiteral("sbPort"))->setValue(peer.port());
    window.findChild<QLineEdit *>(QStringLiteral("leName"))->setText(QStringLiteral("watcher1"));
    window.findChild<QPushButton *>(QStringLiteral("pbConnect"))->click();

    // The list, if any, is in place before the flood is timed; its own cost is timed apart.
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<LoopGap> gap = std::make_unique<LoopGap>();
    peer.start(3600);
    const auto ended = [log] {
        return log->count() > 0 &&
               log->item(0)->text().endsWith(QLatin1String("[PublicServerMessage]: end"));
    };
    double listSeconds = 0;
    double listGap = 0;
    while (!ended() && clock.elapsed() < qint64(3600) * 1000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!listDone && users->count() == flood.listed()) {
            listDone = true;
            listSeconds = double(clock.nsecsElapsed()) / 1e9;
            listGap = gap->longestMs();
            gap = std::make_unique<LoopGap>();
            clock.restart();
        }
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (flood.listed() > 0)
        std::printf("%s\tlist of %d\t%.1f s\tlongest gap %.0f ms\n", qPrintable(flood.name()),
                    flood.listed(), listSeconds, listGap);
    std::printf("%s\t%d\t%.1f s\tlongest gap %.0f ms\t%lld passes\t%s\n", qPrintable(flood.name()),
                count, seconds, gap->longestMs(), static_cast<long long>(gap->passes()),
                ended() ? "all shown" : "NOT ENDED");
    return ended() ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption floodCase(
        QStringLiteral("case"),
        QStringLiteral("short, long (32,000 characters), tall (16,000 lines), leaves (names "
                       "missing from a list of 205,461) or listed-leaves (names in it): floods "
                       "the window from a peer of its own and reports the longest pass of its "
                       "event loop"),
        QStringLiteral("name"));
    parser.addOption(floodCase);
    const auto countOption =
        addValueOption(parser, "count", "messages or leaves of the case", "1000");
    const auto rateOption =
        addValueOption(parser, "per-second", "frames a second; 0: as fast as it goes", "0");
    const auto lines = addValueOption(parser, "lines", "messages to send", "100000");
    const auto ahead =
        addValueOption(parser, "ahead", "messages sent and not yet in the window's log", "64");
    parser.process(app);
    const int total = parser.value(lines).toInt();
    const int maxAhead = parser.value(ahead).toInt();
    if (parser.isSet(floodCase)) {
        const int count = parser.value(countOption).toInt();
        FloodCase flood(parser.value(floodCase), count);
        return flood.isValid() ? runCase(flood, count, parser.value(rateOption).toDouble()) : 2;
    }

    MyServer server(nullptr, nullptr);
    if (!server.startServer(QHostAddress::LocalHost, 0))
        return 1;

    Dialog window;
    window.show();
    auto *log = window.findChild<QListWidget *>(QStringLiteral("lwLog"));
    window.findChild<QLineEdit *>(QStringLiteral("leHost"))->setText(QStringLiteral("127.0.0.1"));
    window.findChild<QSpinBox *>(QStringLiteral("sbPort"))->setValue(server.serverPort());
    window.findChild<QLineEdit *>(QStringLiteral("leName"))->setText(QStringLiteral("watcher1"));
    window.findChild<QPushButton *>(QStringLiteral("pbConnect"))->click();

    // The sender keeps a few messages ahead of what the window has logged.
    QTcpSocket sender;
    int sent = 0;
    int startLines = -1;
    const auto sendMore = [&] {
        if (startLines < 0)
            return;
        const int logged = log->count() - startLines;
        for (; sent < total && sent - logged < maxAhead; ++sent)
            sender.write(
                Frame::build(cmdPublicMessage,
                             {QStringLiteral("message number %1, with some text").arg(sent)})
                    .value());
    };
    FrameParser frames;
    const auto onFrame = [&](quint8 code, const QByteArray &payload) {
        // Once the window is online; the lines it has logged so far are not counted.
        const QString names = PayloadReader(payload).readString();
        const bool online = (code == cmdUserList || code == cmdUserJoined) &&
                            names.split(QLatin1Char(',')).contains(QStringLiteral("watcher1"));
        if (online && startLines < 0) {
            startLines = log->count();
            sendMore();
        }
    };
    QObject::connect(&sender, &QTcpSocket::readyRead,
                     [&] { readAllFrames(sender, frames, onFrame); });
    QObject::connect(log->model(), &QAbstractItemModel::rowsInserted, [&] { sendMore(); });
    sender.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QObject::connect(&sender, &QTcpSocket::connected, [&] {
        sender.write(Frame::build(cmdLogin, {QStringLiteral("sender_1")}).value());
    });

    std::printf("lines\tlines/s\n");
    QElapsedTimer block;
    int reported = 0;
    const int blockSize = 10000;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(3600) * 1000) { // an hour at most
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (startLines < 0)
            continue;
        const int logged = log->count() - startLines;
        if (!block.isValid())
            block.start();
        if (logged >= reported + blockSize) {
            reported += blockSize;
            const bool report = reported == blockSize || reported % 100000 == 0;
            if (report)
                std::printf("%d\t%.0f\n", reported, blockSize * 1e9 / double(block.nsecsElapsed()));
            std::fflush(stdout);
            block.restart();
        }
        if (logged >= total)
            break;
    }
    std::printf("top row: %s\n", qPrintable(log->item(0)->text()));
    return 0;
}
