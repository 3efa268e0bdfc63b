#include "errorboxes.h"

#include <QMessageBox>
#include <QWidget>

#include <utility>

void ErrorBoxes::show(const QString &text)
{
    if (_open) {
        _gathered.append(text);
        return;
    }
    _open = true;
    QString next = text;
    while (!next.isEmpty()) {
        QWidget parent; // never shown; gone with the box
        QMessageBox::information(&parent, QStringLiteral("Error"), next, QMessageBox::Ok);
        next = gathered(std::exchange(_gathered, {}));
    }
    _open = false;
}

QString ErrorBoxes::gathered(const QStringList &texts)
{
    if (texts.size() <= 1)
        return texts.value(0);
    QStringList distinct;
    QList<int> counts;
    for (const QString &text : texts) {
        const qsizetype at = distinct.indexOf(text);
        if (at < 0) {
            distinct.append(text);
            counts.append(1);
        } else {
            ++counts[at];
        }
    }
    QString box = QStringLiteral("%1 connections failed:").arg(texts.size());
    for (qsizetype i = 0; i < distinct.size(); ++i) {
        box += QLatin1Char('\n') + distinct.at(i);
        if (counts.at(i) > 1)
            box += QStringLiteral(" (%1 times)").arg(counts.at(i));
    }
    return box;
}
