/*
 * Shows connection errors one box at a time. The first error opens a box, whose own event loop
 * lets further errors arrive in show() while it is open; those are only stored, and the outer call
 * shows them together when the box closes, until none are left.
 */
#include "errorboxes.h"

#include "myserver.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <utility>

ErrorBoxes::ErrorBoxes(MyServer *server, QObject *parent) : QObject(parent)
{
    connect(server, &MyServer::errorToGui, this, &ErrorBoxes::show, Qt::QueuedConnection);
}

void ErrorBoxes::show(const QString &text)
{
    if (_open) {
        _gathered.append(text);
        return;
    }
    _open = true;
    const QPointer<ErrorBoxes> self(this); // the window may go while a box is open
    QString next = text;
    while (!next.isEmpty()) {
        QWidget parent; // never shown; gone with the box
        QMessageBox::information(&parent, QStringLiteral("Error"), next, QMessageBox::Ok);
        if (!self)
            return;
        // Emptied as it is taken, so errors arriving during the next box start a new batch; an
        // empty batch gives an empty text, which ends the loop.
        next = gathered(std::exchange(_gathered, {}));
    }
    _open = false;
}

// For the texts A, B, A the box reads "3 connections failed:", then "A (2 times)" and "B", in
// order of first appearance.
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
