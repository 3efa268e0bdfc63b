#pragma once

#include "eventlooppeer.h"
#include "peerthread.h"
#include "roster.h"

#include <QHostAddress>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Many users logging in at once, from a few threads, a bounded number of logins under way at a
// time: a user is done when he has his user list and has been told of every other one. The users
// are EventLoopPeers, which stay online for what comes after (a ChatLoad).
class LoginStorm
{
public:
    struct Size
    {
        int users = 100;
        int threads = 0;    // threads of their own for the users; 0: the caller's
        int inFlight = 256; // logins under way at once, all threads together
        QString prefix = QStringLiteral("load_");
        int digits = 6;    // of the number after the prefix
        QHostAddress from; // the users' own address; null: any
    };
    // Makes a user that connects to port on host, from the address from.
    using PeerMaker = std::function<std::unique_ptr<EventLoopPeer>(
        quint16 port, const QHostAddress &host, const QHostAddress &from)>;
    // A frame of user that the storm has taken note of, in the user's thread.
    using Handler = std::function<void(int user, quint8 code, const QByteArray &payload)>;

    LoginStorm(const QHostAddress &host, quint16 port, const Size &size);
    ~LoginStorm();
    LoginStorm(const LoginStorm &) = delete;
    LoginStorm &operator=(const LoginStorm &) = delete;

    const Size &size() const { return _size; }
    // The users are made so from now on, not as EventLoopPeers (WebLoopPeer::make).
    void setPeerMaker(const PeerMaker &maker) { _makePeer = maker; }
    QString name(int user) const;

    // Connects and logs in the users, so many at a time.
    void start();
    // Waits until every user is logged in, then until every one knows all, or a connection is lost
    // or a login refused, for at most timeoutMs each: whether all know all. Notes when each
    // stage ended, from start().
    bool wait(int timeoutMs);
    double loggedInSeconds() const { return _loggedInSeconds; }
    double settledSeconds() const { return _settledSeconds; }

    int loggedIn() const { return _loggedIn; }
    int knowEveryone() const { return _knowEveryone; }
    int refused() const { return _refused; }
    // Connections that ended or failed while online.
    int lost() const { return _lost; }
    // Leaves that users were told of.
    int leaves() const { return _leaves; }
    bool broken() const { return _lost > 0 || _refused > 0; }
    // From connecting to the user list, of each user.
    std::vector<quint32> loginLatenciesUs();

    // Hands every further frame of every user to handler too; set from the caller's thread while
    // no frames come.
    void setHandler(const Handler &handler);
    // Runs function(user, peer) for each user, in his thread, while the caller waits.
    void forEachUser(const std::function<void(int user, EventLoopPeer &peer)> &function);
    // The users' threads: a user lives in thread user % threads(), all of them in the caller's
    // (thread 0) where they have no threads of their own.
    int threads() const { return int(_shares.size()); }
    // Runs function(thread) in each of the users' threads, while the caller waits.
    void inEachThread(const std::function<void(int thread)> &function);
    // The CPU time of each of the users' threads so far (the caller's, without threads).
    std::vector<double> threadCpuSeconds();
    // Ends every connection; leaves that the users are told of after this do not count.
    void closeAll();

private:
    // A user and a thread's share each take cache lines of their own: the threads never write
    // to a line that another one writes to.
    struct alignas(64) User
    {
        std::unique_ptr<EventLoopPeer> peer;
        Roster roster;
        qint64 connectNs = 0;
        bool loggedIn = false;
        bool knowsAll = false;
    };
    struct alignas(64) Share // of one thread
    {
        std::unique_ptr<PeerThread> thread; // none: the caller's
        int next;                           // the next of its users to connect
        std::vector<quint32> latenciesUs;
        Handler handler;
    };

    // Runs function in the share's thread while the caller waits.
    void inThread(Share &share, const std::function<void()> &function);
    void connectNext(Share &share);
    void onFrame(Share &share, int user, quint8 code, const QByteArray &payload);

    QHostAddress _host;
    quint16 _port;
    Size _size;
    PeerMaker _makePeer; // null: EventLoopPeers
    std::vector<User> _users;
    std::vector<Share> _shares;
    std::atomic<int> _loggedIn{0};
    std::atomic<int> _knowEveryone{0};
    std::atomic<int> _refused{0};
    std::atomic<int> _lost{0};
    std::atomic<int> _leaves{0};
    std::atomic<bool> _closing{false};
    qint64 _startNs = 0;
    double _loggedInSeconds = 0;
    double _settledSeconds = 0;
};
