#pragma once

#include "roster.h"
#include "threadpeer.h"

#include <QHash>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

// Many senders' private messages to a few readers at once: each sender writes all but the last
// byte of his messages, and once all have, the last bytes, so that the server completes them in
// about one pass and every reader's queue goes far past the cap at once. Each reader takes what
// comes, at his pace if he has one, and checks that each sender's messages arrive whole and in
// order. All are ThreadPeers.
class FanIn
{
public:
    struct Size
    {
        int senders = 200;
        int messages = 1; // from each sender, to all readers together
        int readers = 3;
        ReadPace pace;        // of every reader; none: as fast as he can
        int textSize = 32000; // characters of each message
    };

    FanIn(quint16 port, const Size &size);
    ~FanIn();
    FanIn(const FanIn &) = delete;
    FanIn &operator=(const FanIn &) = delete;

    // Readers and senders log in, until each reader knows all the others, within timeoutMs.
    bool logIn(int timeoutMs);
    // The senders send; waits until every reader has every message, a reader is lost or a wrong
    // message came, for at most timeoutMs: whether all came.
    bool run(int timeoutMs);

    // Every reader has every sender's messages.
    bool complete() const;
    // Messages that came from nobody of the senders, or out of order.
    int wrong() const { return _wrong; }
    int readersLost() const;
    int sendersLost() const;
    // Every sender has written all of his messages.
    bool sent() const;
    int users() const { return int(_readers.size() + _senders.size()); }

private:
    struct Reader
    {
        explicit Reader(quint16 port) : peer(port, 64 * 1024) {}
        ThreadPeer peer;
        Roster roster;
    };

    // The text of a sender's message-th message.
    QString text(int message) const;
    void onFrame(int reader, const QByteArray &frame);

    Size _size;
    QStringList _readerNames;
    QStringList _senderNames;
    QHash<QString, int> _senderIndex;
    std::vector<std::unique_ptr<Reader>> _readers;
    std::vector<std::unique_ptr<ThreadPeer>> _senders;
    std::vector<std::atomic<int>> _got; // [reader * senders + sender]: messages in order so far
    std::atomic<int> _wrong{0};
    std::atomic<bool> _go{false};
    std::atomic<int> _bodiesSent{0}; // senders who have written all but their last byte
};
