#pragma once

#include "roster.h"
#include "threadpeer.h"

#include <QMutex>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

// One user's public messages in one write, relayed to himself and to every reader, each of whom
// checks that his n-th message is the sender's n-th. With a staller, a user who logs in on a small
// receive buffer and never reads, it is the stall: the burst is sent again each time the sender
// has his own copies of the last, until the others are told that the staller has gone, then once
// more. Every user but the staller is a ThreadPeer that reads as fast as it can.
class Burst
{
public:
    struct Size
    {
        int readers = 2;
        qint64 messages = 150000; // of a round
        int textSize = 1;         // characters of each message
        int stallerBuffer = 0;    // the staller's receive buffer in bytes; 0: no staller
        int rounds = 1;           // at most
    };
    static constexpr auto senderName = "sender_1";
    static constexpr auto stallerName = "staller_1";

    Burst(quint16 port, const Size &size);
    ~Burst();
    Burst(const Burst &) = delete;
    Burst &operator=(const Burst &) = delete;

    // The text of message seq: seq in base 62, least significant digit first, cut to size
    // characters. One character cycles through 62 values, so a reader that counts his messages
    // knows which one comes next; three or more carry the whole count of a burst.
    static QString sequenceText(qint64 seq, int size);
    // The messages first to first + count - 1, as the sender writes them at once.
    static QByteArray roundBytes(qint64 first, qint64 count, int textSize);
    // A message as each recipient receives it.
    static QByteArray relayed(qint64 seq, int textSize);

    // The recipients log in, the sender first, until each knows all the others; then the staller
    // does, until all know him. False when that takes longer than timeoutMs or a login is refused.
    bool logIn(int timeoutMs);
    // Sends the rounds and waits until every recipient has all of them or is lost, for at most
    // timeoutMs: whether all have.
    bool run(int timeoutMs);

    // The sender first, then the readers.
    int recipients() const { return int(_recipients.size()); }
    QString name(int recipient) const { return _recipients.at(size_t(recipient))->name; }
    // What recipient has received of the sender's messages, frames and bytes.
    qint64 frames(int recipient) const { return _recipients.at(size_t(recipient))->frames; }
    qint64 bytes(int recipient) const { return _recipients.at(size_t(recipient))->bytes; }
    // The first message that was not the next one; -1: all came in order.
    qint64 firstOutOfOrder(int recipient) const
    {
        return _recipients.at(size_t(recipient))->firstOutOfOrder;
    }
    bool lost(int recipient) const { return _recipients.at(size_t(recipient))->peer.ended(); }
    // The joins ("+name") and leaves ("-name") recipient was told of after all recipients knew
    // one another.
    QStringList events(int recipient) const;
    // When the last message reached any recipient, in nowNs().
    qint64 lastNs() const;
    // The CPU time of each recipient's thread so far.
    std::vector<double> cpuSeconds() const;

    int roundsSent() const { return _roundsSent; }
    // The messages each recipient should have: those of the rounds sent.
    qint64 expected() const { return qint64(_roundsSent) * _size.messages; }
    // Everything the sender had to send has gone out.
    bool sent() const { return _sender->peer.writingDone(); }
    // When the first recipient was told that the staller had left, in nowNs(); 0: not yet.
    qint64 stallerToldNs() const { return _stallerToldNs; }
    // The staller's connection was ended: the others were told, or his stream ends.
    bool stallerDropped() const;
    qint64 startNs() const { return _startNs; }

private:
    struct Recipient
    {
        Recipient(quint16 port, QString userName) : name(std::move(userName)), peer(port) {}

        const QString name;
        ThreadPeer peer;
        Roster roster;
        std::atomic<qint64> frames{0};
        std::atomic<qint64> bytes{0};
        std::atomic<qint64> firstOutOfOrder{-1};
        std::atomic<qint64> lastNs{0};
        mutable QMutex mutex;
        QStringList events; // under mutex
    };

    void onFrame(Recipient &recipient, const QByteArray &frame);
    // The sender's thread asks for its next round.
    std::optional<QByteArray> nextRound();
    bool anyLost() const;
    bool allKnow(int others) const;

    Size _size;
    quint16 _port;
    std::vector<std::unique_ptr<Recipient>> _recipients;
    Recipient *_sender;
    std::unique_ptr<ThreadPeer> _staller;
    std::atomic<bool> _settled{false}; // the recipients know one another
    std::atomic<bool> _go{false};
    std::atomic<int> _roundsSent{0};
    bool _lastRound = false; // sent after the staller was seen to leave; the sender's thread's
    std::atomic<qint64> _stallerToldNs{0};
    qint64 _startNs = 0;
};
