/*
 * Turns what the server reports into lines of text on a stream. follow() connects the server's
 * signals to slots that word the events; their text goes through ServiceLog::write(), which puts
 * the time stamp before it, to LogStream, which adds the priority mark for the journal and writes
 * the line. Two slots are not connected here: chat messages reach onMessageToGui() through the log
 * that the server was given, and Service connects onHandshakeRefused().
 */
#include "servicelog.h"

#include "eventtexts.h"
#include "logtext.h"
#include "myserver.h"
#include "settings.h"

#include <QByteArray>
#include <QDateTime>

#include <sys/stat.h>

namespace {

// Whether file is the stream that systemd connected to the journal: JOURNAL_STREAM holds its
// device and inode, "8:12345", which a stream that the program's output was redirected to since
// does not share.
bool isJournal(std::FILE *file)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    // "8:12345" gives colon 1, device 8 and inode 12345. When the variable is not set there is no
    // colon, and the test of colon > 0 below says no whatever the conversions gave.
    const qsizetype colon = stream.indexOf(':');
    bool isDevice = false;
    bool isInode = false;
    const qulonglong device = stream.left(colon).toULongLong(&isDevice);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&isInode);
    struct stat status = {};
    // The tests run from left to right, so fstat() is asked only when both numbers were read; if
    // it fails, the stream counts as no journal and its lines get no marks.
    return colon > 0 && isDevice && isInode && ::fstat(fileno(file), &status) == 0 &&
           qulonglong(status.st_dev) == device && qulonglong(status.st_ino) == inode;
}

// A connection's peer as the lines name it, after "from".
QString peerText(const PeerEndpoint &peer)
{
    return (peer.address.isNull() ? QStringLiteral("an unknown address")
                                  : endpointText(peer.address, peer.port)) +
           (peer.overWeb ? QStringLiteral(" over the web") : QString());
}

QString endText(MyClient::End reason)
{
    switch (reason) {
    case MyClient::End::Closed:
        return QStringLiteral("closed by the peer");
    case MyClient::End::Reset:
        return QStringLiteral("reset by the peer");
    case MyClient::End::Lost:
        return QStringLiteral("lost, given up by the system");
    case MyClient::End::SlowReader:
        return QStringLiteral("dropped, the peer had stopped reading");
    case MyClient::End::NoLogin:
        return QStringLiteral("closed, no login in time");
    case MyClient::End::Refused:
        return QStringLiteral("closed, a message was no frame");
    case MyClient::End::None:
        break;
    }
    return QStringLiteral("ended"); // not reached: a connection that has ended knows why
}

} // namespace

LogStream::LogStream(std::FILE *file) : _file(file), _isJournal(isJournal(file))
{
    // Has to come before the stream's first output, as setvbuf() demands: main() prints to
    // standard output itself only where it makes no Service.
    std::setvbuf(_file, nullptr, _IOLBF, 0); // a line reaches the journal when it is written
}

void LogStream::write(Priority priority, const QString &line)
{
    QByteArray bytes;
    if (_isJournal)
        bytes = '<' + QByteArray::number(int(priority)) + '>';
    bytes += line.toUtf8() + '\n';
    // The mark, the text and the line end go out in one call, by their byte count and not as a
    // format, so a % in the text is just a character.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), _file);
}

ServiceLog::ServiceLog(std::FILE *out, QObject *parent) : QObject(parent), _out(out) {}

void ServiceLog::write(Priority priority, const QString &text)
{
    _out.write(priority, serviceTimeStamp() + text);
}

void ServiceLog::follow(const MyServer *server)
{
    connect(server, &MyServer::errorToGui, this, &ServiceLog::onError);
    connect(server, &MyServer::connectionAccepted, this, &ServiceLog::onConnectionAccepted);
    connect(server, &MyServer::connectionRefused, this, &ServiceLog::onConnectionRefused);
    connect(server, &MyServer::loggedIn, this, &ServiceLog::onLoggedIn);
    connect(server, &MyServer::loginRefused, this, &ServiceLog::onLoginRefused);
    connect(server, &MyServer::connectionEnded, this, &ServiceLog::onConnectionEnded);
}

void ServiceLog::onMessageToGui(const QString &message, const QString &from,
                                const QStringList &users)
{
    // Tested before the texts are escaped and joined, which a long list of receivers would make
    // costly for nothing.
    if (!_logMessages)
        return;
    // The receivers as one text: a list of thousands is cut as a whole.
    const QStringList receivers = users.isEmpty()
                                      ? QStringList()
                                      : QStringList{LogText::escaped(users.join(QLatin1Char(',')))};
    write(Priority::Info,
          EventText::message(LogText::escaped(message), LogText::escaped(from), receivers));
}

void ServiceLog::onError(const QString &text)
{
    write(Priority::Warning, QStringLiteral(" error: ") + text);
}

void ServiceLog::onConnectionAccepted(const PeerEndpoint &peer)
{
    write(Priority::Info, QStringLiteral(" connection from ") + peerText(peer));
}

// The three-argument arg() fills the places in one pass: a link-local peer such as fe80::1%2 holds
// something that looks like a place, and it stays as it is.
void ServiceLog::onConnectionRefused(const PeerEndpoint &peer, int limit)
{
    // Reached or passed: a lowered limit leaves an address the connections it held.
    write(Priority::Warning,
          QStringLiteral(" connection from %1 refused: max-per-address (%2) "
                         "reached for %3")
              .arg(peerText(peer), QString::number(limit), addressText(peer.address)));
}

void ServiceLog::onHandshakeRefused(const PeerEndpoint &peer, const QString &why)
{
    write(Priority::Warning, QStringLiteral(" web handshake from %1 refused: %2")
                                 .arg(peerText(peer), LogText::escaped(why)));
}

void ServiceLog::onLoggedIn(const QString &name, const QString &previousName,
                            const PeerEndpoint &peer)
{
    QString text =
        EventText::joined(LogText::escaped(name)) + QStringLiteral(" from ") + peerText(peer);
    // previousName is empty when there was no name before; after a change of name from ann to eve
    // the line ends with "(was ann)".
    if (!previousName.isEmpty())
        text += QStringLiteral(" (was ") + LogText::escaped(previousName) + QLatin1Char(')');
    write(Priority::Info, text);
}

void ServiceLog::onLoginRefused(const QString &nameAsSent, MyClient::Refusal reason,
                                const PeerEndpoint &peer)
{
    write(Priority::Info,
          QStringLiteral(" login as %1 from %2 refused: the name is %3")
              .arg(LogText::quoted(nameAsSent), peerText(peer),
                   reason == MyClient::Refusal::NameTaken ? QStringLiteral("taken")
                                                          : QStringLiteral("invalid")));
}

void ServiceLog::onConnectionEnded(const QString &name, const PeerEndpoint &peer,
                                   MyClient::End reason)
{
    const QString from = peerText(peer);
    const QString text =
        name.isEmpty() ? QStringLiteral(" connection from ") + from + QStringLiteral(" ended")
                       : EventText::left(LogText::escaped(name)) + QStringLiteral(" from ") + from;
    // The warnings are for the ends that the server itself brought about; a peer that closes,
    // resets or is lost is an everyday event.
    const bool dropped = reason == MyClient::End::SlowReader || reason == MyClient::End::NoLogin ||
                         reason == MyClient::End::Refused;
    write(dropped ? Priority::Warning : Priority::Info,
          text + QStringLiteral(": ") + endText(reason));
}

QString serviceTimeStamp()
{
    // Zone offsets are whole minutes: within one second since the epoch, only the milliseconds
    // change.
    static qint64 second = -1;
    // The texts are kept between calls without a lock, so the lines have to be written from one
    // thread.
    static QString seconds; // 2026-12-24T14:03:07
    static QString offset;  // +01:00, or Z
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Compared with !=, not <, so that a clock set back also renews the texts.
    if (now / 1000 != second) {
        second = now / 1000;
        // A local time in ISO form is written without its offset; converted to a fixed offset from
        // UTC, it carries one.
        const QDateTime local = QDateTime::fromSecsSinceEpoch(second);
        const QString stamp =
            local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate); // ...07+01:00
        // The date, the T and the time take 10 + 1 + 8 = 19 characters; what follows is the
        // offset. At 7 milliseconds past the second, the return below puts .007 between the two.
        seconds = stamp.left(19);
        offset = stamp.mid(19);
    }
    return seconds + QStringLiteral(".%1").arg(now % 1000, 3, 10, QLatin1Char('0')) + offset;
}
