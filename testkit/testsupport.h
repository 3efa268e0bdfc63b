#pragma once

#include "longlist.h"
#include "longlistview.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

// Closes every modal message box that opens while it lives, and remembers what they said.
class BoxCloser : public QObject
{
public:
    BoxCloser() { startTimer(20); }

    QStringList titles;
    QStringList texts;

protected:
    void timerEvent(QTimerEvent *) override
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        titles.append(box->windowTitle());
        texts.append(box->text());
        box->button(QMessageBox::Ok)->click();
    }
};

// Makes a broken by-signature connect or a slot named for no child fail the running test.
inline void failOnBrokenWiring()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 3, 0)
    QTest::failOnWarning(
        QRegularExpression(QStringLiteral("^QObject::connect|^QMetaObject::connectSlotsByName")));
#else
    static const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (type == QtWarningMsg &&
                (message.startsWith(QLatin1String("QObject::connect")) ||
                 message.startsWith(QLatin1String("QMetaObject::connectSlotsByName"))))
                QTest::qFail(qPrintable(message), context.file ? context.file : "", context.line);
            previous(type, context, message);
        });
#endif
}

// Waits until a window's list has taken the changes that wait for its next frame (LongList), so
// that what is read of it then holds all that came before; whether it has.
inline bool waitForList(const QListWidget *list)
{
    const auto *paced = list->findChild<LongList *>(QString(), Qt::FindDirectChildrenOnly);
    return !paced || QTest::qWaitFor([paced] { return !paced->changesWaiting(); });
}

// Readies a list that changes by itself, without a feed: a LongList of its own, the list's child,
// measures the widths of its rows that wait.
inline void setUpLongList(LongListView *list)
{
    new LongList(list);
}
