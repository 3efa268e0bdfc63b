#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// A frame that the server sends: its bytes, or nothing (with a debug line) when its block would
// exceed the block size limit.
std::optional<QByteArray> buildFrame(quint8 code, const QStringList &strings = {});
