#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One input of the server's fuzz target: a script of actions on a server and the peers that
// connect to it. Each action is an opcode byte and its arguments. The opcode holds the action in
// bits 0-3 (taken modulo actionCount), the peer it acts on in bits 4-6 (taken modulo the peers
// connected so far) and goesOn in bit 7: the step goes on with the next action at once. After an
// action without goesOn the server settles and the invariants are checked. Arguments:
//   Raw: a length n, then n bytes, sent as they are
//   Login: a byte whose low 4 bits pick the name (names()) and high 4 bits the cut
//   Public: a byte whose low 3 bits pick the text (texts()) and high 4 bits the cut
//   Private: a mask of pieces() for the receivers (0: a null string), then a byte as Public's
//   Operator: a mask of pieces() for the users (0: everybody), then a byte as Public's
//   Burst: a count n, then a byte whose low 3 bits pick the text: n + 1 public messages at once
//   the others: none
// Connect takes no peer: bit 4 of its opcode gives the new peer a receive buffer of a few KiB,
// which the server's writes to it soon fill.
// The frame of Login, Public or Private is added to what the peer holds back of earlier frames;
// with a cut of 0 all of it is sent, with a cut c its first c - 1 bytes, and the rest is held
// back. Raw and Flush send what is held back first. Past the end of the input every byte is 0.
namespace ServerScript {

enum Action : quint8
{
    Connect,   // a new peer, with a small receive buffer or the system's
    Raw,       // bytes of any kind: junk, partial frames, empty blocks, unassigned codes
    Login,     // a login or a re-login
    Public,    // a public message
    Private,   // a private message
    Reset,     // a close with SO_LINGER 0
    HalfClose, // shutdown(SHUT_WR): the peer reads on
    Close,     // an ordinary close
    Operator,  // the operator's message, to everybody or to selected users
    OpenBox,   // a modal box: what follows runs in its event loop
    CloseBox,
    Yield, // the event loop runs once
    Flush, // the rest of a cut frame
    Burst, // more frames than the server reads of a connection in one pass
    actionCount
};

inline constexpr quint8 goesOn = 0x80;
inline constexpr int maxPeers = 8; // connected in one input, one after the other

inline quint8 opcode(Action action, int peer, bool more)
{
    return quint8(action | (peer & 7) << 4 | (more ? goesOn : 0));
}

// Names to log in with: valid ones (two differ in case only), and ones that break the rule.
inline const QStringList &names()
{
    static const QStringList pool{
        QStringLiteral("Alice_1"),
        QStringLiteral("Bob_22"),
        QStringLiteral("Carol"),
        QStringLiteral("dave_"),
        QStringLiteral("Eve_5"),
        QStringLiteral("alice_1"),
        QStringLiteral("Twenty_characters_20"),
        QStringLiteral("Mallory"),
        QString(),
        QStringLiteral(""),
        QStringLiteral("Bob"),
        QStringLiteral("Bad name"),
        QStringLiteral("Alice_1,Bob_22"),
        QStringLiteral("Twenty_one_characters"),
        QStringLiteral(".Unknown"),
        QString::fromUtf8("Zo\xc3\xab_1"),
    };
    return pool;
}

inline const QStringList &texts()
{
    static const QStringList pool{
        QString(),
        QStringLiteral(""),
        QStringLiteral("Hi"),
        QStringLiteral("two\nlines"),
        QString::fromUtf8("\xe2\x82\xac\xf0\x9f\x98\x80"),
        QStringLiteral("Alice_1"),
        QString(150, QLatin1Char('x')),
        QStringLiteral("a,b"),
    };
    return pool;
}

// The pieces of a receivers string or of the operator's selection: names of users, one of them
// twice, an empty piece and a name nobody bears.
inline const QStringList &pieces()
{
    static const QStringList pool{
        QStringLiteral("Alice_1"),  QStringLiteral("Bob_22"),  QStringLiteral("Carol"),
        QStringLiteral("dave_"),    QStringLiteral("Eve_5"),   QStringLiteral(""),
        QStringLiteral("Nobody_9"), QStringLiteral("Alice_1"),
    };
    return pool;
}

inline QStringList selected(quint8 mask)
{
    QStringList chosen;
    for (int i = 0; i < 8; ++i) {
        if (mask & 1 << i)
            chosen.append(pieces().at(i));
    }
    return chosen;
}

// Writes scripts, for seeds: each action goes on with the next one until settle() ends the step.
class Writer
{
public:
    Writer &connect(bool smallBuffer = false) { return action(Connect, smallBuffer ? 1 : 0); }
    Writer &raw(int peer, const QByteArray &bytes)
    {
        Q_ASSERT(bytes.size() <= 255);
        action(Raw, peer);
        _bytes += char(bytes.size()) + bytes;
        return *this;
    }
    Writer &login(int peer, const QString &name, int cut = 0)
    {
        Q_ASSERT(names().contains(name));
        return action(Login, peer).arg(int(names().indexOf(name)), cut);
    }
    Writer &publicMessage(int peer, const QString &text, int cut = 0)
    {
        return action(Public, peer).arg(text, cut);
    }
    Writer &privateMessage(int peer, quint8 receivers, const QString &text, int cut = 0)
    {
        action(Private, peer);
        _bytes += char(receivers);
        return arg(text, cut);
    }
    Writer &reset(int peer) { return action(Reset, peer); }
    Writer &halfClose(int peer) { return action(HalfClose, peer); }
    Writer &close(int peer) { return action(Close, peer); }
    Writer &operatorMessage(quint8 users, const QString &text)
    {
        action(Operator, 0);
        _bytes += char(users);
        return arg(text, 0);
    }
    Writer &openBox() { return action(OpenBox, 0); }
    Writer &closeBox() { return action(CloseBox, 0); }
    Writer &yield() { return action(Yield, 0); }
    Writer &flush(int peer) { return action(Flush, peer); }
    Writer &burst(int peer, int count, const QString &text)
    {
        Q_ASSERT(count >= 1 && count <= 256);
        action(Burst, peer);
        _bytes += char(count - 1);
        return arg(text, 0);
    }

    // The step ends with the last action: the server settles and the invariants are checked.
    Writer &settle()
    {
        Q_ASSERT(_last >= 0);
        _bytes[_last] = char(uchar(_bytes.at(_last)) & ~goesOn);
        return *this;
    }

    const QByteArray &bytes() const { return _bytes; }

private:
    Writer &action(Action action, int peer)
    {
        _last = _bytes.size();
        _bytes += char(opcode(action, peer, true));
        return *this;
    }
    Writer &arg(const QString &text, int cut)
    {
        Q_ASSERT(texts().contains(text));
        return arg(int(texts().indexOf(text)), cut);
    }
    Writer &arg(int index, int cut)
    {
        Q_ASSERT(cut >= 0 && cut < 16);
        _bytes += char(index | cut << 4);
        return *this;
    }

    QByteArray _bytes;
    qsizetype _last = -1;
};

} // namespace ServerScript
