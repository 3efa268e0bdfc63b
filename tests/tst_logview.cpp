#include "dialog.h"
#include "testsupport.h"

#include <QListWidget>
#include <QScrollBar>
#include <QtTest>

// The server window's log after many lines: laid out in batches, it must still show what a log
// laid out whole shows.
class tst_LogView : public QObject
{
    Q_OBJECT

private slots:
    void longLogShowsNewestWholeOnTop();
};

void tst_LogView::longLogShowsNewestWholeOnTop()
{
    failOnBrokenWiring();
    Dialog window(nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *log = window.findChild<QListWidget *>(QStringLiteral("lwLog"));
    QVERIFY(log);

    // Many more lines than one batch of the layout, the event loop turning between them.
    for (int i = 0; i < 600; ++i) {
        window.onAddLogToGui(QStringLiteral(" line %1").arg(i), Qt::black);
        QCoreApplication::processEvents();
    }
    window.onAddLogToGui(QStringLiteral(" first\nsecond\nthird"), Qt::blue);
    QCoreApplication::processEvents();

    const QRect newest = log->visualItemRect(log->item(0));
    const QRect before = log->visualItemRect(log->item(1));
    QCOMPARE(newest.top(), log->viewport()->rect().top()); // on top, in view
    QCOMPARE(before.top(), newest.bottom() + 1);
    QVERIFY2(newest.height() >= 3 * before.height(), // all three of its lines
             qPrintable(QStringLiteral("%1 and %2").arg(newest.height()).arg(before.height())));

    // Once the lines stop, the whole log is laid out: its oldest line (the window's first) can
    // be scrolled to.
    QListWidgetItem *oldest = log->item(log->count() - 1);
    QTRY_VERIFY(log->verticalScrollBar()->maximum() >= log->count() - 30);
    log->scrollToItem(oldest);
    QTRY_VERIFY(log->visualItemRect(oldest).top() >= 0 &&
                log->visualItemRect(oldest).bottom() <= log->viewport()->rect().bottom());
    QVERIFY(log->item(600)->text().endsWith(QStringLiteral(" line 0")));
}

QTEST_MAIN(tst_LogView)
#include "tst_logview.moc"
