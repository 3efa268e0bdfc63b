/*
 * Checks length first, then matches the whole name against the pattern, so "anna_1" passes and
 * "anna-1" fails.
 */
#include "names.h"

#include <QRegularExpression>

namespace Names {

bool isValid(const QString &name)
{
    static const QRegularExpression rule(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_]+")));
    if (name.size() > maxLength || name.size() < minLength)
        return false;
    return rule.match(name).hasMatch();
}

} // namespace Names
