#pragma once

#include "commands.h"

// Which way a frame travels; each program reads the payloads of its own direction.
enum class Direction
{
    ToServer,
    ToClient
};

// How many strings the dispatcher on the receiving side reads for a code: 0 for a code that
// carries none or that it does not handle.
inline int payloadStrings(Direction direction, quint8 code)
{
    if (direction == Direction::ToServer) {
        switch (code) {
        case cmdLogin:
        case cmdPublicMessage:
            return 1;
        case cmdPrivateMessage:
            return 2;
        default:
            return 0;
        }
    }
    switch (code) {
    case cmdUserList:
    case cmdUserJoined:
    case cmdUserLeft:
    case cmdPublicServerMessage:
    case cmdPrivateServerMessage:
        return 1;
    case cmdPublicMessage:
    case cmdPrivateMessage:
        return 2;
    default:
        return 0;
    }
}
