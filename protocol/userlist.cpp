#include "userlist.h"

#include "frame.h"

QStringList userListTexts(const QStringList &names)
{
    // Characters of list text that one cmdUserList block has room for, beside its code.
    static const qsizetype room = (Frame::maxBlockSize - Frame::blockSize({QString()})) / 2;

    QStringList texts;
    QString text;
    for (const QString &name : names) {
        if (!text.isEmpty() && text.size() + 1 + name.size() > room) {
            texts.append(text);
            text.clear();
        }
        if (!text.isEmpty())
            text += QLatin1Char(',');
        text += name;
    }
    texts.append(text.isEmpty() ? QString() : text);
    return texts;
}
