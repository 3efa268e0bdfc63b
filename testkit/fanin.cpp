/*
 * Lets many senders complete large private messages to a few readers at nearly the same moment and
 * checks what each reader gets. logIn starts all peers with their sources idle; run raises _go,
 * which sets the senders off. They share _bodiesSent as a gate before their last bytes. onFrame
 * counts arrivals in _got, which complete compares with the number sent, while _wrong collects
 * mismatches and ends the run early.
 */
#include "fanin.h"

#include "commands.h"
#include "frame.h"
#include "payloadreader.h"
#include "rununtil.h"

#include <algorithm>

// _got gets its full size here because a vector of atomics cannot grow later.
FanIn::FanIn(quint16 port, const Size &size)
    : _size(size), _got(size_t(size.readers) * size_t(size.senders))
{
    for (int i = 0; i < size.readers; ++i) {
        _readerNames.append(QStringLiteral("reader_%1").arg(i));
        _readers.push_back(std::make_unique<Reader>(port));
    }
    for (int i = 0; i < size.senders; ++i) {
        _senderNames.append(QStringLiteral("sender_%1").arg(i, 3, 10, QLatin1Char('0')));
        _senderIndex.insert(_senderNames.last(), i);
        _senders.push_back(std::make_unique<ThreadPeer>(port));
    }
}

FanIn::~FanIn()
{
    for (auto &reader : _readers)
        reader->peer.stop(); // before the members their handlers use go
    for (auto &sender : _senders)
        sender->stop();
}

QString FanIn::text(int message) const
{
    // Pads but does not cut: message 7 at size 5 is "7xxxx", and a number longer than textSize
    // stays whole.
    return QString::number(message).leftJustified(_size.textSize, QLatin1Char('x'));
}

bool FanIn::logIn(int timeoutMs)
{
    for (int i = 0; i < _size.readers; ++i) {
        ThreadPeer &peer = _readers.at(size_t(i))->peer;
        peer.send(Frame::build(cmdLogin, {_readerNames.at(i)}).value());
        peer.start(
            {}, ThreadPeer::Reading::Frames,
            [this, i](const QByteArray &frame) { onFrame(i, frame); }, _size.pace);
    }
    // One private message names all readers, as in "reader_0,reader_1,reader_2", so each counts it
    // once.
    const QString to = _readerNames.join(QLatin1Char(','));
    for (int s = 0; s < _size.senders; ++s) {
        ThreadPeer &peer = *_senders.at(size_t(s));
        peer.send(Frame::build(cmdLogin, {_senderNames.at(s)}).value());
        QByteArray bytes;
        for (int m = 0; m < _size.messages; ++m)
            bytes += Frame::build(cmdPrivateMessage, {to, text(m)}).value();
        // All but the last byte first; the last bytes once every sender has written the rest.
        int step = 0;
        // Each source owns its copy of bytes and step, hence mutable. With 3 messages, the first
        // write completes two of them and only the third waits for its byte.
        peer.start(
            [this, bytes, step]() mutable -> std::optional<QByteArray> {
                if (!_go)
                    return QByteArray();
                switch (step) {
                case 0:
                    ++step;
                    return bytes.left(bytes.size() - 1);
                case 1:
                    // Reached when the source is asked again after the body, which is taken to
                    // mean that the body is written.
                    ++_bodiesSent;
                    ++step;
                    return QByteArray();
                case 2:
                    // Holds the last byte back until the count reaches all senders; empty bytes
                    // keep the source being asked.
                    if (_bodiesSent < _size.senders)
                        return QByteArray();
                    ++step;
                    return bytes.right(1);
                default:
                    return std::nullopt;
                }
            },
            ThreadPeer::Reading::Drop);
    }
    // Everybody but the reader himself: 3 readers and 200 senders make 202. Only readers are
    // checked, as the senders drop what they receive.
    const int others = users() - 1;
    const auto known = [&] {
        return std::all_of(_readers.begin(), _readers.end(),
                           [others](const auto &r) { return r->roster.knows(others); });
    };
    return runUntil([&] { return known() || readersLost() > 0; }, timeoutMs) && known();
}

bool FanIn::run(int timeoutMs)
{
    _go = true;
    runUntil([this] { return complete() || readersLost() > 0 || _wrong > 0; }, timeoutMs);
    return complete() && _wrong == 0;
}

bool FanIn::complete() const
{
    // Asks for equality, so a reader with a message too many is not complete either.
    return std::all_of(_got.begin(), _got.end(),
                       [this](const std::atomic<int> &got) { return got == _size.messages; });
}

int FanIn::readersLost() const
{
    return int(std::count_if(_readers.begin(), _readers.end(),
                             [](const auto &r) { return r->peer.ended(); }));
}

int FanIn::sendersLost() const
{
    return int(
        std::count_if(_senders.begin(), _senders.end(), [](const auto &s) { return s->ended(); }));
}

bool FanIn::sent() const
{
    return std::all_of(_senders.begin(), _senders.end(),
                       [](const auto &s) { return s->writingDone(); });
}

void FanIn::onFrame(int reader, const QByteArray &frame)
{
    const quint8 code = FrameSplitter::code(frame);
    _readers.at(size_t(reader))->roster.note(code, FrameSplitter::payload(frame));
    if (code != cmdPrivateMessage)
        return;
    PayloadReader in(FrameSplitter::payload(frame));
    // The index is filled in the constructor and only read afterwards, so the readers' threads can
    // share it without a lock.
    const int sender = _senderIndex.value(in.readString(), -1);
    if (sender < 0) {
        ++_wrong;
        return;
    }
    // Each reader has a row of its own: with 200 senders, reader 1 and sender 5 use 1 * 200 + 5 =
    // 205.
    std::atomic<int> &got = _got.at(size_t(reader) * size_t(_size.senders) + size_t(sender));
    // The count so far is also the number of the message due next, so a gap, a repeat or a damaged
    // text shows as a difference.
    _wrong += in.readString() != text(got) ? 1 : 0;
    ++got;
}
