#pragma once

#include <QtGlobal>

// What a read pass needs of a connection: that it reads and handles a share of its input.
// ReadScheduler sees connections through it alone.
class ReadableConnection
{
public:
    // What one connection reads in one pass at most: so many frames, and so many bytes.
    struct Share
    {
        int frames;
        qint64 bytes;
    };

    // What is left of the input after a share of it has been read.
    enum class Input
    {
        Drained,  // nothing: the connection says when more is waiting
        Left,     // the share is used up, and there may be more
        HeldBack, // a frame of it went to a queue over the cap: its sender must wait
    };

    // Reads and handles the frames that have arrived, within share.
    virtual Input readShare(const Share &share) = 0;

protected:
    ReadableConnection() = default;
    ~ReadableConnection() = default;
    ReadableConnection(const ReadableConnection &) = default;
    ReadableConnection &operator=(const ReadableConnection &) = default;
};
