#pragma once

#include <QString>

// The rule for user names, which the server enforces at login and the client relies on when it
// sizes what it sends.
namespace Names {

inline constexpr int minLength = 5;
// The server relays each message beside its sender's name: no name is longer than this.
inline constexpr int maxLength = 20;

// Whether the server admits name: minLength to maxLength ASCII letters, digits and underscores.
bool isValid(const QString &name);

} // namespace Names
