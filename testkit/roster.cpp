/*
 * Counts the other users that a peer has been told of, frame by frame, and notes a refused login.
 */
#include "roster.h"

#include "commands.h"
#include "payloadreader.h"

void Roster::note(quint8 code, const QByteArray &payload)
{
    switch (code) {
    case cmdUserList: {
        const QString list = PayloadReader(payload).readString();
        // Two commas in "a,b,c" make 3 names; an empty list adds 0, not 1.
        _known += list.isEmpty() ? 0 : int(list.count(QLatin1Char(','))) + 1;
        _listed = true;
        break;
    }
    case cmdUserJoined:
        ++_known;
        break;
    case cmdUserLeft:
        --_known;
        break;
    case cmdErrorNameInvalid:
    case cmdErrorNameUsed:
        _refused = true;
        break;
    default:
        break;
    }
}
