#pragma once

#include "loginstorm.h"

#include <atomic>
#include <vector>

// The first senders of a storm's users chat: each sends his messages with window of them in
// flight, the next one as each of his own comes back, every privateEvery-th one private to
// another user. Each message carries its send time, so each delivery gives a latency.
class ChatLoad
{
public:
    struct Size
    {
        int senders = 1;
        int messages = 100;   // of each sender
        int privateEvery = 2; // 0: none private
        int window = 16;
        int textSize = 32; // characters of each message, at least its number and time
    };

    ChatLoad(LoginStorm &storm, const Size &size);
    ~ChatLoad();
    ChatLoad(const ChatLoad &) = delete;
    ChatLoad &operator=(const ChatLoad &) = delete;

    // Frames the users should receive: a public message once for each user, a private one for
    // its receiver and as the sender's copy.
    qint64 expected() const;

    void start();
    // Waits until every frame expected has arrived, or a connection is lost, for at most
    // timeoutMs; then for a moment longer, for frames that should not come: whether exactly the
    // expected ones came. Notes when the last one came, from start().
    bool wait(int timeoutMs);
    double seconds() const { return _seconds; }

    qint64 sent() const { return _sent; }
    qint64 delivered() const;
    std::vector<quint32> latenciesUs();

private:
    struct Sender
    {
        int sent = 0;
        int inFlight = 0;
    };

    void onFrame(int user, quint8 code, const QByteArray &payload);
    void sendMore(int user, EventLoopPeer &peer);

    LoginStorm &_storm;
    Size _size;
    std::vector<Sender> _senders; // each used in his user's thread only
    // What each of the storm's threads counts, a cache line each: the threads never write to
    // a line that another one writes to, which would cost every frame a transfer of the line.
    struct alignas(64) Tally
    {
        std::vector<quint32> latenciesUs;
        std::atomic<qint64> delivered{0};
    };
    std::vector<Tally> _tallies;
    std::vector<EventLoopPeer *> _peers; // of the senders
    std::atomic<qint64> _sent{0};
    qint64 _startNs = 0;
    double _seconds = 0;
};
