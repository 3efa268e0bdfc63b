#pragma once

#include "frameparser.h"

#include <QByteArray>
#include <QIODevice>

// Hands on every frame that has arrived on device, for a peer that takes all of it at once (a
// test's or a benchmark's): handle(code, payload), the payload valid during the call only.
template <typename Handle> void readAllFrames(QIODevice &device, FrameParser &parser, Handle handle)
{
    const QByteArray bytes = device.readAll();
    parser.append(bytes.constData(), bytes.size());
    while (const std::optional<FrameParser::Frame> frame = parser.next()) {
        if (!frame->empty)
            handle(frame->code, frame->payload);
    }
}
