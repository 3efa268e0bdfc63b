// The least a server of this protocol must do, as a yardstick for chat-server: one epoll loop that
// accepts, cuts each connection's input into frames, handles logins (the name rule, the user
// list, joins and leaves) and public and private messages, frames each outgoing message once and
// send()s it to each recipient at once. Nothing else: no fair reading, no backlog rule, no login
// deadline, no window, no trace lines. What a peer does not take at once waits in a buffer of its
// own until epoll says it takes more.
//
//   relay [PORT]   (default 1234), on 127.0.0.1; runs until SIGTERM or SIGINT

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::uint8_t cmdLogin = 1;
constexpr std::uint8_t cmdUserList = 2;
constexpr std::uint8_t cmdUserJoined = 3;
constexpr std::uint8_t cmdUserLeft = 4;
constexpr std::uint8_t cmdPublicMessage = 5;
constexpr std::uint8_t cmdPrivateMessage = 6;
constexpr std::uint8_t cmdErrorNameInvalid = 201;
constexpr std::uint8_t cmdErrorNameUsed = 202;
constexpr std::size_t maxBlock = 65535;

// A string as the wire has it: a 32-bit byte count, then UTF-16 code units, big-endian; null is
// the count ff ff ff ff. Kept as its bytes: names are compared and messages relayed as they came.
struct WireString
{
    bool null = true;
    std::string units; // the UTF-16 bytes
};

void putCount(std::string &out, std::uint32_t count)
{
    const std::uint32_t big = htonl(count);
    out.append(reinterpret_cast<const char *>(&big), 4);
}

void putString(std::string &out, const WireString &s)
{
    putCount(out, s.null ? 0xffffffffU : std::uint32_t(s.units.size()));
    out += s.units;
}

// A frame of code and strings; empty when its block would exceed maxBlock.
std::string frame(std::uint8_t code, std::initializer_list<const WireString *> strings)
{
    std::size_t block = 1;
    for (const WireString *s : strings)
        block += 4 + s->units.size();
    if (block > maxBlock)
        return {};
    std::string out;
    out.reserve(2 + block);
    out += char(block >> 8);
    out += char(block & 0xff);
    out += char(code);
    for (const WireString *s : strings)
        putString(out, *s);
    return out;
}

// Reads the strings of a payload in order; a string that runs past the end, or has an odd count,
// reads as empty, and so does every one after it.
class Payload
{
public:
    Payload(const char *data, std::size_t size) : _data(data), _size(size) {}
    WireString next()
    {
        WireString s;
        if (_bad || _size - _at < 4) {
            _bad = true;
            s.null = false;
            return s;
        }
        std::uint32_t count = 0;
        std::memcpy(&count, _data + _at, 4);
        count = ntohl(count);
        _at += 4;
        if (count == 0xffffffffU)
            return s;
        s.null = false;
        if (count % 2 != 0 || count > _size - _at) {
            _bad = true;
            return s;
        }
        s.units.assign(_data + _at, count);
        _at += count;
        return s;
    }

private:
    const char *_data;
    std::size_t _size;
    std::size_t _at = 0;
    bool _bad = false;
};

bool validName(const WireString &name)
{
    const std::size_t length = name.units.size() / 2;
    if (name.null || length < 5 || length > 20)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char high = name.units[2 * i];
        const char low = name.units[2 * i + 1];
        const bool allowed = (low >= 'a' && low <= 'z') || (low >= 'A' && low <= 'Z') ||
                             (low >= '0' && low <= '9') || low == '_';
        if (high != 0 || !allowed)
            return false;
    }
    return true;
}

struct Connection
{
    int fd;
    std::string in;  // what has arrived of frames not yet handled
    std::string out; // what the system did not take at once
    WireString name; // while logged in
    bool loggedIn = false;
    std::list<Connection *>::iterator place; // in the order of acceptance
};

class Relay
{
public:
    explicit Relay(int listener) : _listener(listener), _epoll(epoll_create1(0))
    {
        watch(listener, nullptr, EPOLLIN);
    }

    void run()
    {
        std::vector<epoll_event> events(1024);
        while (!stopping) {
            const int n = epoll_wait(_epoll, events.data(), int(events.size()), 500);
            for (int i = 0; i < n; ++i) {
                auto *c = static_cast<Connection *>(events[size_t(i)].data.ptr);
                if (!c) {
                    acceptAll();
                    continue;
                }
                if (_gone.count(c) != 0)
                    continue;
                if ((events[size_t(i)].events & EPOLLOUT) != 0)
                    flush(*c);
                if ((events[size_t(i)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0)
                    readAll(*c);
            }
            for (Connection *c : _gone)
                delete c;
            _gone.clear();
        }
    }

    static volatile std::sig_atomic_t stopping;

private:
    void watch(int fd, Connection *c, std::uint32_t events, int op = EPOLL_CTL_ADD)
    {
        epoll_event event{};
        event.events = events;
        event.data.ptr = c;
        epoll_ctl(_epoll, op, fd, &event);
    }

    void acceptAll()
    {
        for (;;) {
            const int fd = accept4(_listener, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0)
                return;
            auto *c = new Connection{fd, {}, {}, {}, false, {}};
            c->place = _connections.insert(_connections.end(), c);
            watch(fd, c, EPOLLIN);
        }
    }

    void readAll(Connection &c)
    {
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t got = recv(c.fd, chunk, sizeof chunk, 0);
            if (got > 0) {
                c.in.append(chunk, std::size_t(got));
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            handleFrames(c); // what came before the end counts
            end(c);
            return;
        }
        handleFrames(c);
    }

    void handleFrames(Connection &c)
    {
        std::size_t at = 0;
        while (c.in.size() - at >= 2) {
            const std::size_t block =
                std::size_t(std::uint8_t(c.in[at])) << 8 | std::uint8_t(c.in[at + 1]);
            if (c.in.size() - at - 2 < block)
                break;
            if (block > 0)
                handle(c, std::uint8_t(c.in[at + 2]), Payload(c.in.data() + at + 3, block - 1));
            at += 2 + block;
            if (_gone.count(&c) != 0)
                return;
        }
        c.in.erase(0, at);
    }

    void handle(Connection &c, std::uint8_t code, Payload payload)
    {
        if (code == cmdLogin) {
            login(c, payload.next());
        } else if (!c.loggedIn) {
            return;
        } else if (code == cmdPublicMessage) {
            const WireString text = payload.next();
            const std::string relayed = frame(cmdPublicMessage, {&c.name, &text});
            for (Connection *to : _connections) {
                if (to->loggedIn)
                    send(*to, relayed);
            }
        } else if (code == cmdPrivateMessage) {
            const WireString receivers = payload.next();
            const WireString text = payload.next();
            std::unordered_set<std::string> named;
            for (std::size_t from = 0;;) {
                std::size_t comma = from;
                while (comma < receivers.units.size() &&
                       !(receivers.units[comma] == 0 && receivers.units[comma + 1] == ','))
                    comma += 2;
                named.insert(receivers.units.substr(from, comma - from));
                if (comma >= receivers.units.size())
                    break;
                from = comma + 2;
            }
            WireString copyTo = receivers;
            copyTo.null = receivers.units.empty();
            const std::string relayed = frame(cmdPrivateMessage, {&c.name, &text});
            const std::string copy = frame(cmdPrivateMessage, {&copyTo, &text});
            for (Connection *to : _connections) {
                if (!to->loggedIn)
                    continue;
                if (named.count(to->name.units) != 0)
                    send(*to, relayed);
                else if (to == &c)
                    send(*to, copy);
            }
        }
    }

    void login(Connection &c, const WireString &name)
    {
        if (!validName(name)) {
            send(c, frame(cmdErrorNameInvalid, {}));
            return;
        }
        if (_names.count(name.units) != 0) {
            send(c, frame(cmdErrorNameUsed, {}));
            return;
        }
        if (c.loggedIn)
            leave(c);
        c.name = name;
        c.loggedIn = true;
        _names.insert(name.units);
        // The others' names, as many whole names to a frame as fit.
        WireString list;
        list.null = false;
        std::string frames;
        for (Connection *other : _connections) {
            if (!other->loggedIn || other == &c)
                continue;
            if (!list.units.empty() &&
                1 + 4 + list.units.size() + 2 + other->name.units.size() > maxBlock) {
                frames += frame(cmdUserList, {&list});
                list.units.clear();
            }
            if (!list.units.empty())
                list.units += std::string("\0,", 2);
            list.units += other->name.units;
        }
        list.null = list.units.empty();
        frames += frame(cmdUserList, {&list});
        send(c, frames);
        const std::string joined = frame(cmdUserJoined, {&c.name});
        for (Connection *to : _connections) {
            if (to->loggedIn && to != &c)
                send(*to, joined);
        }
    }

    void leave(Connection &c)
    {
        _names.erase(c.name.units);
        c.loggedIn = false;
        const std::string left = frame(cmdUserLeft, {&c.name});
        for (Connection *to : _connections) {
            if (to->loggedIn)
                send(*to, left);
        }
    }

    void send(Connection &c, const std::string &bytes)
    {
        if (bytes.empty() || _gone.count(&c) != 0)
            return;
        if (!c.out.empty()) {
            c.out += bytes;
            return;
        }
        const ssize_t sent = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        const std::size_t taken = sent > 0 ? std::size_t(sent) : 0;
        if (taken < bytes.size() && (sent >= 0 || errno == EAGAIN)) {
            c.out.assign(bytes, taken, std::string::npos);
            watch(c.fd, &c, EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
        }
    }

    void flush(Connection &c)
    {
        const ssize_t sent = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (sent > 0)
            c.out.erase(0, std::size_t(sent));
        if (c.out.empty() || (sent < 0 && errno != EAGAIN)) {
            std::string().swap(c.out);
            watch(c.fd, &c, EPOLLIN, EPOLL_CTL_MOD);
        }
    }

    void end(Connection &c)
    {
        if (c.loggedIn)
            leave(c);
        _connections.erase(c.place);
        close(c.fd);
        _gone.insert(&c);
    }

    int _listener;
    int _epoll;
    std::list<Connection *> _connections;
    std::unordered_set<std::string> _names;
    std::unordered_set<Connection *> _gone; // ended in this turn, deleted after it
};

volatile std::sig_atomic_t Relay::stopping = 0;

} // namespace

int main(int argc, char *argv[])
{
    const int port = argc > 1 ? std::atoi(argv[1]) : 1234;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 4096) != 0) {
        std::perror("relay: cannot listen");
        return 1;
    }
    struct sigaction stop
    {
    };
    stop.sa_handler = [](int) { Relay::stopping = 1; };
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    Relay(listener).run();
    return 0;
}
