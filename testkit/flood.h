#pragma once

#include "roster.h"
#include "threadpeer.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

enum class FloodKind
{
    EmptyBlocks,     // blocks of size 0, as fast as the socket takes them
    UnassignedCodes, // a code that nothing handles
    RefusedLogins,   // logins under a name the server refuses, never logged in, never reading
    BigMessages,     // public messages of the largest size, from a logged-in user
};

// A connection that floods the server with frames of one kind from a thread of its own: a given
// number of them in one write, or for a given time, flat out or so many a second. It reads and
// drops what the server sends, but for the refusals, which it leaves unread.
class Flooder
{
public:
    static constexpr auto name = "flooder1"; // the user of big messages

    Flooder(quint16 port, FloodKind kind);

    // The kind's name, as a row of a table names it.
    static QString kindName(FloodKind kind);
    bool logsIn() const { return _kind == FloodKind::BigMessages; }

    // For a kind that logs in: sends its login.
    void logIn();
    // Sends frames of the kind, this many in one write.
    void flood(qint64 frames);
    // Sends frames of the kind for seconds, perSecond a second; 0: as fast as they go.
    void floodFor(double seconds, double perSecond = 0);

    ThreadPeer &peer() { return _peer; }

private:
    // The frame that the kind repeats.
    static QByteArray frame(FloodKind kind);
    ThreadPeer::Reading reading() const;

    FloodKind _kind;
    ThreadPeer _peer;
};

// A flood beside an honest pair: user A sends user B public messages, each carrying its number and
// its send time, while a flooder floods; B notes each as it arrives. A and B are ThreadPeers, so
// that they add no trace lines of the protocol's reader to the server's.
class FloodBesideAPair
{
public:
    static constexpr auto nameA = "honest_a";
    static constexpr auto nameB = "honest_b";

    FloodBesideAPair(quint16 port, FloodKind kind);
    ~FloodBesideAPair();
    FloodBesideAPair(const FloodBesideAPair &) = delete;
    FloodBesideAPair &operator=(const FloodBesideAPair &) = delete;

    // A, B and a flooder of a kind that logs in are online, A and B each told of the others,
    // within timeoutMs.
    bool logIn(int timeoutMs);
    // A sends his next message.
    void ask();

    int sent() const { return _sent; }
    int received() const;
    // The numbers of A's messages in the order in which B received them.
    QList<int> arrivals() const;
    // From send to arrival, of each message that arrived.
    std::vector<quint32> latenciesUs() const;
    // A's or B's connection has ended.
    bool pairLost() const { return _a.ended() || _b.ended(); }

    // Called in B's thread as each of A's messages arrives, with its number; set before logIn().
    std::function<void(int message)> onArrival;
    Flooder flooder;

private:
    void onFrameOfB(const QByteArray &frame);

    ThreadPeer _a;
    ThreadPeer _b;
    Roster _rosterA;
    Roster _rosterB;
    std::atomic<int> _sent{0};
    mutable QMutex _mutex;
    QList<int> _arrivals;            // under _mutex
    std::vector<quint32> _latencies; // under _mutex
};
