/*
 * Parses into an int before narrowing, so that 65536 is refused rather than wrapped to 0.
 */
#include "porttext.h"

#include <limits>

std::optional<quint16> portFromText(const QString &text)
{
    bool isNumber = false;
    const int port = text.trimmed().toInt(&isNumber);
    if (!isNumber || port < 1 || port > std::numeric_limits<quint16>::max())
        return std::nullopt;
    return quint16(port);
}
