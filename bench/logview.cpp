// Log window benchmark: inserts lines at row 0 of a QListWidget, as both chat windows do, with
// the event loop running between lines, and prints the rate as the log grows. Then a trickle of
// lines: the CPU time it takes, and whether the layout still reaches the log's end.

#include "longlist.h"
#include "cputime.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QElapsedTimer>
#include <QListWidget>
#include <QScrollBar>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption lines(QStringLiteral("lines"), QStringLiteral("lines to insert"),
                                   QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption multiline(QStringLiteral("multiline-every"),
                                       QStringLiteral("every n-th line holds three lines"),
                                       QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption layoutOption(
        QStringLiteral("layout"),
        QStringLiteral("default, batched (in batches only) or log "
                       "(as the windows set up their logs)"),
        QStringLiteral("mode"), QStringLiteral("log"));
    const QCommandLineOption stopAfter(QStringLiteral("max-seconds"),
                                       QStringLiteral("stop after this long"), QStringLiteral("s"),
                                       QStringLiteral("600"));
    parser.addOptions({lines, multiline, layoutOption, stopAfter});
    parser.process(app);
    const int total = parser.value(lines).toInt();
    const int every = parser.value(multiline).toInt();
    const qint64 maxMs = parser.value(stopAfter).toLongLong() * 1000;

    // The log as the windows have it: a list in a dialog of their size.
    QDialog window;
    window.resize(549, 320);
    auto *layout = new QVBoxLayout(&window);
    auto *log = new QListWidget(&window);
    log->setSelectionRectVisible(false);
    layout->addWidget(log);
    const QString mode = parser.value(layoutOption);
    if (mode == QLatin1String("batched"))
        log->setLayoutMode(QListView::Batched);
    else if (mode == QLatin1String("log"))
        setUpLongList(log);
    window.show();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    QElapsedTimer block;
    block.start();
    const int blockSize = 1000;
    double firstRate = 0;
    std::printf("lines\tlines/s\tof first\n");
    for (int i = 1; i <= total; ++i) {
        QString text = QTime::currentTime().toString(Qt::TextDate) +
                       QStringLiteral(" message from user_0001: line %1").arg(i);
        if (every > 0 && i % every == 0)
            text += QStringLiteral("\nsecond line\nthird line");
        log->insertItem(0, text);
        log->item(0)->setData(Qt::ForegroundRole, QColor(Qt::blue));
        QCoreApplication::processEvents();
        if (i % blockSize == 0) {
            const double rate = blockSize * 1e9 / double(block.nsecsElapsed());
            if (firstRate == 0)
                firstRate = rate;
            // Each power of ten, and every 100,000 lines past that.
            const bool report = i == blockSize || (i % 100000 == 0) ||
                                (i < 100000 && (i == 10000 || i == 3000 || i == 30000));
            if (report) {
                std::printf("%d\t%.0f\t%.0f%%\n", i, rate, 100 * rate / firstRate);
                std::fflush(stdout);
            }
            block.restart();
            if (clock.elapsed() > maxMs) {
                std::printf("stopped after %lld s at %d lines\n", clock.elapsed() / 1000, i);
                break;
            }
        }
    }
    // What the view shows on top: the newest line, with all of its lines.
    std::printf("top row: %s, %d pixels high\n",
                qPrintable(log->item(0)->text().replace('\n', " | ")),
                log->visualItemRect(log->item(0)).height());

    // A line every half second, for five seconds.
    const double cpu = processCpuSeconds();
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout,
                     [log] { log->insertItem(0, QStringLiteral("a line now and then")); });
    trickle.start(500);
    QTimer::singleShot(5000, &app, &QApplication::quit);
    QApplication::exec();
    std::printf("trickle: %.0f%% CPU; the scroll bar reaches row %d of %d\n",
                100 * (processCpuSeconds() - cpu) / 5, log->verticalScrollBar()->maximum(),
                log->count());
    return 0;
}
