#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// Builds whole frames in memory: a 16-bit block size, then the block of command code and payload
// strings. A frame built once can be written unchanged to any number of sockets.
namespace Frame {

// The block size field is 16 bits wide; a larger block cannot be framed.
inline constexpr qsizetype maxBlockSize = 65535;

// Size of the block (command code plus strings) that a frame of these strings would carry.
qsizetype blockSize(const QStringList &strings);

// The frame's bytes, or nothing when its block would exceed maxBlockSize.
std::optional<QByteArray> build(quint8 code, const QStringList &strings = {});

} // namespace Frame
