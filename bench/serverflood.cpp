// Server window flood benchmark: the real chat-server window (its Dialog, with its server,
// listening on 127.0.0.1:1234) while one peer, written from the protocol and running in a thread
// of its own, floods it for some seconds; prints the longest time the window's event loop went
// without a pass. Run it in a network namespace of its own (unshare -n), with the server's debug
// output going to a file.

#include "commands.h"
#include "dialog.h"
#include "frame.h"
#include "loopgap.h"
#include "rawpeer.h"
#include "valueoption.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QListWidget>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

QByteArray frameOf(quint8 code, const QStringList &strings)
{
    return Frame::build(code, strings).value();
}

// A batch of the flood: the same frame over and over.
QByteArray repeated(const QByteArray &frame)
{
    return frame.repeated(std::max<qsizetype>(1, qsizetype(256) * 1024 / frame.size()));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption floodCase(
        QStringLiteral("case"),
        QStringLiteral("zero (size-0 blocks), refused (logins of an invalid name from a "
                       "connection not logged in) or long (public messages of 32,000 characters)"),
        QStringLiteral("name"), QStringLiteral("zero"));
    parser.addOption(floodCase);
    const auto secondsOption =
        addValueOption(parser, "seconds", "how long the peer floods", "15", "s");
    const auto rateOption =
        addValueOption(parser, "per-second", "frames a second; 0: as fast as it goes", "0");
    parser.process(app);
    const QString name = parser.value(floodCase);
    const double seconds = parser.value(secondsOption).toDouble();
    const double rate = parser.value(rateOption).toDouble();

    QByteArray first;
    QByteArray unit;
    if (name == QLatin1String("zero")) {
        unit = QByteArray(2, '\0');
    } else if (name == QLatin1String("refused")) {
        unit = frameOf(cmdLogin, {QStringLiteral("no")});
    } else if (name == QLatin1String("long")) {
        first = frameOf(cmdLogin, {QStringLiteral("flooder1")});
        unit = frameOf(cmdPublicMessage, {QString(32000, QLatin1Char('x'))});
    } else {
        return 2;
    }
    QByteArray batch = rate > 0 ? unit : repeated(unit);
    auto next = std::chrono::steady_clock::now();

    Dialog window;
    window.show();
    QCoreApplication::processEvents();
    auto *log = window.findChild<QListWidget *>(QStringLiteral("lwLog"));

    bool sentFirst = first.isEmpty();
    RawPeer peer(1234, [&] {
        if (!sentFirst) {
            sentFirst = true;
            return first;
        }
        if (rate > 0) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(qint64(1e6 / rate));
        }
        return batch;
    });
    LoopGap gap;
    QElapsedTimer clock;
    clock.start();
    peer.start(seconds);
    while (!peer.done() && clock.elapsed() < qint64((seconds + 60) * 1000))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    std::printf("%s %s\t%.0f s\tlongest gap %.0f ms\t%lld passes\t%.1f MB written\t%d log lines\n",
                qPrintable(name),
                rate > 0 ? qPrintable(QStringLiteral("%1/s").arg(rate)) : "flat out",
                double(clock.elapsed()) / 1000, gap.longestMs(),
                static_cast<long long>(gap.passes()), double(peer.written()) / 1e6, log->count());
    return 0;
}
