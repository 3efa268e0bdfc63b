#include "dialog.h"
#include "logview.h"
#include "testsupport.h"

#include <QListWidget>
#include <QProxyStyle>
#include <QScrollBar>
#include <QtTest>

// Counts how often the list measures one of its lines.
class MeasureCounter : public QProxyStyle
{
public:
    int measured = 0;

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        if (type == CT_ItemViewItem)
            ++const_cast<MeasureCounter *>(this)->measured;
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
};

// The logs after many lines: laid out in batches, each line measured once, they must still show
// what a log laid out whole shows.
class tst_LogView : public QObject
{
    Q_OBJECT

private slots:
    void eachLineIsMeasuredOnce();
    void newFontMeasuresAnew();
    void longLogShowsNewestWholeOnTop();
};

void tst_LogView::eachLineIsMeasuredOnce()
{
    QListWidget log;
    log.resize(500, 300);
    MeasureCounter style;
    log.setStyle(&style);
    setUpLogView(&log);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));

    // Laid out whole at each line, as by default, the list would measure about 500 * 500 / 2.
    for (int i = 0; i < 500; ++i) {
        log.insertItem(0, QStringLiteral("line %1").arg(i));
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(log.verticalScrollBar()->maximum() > 400); // laid out to the end
    QVERIFY2(style.measured <= 2 * 500, qPrintable(QString::number(style.measured)));
}

void tst_LogView::newFontMeasuresAnew()
{
    QListWidget log;
    log.resize(500, 300);
    setUpLogView(&log);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.insertItem(0, QStringLiteral("one\ntwo"));
    QTRY_VERIFY(log.visualItemRect(log.item(0)).height() > 0);
    const int before = log.visualItemRect(log.item(0)).height();

    QFont bigger = log.font();
    bigger.setPointSize(bigger.pointSize() * 3);
    log.setFont(bigger);
    QTRY_VERIFY(log.visualItemRect(log.item(0)).height() > 2 * before);
}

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
