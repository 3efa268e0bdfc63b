#pragma once

#include <QString>

#include <optional>

// The port that a typed text names: a whole number from 1 to 65535, blanks around it allowed.
std::optional<quint16> portFromText(const QString &text);
