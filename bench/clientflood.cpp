// Client window flood benchmark: the real chat-client window, connected to the server core on
// loopback, receives public messages as fast as it takes them in; prints the lines per second
// that reach its log as the log grows.

#include "commands.h"
#include "dialog.h"
#include "frame.h"
#include "framereader.h"
#include "myserver.h"
#include "payloadreader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpSocket>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption lines(QStringLiteral("lines"), QStringLiteral("messages to send"),
                                   QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption ahead(QStringLiteral("ahead"),
                                   QStringLiteral("messages sent and not yet in the window's log"),
                                   QStringLiteral("n"), QStringLiteral("64"));
    parser.addOptions({lines, ahead});
    parser.process(app);
    const int total = parser.value(lines).toInt();
    const int maxAhead = parser.value(ahead).toInt();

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
    FrameReader reader(&sender, [&](quint8 code, const QByteArray &payload) {
        // Once the window is online; the lines it has logged so far are not counted.
        const QString names = PayloadReader(payload).readString();
        const bool online = (code == cmdUserList || code == cmdUserJoined) &&
                            names.split(QLatin1Char(',')).contains(QStringLiteral("watcher1"));
        if (online && startLines < 0) {
            startLines = log->count();
            sendMore();
        }
    });
    QObject::connect(&sender, &QTcpSocket::readyRead, [&] {
        while (reader.readFrames()) {
        }
    });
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
