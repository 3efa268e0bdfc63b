#pragma once

#include "connectionsocket.h"

#include <functional>

// The owner of a ConnectionSocket in a test or a test program: counts what the socket tells, and
// hands each event on to a function of its user's where one is set.
class SocketEvents final : public ConnectionSocket::Owner
{
public:
    void onReadyRead() override
    {
        ++readyReads;
        if (readyRead)
            readyRead();
    }
    void onReadyWrite() override
    {
        ++readyWrites;
        if (readyWrite)
            readyWrite();
    }
    void onError(QAbstractSocket::SocketError socketError) override
    {
        ++errors;
        if (error)
            error(socketError);
    }
    void onDisconnect() override
    {
        ++disconnects;
        if (disconnected)
            disconnected();
    }

    int readyReads = 0;
    int readyWrites = 0;
    int errors = 0;
    int disconnects = 0;
    std::function<void()> readyRead;
    std::function<void()> readyWrite;
    std::function<void(QAbstractSocket::SocketError)> error;
    std::function<void()> disconnected;
};
