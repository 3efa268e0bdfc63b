#pragma once

#include "commands.h"
#include "frame.h"
#include "frameparser.h"
#include "heapinuse.h"
#include "opendescriptors.h"
#include "payloadreader.h"
#include "posixpeer.h"
#include "readframes.h"

#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// Runs the event loop as a program's does, pass after pass, until done() holds or timeoutMs have
// passed, looking at it after every pass; returns done(). (QTest::qWait sleeps 10 ms whenever a
// pass found no socket ready, so input that a reader takes a share at a time from pass to pass
// would crawl under it.)
inline bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(0); // at every pass
    if (!done())
        loop.exec();
    return done();
}

// A frame as a user receives it: its code and its first two strings (null where it has fewer).
struct ReceivedFrame
{
    quint8 code;
    QString first;
    QString second;
};

// A loopback user that reads the server's frames with the protocol's own reader.
class FramePeer : public QObject
{
public:
    explicit FramePeer(quint16 port, const QHostAddress &host = QHostAddress::LocalHost)
    {
        // All that has arrived at once: this user is as fast a reader as there is.
        connect(&sok, &QTcpSocket::readyRead, this, [this] {
            readAllFrames(sok, _parser, [this](quint8 code, const QByteArray &payload) {
                PayloadReader in(payload);
                ReceivedFrame frame{code, in.readString(), QString()};
                frame.second = in.readString();
                if (onFrame)
                    onFrame(frame);
                else
                    frames.append(frame);
            });
        });
        sok.connectToHost(host, port);
    }

    // A user logged in under name, its user list received and cleared; peers owns it.
    static FramePeer *loggedIn(quint16 port, const QString &name, QList<FramePeer *> &peers)
    {
        auto *peer = new FramePeer(port);
        peers.append(peer);
        peer->send(cmdLogin, {name});
        if (!QTest::qWaitFor([peer] { return peer->count(cmdUserList) > 0; }, 10000))
            qWarning() << "no user list for" << name;
        peer->frames.clear();
        return peer;
    }

    void send(quint8 code, const QStringList &strings)
    {
        sok.write(Frame::build(code, strings).value());
    }

    int count(quint8 code) const
    {
        return int(std::count_if(frames.begin(), frames.end(),
                                 [code](const ReceivedFrame &f) { return f.code == code; }));
    }

    QTcpSocket sok;
    QList<ReceivedFrame> frames;
    std::function<void(const ReceivedFrame &)> onFrame; // when set, frames are handed here instead

private:
    FrameParser _parser;
};

// Lowers the soft limit on descriptors to exactly what is open, filling the gaps below it, so
// that the next descriptor this process asks for is refused; undone on destruction.
class DescriptorSqueeze
{
public:
    DescriptorSqueeze() : _source(::open("/dev/null", O_RDONLY)) // standard input may be closed
    {
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        int highest = 0;
        for (const QString &entry :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot))
            highest = std::max(highest, entry.toInt());
        rlimit squeezed = _saved;
        squeezed.rlim_cur = rlim_t(highest) + 1;
        ::setrlimit(RLIMIT_NOFILE, &squeezed);
        for (int fd; (fd = ::dup(_source)) >= 0;)
            _fillers.append(fd);
    }
    ~DescriptorSqueeze()
    {
        for (int fd : _fillers)
            ::close(fd);
        ::close(_source);
        ::setrlimit(RLIMIT_NOFILE, &_saved);
    }
    DescriptorSqueeze(const DescriptorSqueeze &) = delete;
    DescriptorSqueeze &operator=(const DescriptorSqueeze &) = delete;

    // Lets one more descriptor be opened: every one below the limit is taken, so the next one
    // opened takes the number the limit had.
    bool release()
    {
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        ++now.rlim_cur;
        return ::setrlimit(RLIMIT_NOFILE, &now) == 0;
    }

private:
    int _source;
    rlimit _saved{};
    QList<int> _fillers;
};
