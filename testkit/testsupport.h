#pragma once

#include "longlist.h"
#include "longlistview.h"

#include <QApplication>
#include <QFontInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleOptionSlider>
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

// Waits until a window's list has taken the changes that wait for its next display tick (LongList),
// so that what is read of it then holds all that came before; whether it has.
inline bool waitForList(const QListWidget *list)
{
    const auto *paced = list->findChild<LongList *>(QString(), Qt::FindDirectChildrenOnly);
    return !paced || QTest::qWaitFor([paced] { return !paced->changesWaiting(); });
}

// The first font that this run is for (FONTS of chat_test) and that is not there, else empty:
// without it, a test would test the fonts that happen to be.
inline QString missingTestFont()
{
    const QStringList families =
        qEnvironmentVariable("CHAT_TEST_FONTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &family : families) {
        if (QFontInfo(QFont(family)).family() != family)
            return family;
    }
    return {};
}

// Readies a list that changes by itself, without a feed: a LongList of its own, the list's child,
// measures the widths of its rows that wait.
inline void setUpLongList(LongListView *list)
{
    new LongList(list);
}

// The texts of the rows that show in list, top to bottom.
inline QStringList rowsOnScreen(const QListWidget *list)
{
    QStringList rows;
    const QRect shown = list->viewport()->rect();
    for (QModelIndex index = list->indexAt(QPoint(1, 1));
         index.isValid() && list->visualRect(index).intersects(shown);
         index = index.sibling(index.row() + 1, 0))
        rows.append(index.data().toString());
    return rows;
}

// A click on list's scroll bar above its handle (up) or below it: a page up or down.
inline void clickScrollBar(QListWidget *list, bool up)
{
    QScrollBar *bar = list->verticalScrollBar();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    const QRect page = bar->style()->subControlRect(
        QStyle::CC_ScrollBar, &option,
        up ? QStyle::SC_ScrollBarSubPage : QStyle::SC_ScrollBarAddPage, bar);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, page.center());
}

// A reader scrolls a shown log down by clicks on its scroll bar, and the lines he sees stay as
// add(count) adds lines to it; scrolled back to the top, he sees each new line come on top.
// Whether it went so, with a warning where it did not.
template <typename Add> bool keepsReadersPlace(QListWidget *log, Add add)
{
    if (!QTest::qWaitFor([log] { return log->verticalScrollBar()->isVisible(); })) {
        qWarning("the log shows no scroll bar");
        return false;
    }
    clickScrollBar(log, false);
    clickScrollBar(log, false);
    const QStringList read = rowsOnScreen(log);
    if (log->verticalScrollBar()->value() == 0 || read.size() < 5) {
        qWarning() << "the scroll bar did not scroll the log:" << read;
        return false;
    }
    for (const int count : {1, 20}) {
        if (!add(count))
            return false;
        QCoreApplication::processEvents();
        if (rowsOnScreen(log) != read) {
            qWarning() << count << "new lines moved the view from" << read << "to"
                       << rowsOnScreen(log);
            return false;
        }
    }
    for (int click = 0; click < 100 && log->verticalScrollBar()->value() > 0; ++click)
        clickScrollBar(log, true);
    if (log->verticalScrollBar()->value() != 0) {
        qWarning("the scroll bar did not scroll the log back to its top");
        return false;
    }
    const int shown = int(rowsOnScreen(log).size());
    for (int line = 0; line < 3; ++line) {
        if (!add(1))
            return false;
        QCoreApplication::processEvents();
        const QStringList now = rowsOnScreen(log);
        if (now.size() != shown || now.first() != log->item(0)->text()) {
            qWarning() << "at the top, a new line did not show on top:" << now;
            return false;
        }
    }
    return true;
}
