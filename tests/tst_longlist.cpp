#include "commands.h"
#include "dialog.h"
#include "eventlooppeer.h"
#include "longlistview.h"
#include "testsupport.h"
#include "tickpacer.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QSet>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <utility>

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

// Counts the paints of a widget, and those of them that a check finds wrong.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget, std::function<bool()> check = {})
        : _check(std::move(check))
    {
        widget->installEventFilter(this);
    }
    int paints = 0;
    int wrong = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (_check && !_check())
                ++wrong;
        }
        return false;
    }

private:
    std::function<bool()> _check;
};

// Counts the turns of the event loop: a 0-ms timer fires once in each.
class TurnCounter : public QObject
{
public:
    TurnCounter()
    {
        connect(&_timer, &QTimer::timeout, this, [this] { ++turns; });
        _timer.start(0);
    }
    int turns = 0;

private:
    QTimer _timer;
};

// The server window, shown, and its log once the window's own first lines are in.
class ShownLog
{
public:
    Dialog window;
    QListWidget *log = window.findChild<QListWidget *>(QStringLiteral("lwLog"));

    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window) && waitForList(log);
    }
};

// The long lists (LongListView, LongList) beside QListView and its stock delegate: laid out by
// the rows that change, each line measured once, they show what a stock list shows; at any rate
// of lines, a log takes them in once a tick; a reader scrolled down keeps his place.
class tst_LongList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { failOnBrokenWiring(); }
    void eachLineIsMeasuredOnce();
    void newFontMeasuresAnew();
    void longLogShowsNewestWholeOnTop();
    void looksAsTheStockDelegate_data();
    void looksAsTheStockDelegate();
    void tallRowMeasuredAndDrawnRight_data();
    void tallRowMeasuredAndDrawnRight();
    void rowsMeasuredLaterAsTheStockDelegate();

    void linesOfOnePassGoInTogether();
    void timeStampsOfArrival();
    void floodTakenInOncePerTick();
    void tickWaitsForTheInputThatCameWithIt();
    void positionAndSelectionSurviveLines_data();
    void positionAndSelectionSurviveLines();
    void readerKeepsHisPlace();
};

// A row of many lines, each of them told apart by its number.
static QString manyLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    return lines.join(QLatin1Char('\n'));
}

// Two logs side by side in one window, the same rows in each: one drawn by the stock delegate,
// one set up as the windows set up their logs.
class TwoLogs : public QWidget
{
public:
    QListWidget *stock = new QListWidget(this);
    QListWidget *ours = new LongListView(this);

    TwoLogs()
    {
        auto *layout = new QHBoxLayout(this);
        for (QListWidget *log : {stock, ours}) {
            log->setSelectionRectVisible(false);
            log->setSelectionMode(QAbstractItemView::MultiSelection);
            log->setFixedSize(300, 240);
            layout->addWidget(log);
        }
        stock->setLayoutMode(QListView::Batched);
        setUpLongList(static_cast<LongListView *>(ours));
    }

    void insert(const QString &text, const QVariant &colour, bool selected)
    {
        for (QListWidget *log : {stock, ours}) {
            log->insertItem(0, text);
            log->item(0)->setData(Qt::ForegroundRole, colour);
            log->item(0)->setSelected(selected);
        }
    }

    // What log shows, with the focus in it.
    static QImage shown(QListWidget *log)
    {
        log->setFocus();
        QCoreApplication::processEvents();
        return log->viewport()->grab().toImage();
    }
};

void tst_LongList::initTestCase()
{
    const QString missing = missingTestFont();
    QVERIFY2(missing.isEmpty(), qPrintable(missing + QStringLiteral(" is not installed")));
}

void tst_LongList::eachLineIsMeasuredOnce()
{
    LongListView log;
    log.resize(500, 300);
    MeasureCounter style;
    log.setStyle(&style);
    setUpLongList(&log);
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

void tst_LongList::newFontMeasuresAnew()
{
    LongListView log;
    log.resize(500, 300);
    setUpLongList(&log);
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

void tst_LongList::longLogShowsNewestWholeOnTop()
{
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
    QVERIFY(waitForList(log));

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
    log->scrollTo(log->model()->index(log->count() - 1, 0));
    QTRY_VERIFY(log->visualItemRect(oldest).top() >= 0 &&
                log->visualItemRect(oldest).bottom() <= log->viewport()->rect().bottom());
    QVERIFY(log->item(600)->text().endsWith(QStringLiteral(" line 0")));
}

void tst_LongList::looksAsTheStockDelegate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("colour");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("current");
    const QVariant none;
    const QVariant blue = QColor(Qt::blue);
    QTest::newRow("one line") << QStringLiteral("12:00:00 one line") << none << false << false;
    QTest::newRow("coloured") << QStringLiteral("12:00:00 in blue") << blue << false << false;
    QTest::newRow("selected") << QStringLiteral("12:00:00 selected") << blue << true << false;
    QTest::newRow("current") << QStringLiteral("12:00:00 current") << none << false << true;
    QTest::newRow("multi-line") << QStringLiteral("12:00:00 first\nsecond\n\nfourth") << blue
                                << false << false;
    QTest::newRow("wide") << QStringLiteral("12:00:00 ") + QString(200, QLatin1Char('w')) << none
                          << false << false;
    QTest::newRow("long") << QStringLiteral("12:00:00 ") +
                                 QStringLiteral("long line ").repeated(3200)
                          << blue << true << true;
    QTest::newRow("long, right to left")
        << QStringLiteral("12:00:00 ") + QStringLiteral("\u05e9\u05dc\u05d5\u05dd ").repeated(700)
        << none << false << false;
    QTest::newRow("long, of two lines")
        << QStringLiteral("12:00:00 ") + QStringLiteral("long line ").repeated(300) + "\nsecond"
        << none << false << false;
    QTest::newRow("trailing blanks")
        << manyLines(100).replace(QLatin1Char('\n'), "   \n") << blue << false << false;
    QTest::newRow("tall, of long lines")
        << manyLines(100).replace(QLatin1Char('\n'),
                                  QStringLiteral(" Wave AV To. ").repeated(25) + '\n')
        << none << false << false;
    QTest::newRow("tall") << manyLines(100) << none << false << false;
    QTest::newRow("tall, selected and current") << manyLines(100) << blue << true << true;
    QTest::newRow("tall, not all in the font")
        << manyLines(100) + QStringLiteral("\n\u4e2d\u6587 \U0001F600") << blue << false << false;
    QTest::newRow("tall, of other scripts in the font")
        << manyLines(100).replace(QStringLiteral("line"),
                                  QStringLiteral("\u0441\u0442\u0440 \u03b3\u03c1"))
        << none << false << false;
    QTest::newRow("long, not all in the font")
        << QStringLiteral("12:00:00 ") + QStringLiteral("long \u4e2d\u6587 line ").repeated(300)
        << none << false << false;
}

void tst_LongList::looksAsTheStockDelegate()
{
    QFETCH(QString, text);
    QFETCH(QVariant, colour);
    QFETCH(bool, selected);
    QFETCH(bool, current);
    TwoLogs logs;
    logs.insert(QStringLiteral("12:00:00 the line before"), QColor(Qt::green), true);
    logs.insert(text, colour, selected);
    logs.insert(QStringLiteral("12:00:00 the line after"), QVariant(), false);
    for (QListWidget *log : {logs.stock, logs.ours})
        log->setCurrentRow(current ? 1 : 2, QItemSelectionModel::NoUpdate);
    logs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&logs));
    QCOMPARE(logs.ours->visualItemRect(logs.ours->item(1)),
             logs.stock->visualItemRect(logs.stock->item(1)));
    QCOMPARE(logs.ours->horizontalScrollBar()->maximum(),
             logs.stock->horizontalScrollBar()->maximum());
    QCOMPARE(TwoLogs::shown(logs.ours), TwoLogs::shown(logs.stock));

    // Scrolled down, so that the row shows in part or not at all.
    for (QListWidget *log : {logs.stock, logs.ours})
        log->verticalScrollBar()->setValue(1);
    QCOMPARE(TwoLogs::shown(logs.ours), TwoLogs::shown(logs.stock));
}

void tst_LongList::tallRowMeasuredAndDrawnRight_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("where"); // the part of the row in view: 0 its top, 1 its bottom
    const QString tall = manyLines(16000);
    QTest::newRow("first line") << tall << 0.0;
    QTest::newRow("a middle line") << tall << 0.5;
    QTest::newRow("last line") << tall << 1.0;
    // Lines whose glyphs stand out of their height: two accents above a capital and a swash tail
    // below, or as many marks stacked on a letter as it takes to reach past the next line.
    const QString outstanding =
        manyLines(200).replace(QStringLiteral("line"), QStringLiteral("\u1ed6 line \u2c7e"));
    QTest::newRow("beyond the lines, first line") << outstanding << 0.0;
    QTest::newRow("beyond the lines, a middle line") << outstanding << 0.5;
    QTest::newRow("beyond the lines, last line") << outstanding << 1.0;
    QTest::newRow("beyond the lines, stacked marks")
        << manyLines(200).replace(QStringLiteral("line"),
                                  QStringLiteral("l") + QString(12, QChar(0x0301)) + "ine")
        << 0.5;
}

void tst_LongList::tallRowMeasuredAndDrawnRight()
{
    QFETCH(QString, text);
    QFETCH(double, where);
    LongListView log;
    log.resize(300, 200);
    setUpLongList(&log);
    log.addItem(text);
    log.item(0)->setData(Qt::ForegroundRole, QColor(Qt::blue));
    log.item(0)->setSelected(true);
    QStyledItemDelegate stock;

    QStyleOptionViewItem option;
    option.initFrom(&log);
    option.widget = &log;
    option.font = log.font();
    option.fontMetrics = log.fontMetrics();
    option.state |= QStyle::State_Selected | QStyle::State_Active;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = Qt::ElideRight;
    option.decorationPosition = QStyleOptionViewItem::Left;
    const QModelIndex index = log.model()->index(0, 0);
    const QSize size = log.itemDelegate()->sizeHint(option, index);
    QCOMPARE(size, stock.sizeHint(option, index));
    const int lineHeight = QFontMetrics(log.font()).height();
    QVERIFY(size.height() >= (text.count(QLatin1Char('\n')) + 1) * lineHeight); // every line

    // A window's worth of the row drawn by our delegate from each pixel of a line's height about
    // that place down, so that the window's edges meet the lines anywhere, and as much by the
    // stock delegate, cut from its drawing of all those windows at once.
    const QSize window(300, 200);
    const auto drawn = [&](const QAbstractItemDelegate &delegate, int top, int height) {
        QImage image(window.width(), height, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        option.rect = QRect(QPoint(0, -top), QSize(window.width(), size.height()));
        delegate.paint(&painter, option, index);
        return image;
    };
    QImage blank(window, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    const int place = qRound(where * (size.height() - window.height() - lineHeight + 1));
    const QImage stockDrawn = drawn(stock, place, window.height() + lineHeight - 1);
    for (int shift = 0; shift < lineHeight; ++shift) {
        const QImage ours = drawn(*log.itemDelegate(), place + shift, window.height());
        QVERIFY2(ours == stockDrawn.copy(QRect(QPoint(0, shift), window)),
                 qPrintable(QStringLiteral("from %1 down").arg(place + shift)));
        QVERIFY(ours != blank);
    }
}

// More rows than a tick measures, and some of them wide, tall or of other fonts: those
// measured later stand where the stock delegate puts them, draw as it draws them when they
// show first, and in the end are measured as it measures them.
void tst_LongList::rowsMeasuredLaterAsTheStockDelegate()
{
    const QStringList kinds{
        QStringLiteral("12:00:00 a line of the log"),
        QStringLiteral("12:00:00 first\nsecond\n\nfourth"),
        QStringLiteral("12:00:00 ") + QString(200, QLatin1Char('w')),
        QStringLiteral("12:00:00 \u4e2d\u6587 \U0001F600"),
        QStringLiteral("12:00:00 \u05e9\u05dc\u05d5\u05dd \u1ed6 e\u0301"),
        QStringLiteral("12:00:00 Wave AV To. ").repeated(4),
    };
    TwoLogs logs;
    QStringList rows;
    for (int i = 0; i < 3000; ++i)
        rows.append(kinds.at(i % kinds.size()) + QString::number(i));
    for (QListWidget *log : {logs.stock, logs.ours})
        log->insertItems(0, rows);
    logs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&logs));
    QTRY_COMPARE(logs.ours->verticalScrollBar()->maximum(),
                 logs.stock->verticalScrollBar()->maximum());

    const QStyledItemDelegate stock;
    for (const int row : {2000, 2003, 2889}) {
        QCOMPARE(logs.ours->visualItemRect(logs.ours->item(row)).topLeft(),
                 logs.stock->visualItemRect(logs.stock->item(row)).topLeft());
        for (QListWidget *log : {logs.stock, logs.ours})
            log->scrollTo(log->model()->index(row, 0), QAbstractItemView::PositionAtTop);
        QCOMPARE(TwoLogs::shown(logs.ours), TwoLogs::shown(logs.stock));
    }

    QStyleOptionViewItem option;
    option.initFrom(logs.ours);
    option.widget = logs.ours;
    option.font = logs.ours->font();
    option.fontMetrics = logs.ours->fontMetrics();
    const auto sizes = [&option](const QAbstractItemDelegate &delegate, const QListWidget *log) {
        QList<QSize> sizes;
        for (int row = 0; row < log->count(); ++row)
            sizes.append(delegate.sizeHint(option, log->model()->index(row, 0)));
        return sizes;
    };
    // Measured in ticks that bring no changes, a share of each: slow under the sanitizers.
    const QList<QSize> stockSizes = sizes(stock, logs.stock);
    QTRY_COMPARE_WITH_TIMEOUT(sizes(*logs.ours->itemDelegate(), logs.ours), stockSizes, 60000);
    QTRY_COMPARE(logs.ours->horizontalScrollBar()->maximum(),
                 logs.stock->horizontalScrollBar()->maximum());
}

// The lines of one pass go in together, in one turn of the event loop, before the log is painted
// again.
void tst_LongList::linesOfOnePassGoInTogether()
{
    ShownLog shown;
    QVERIFY(shown.show());
    const int before = shown.log->count();
    const PaintCounter painted(shown.log->viewport());
    const TurnCounter loop;
    QSet<int> turns;
    QSet<int> paints;
    connect(shown.log->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        turns.insert(loop.turns);
        paints.insert(painted.paints);
    });

    // Within a tick's time for changes (10 ms) however slow the build: under the sanitizers, with
    // the other tests running, 500 lines once took longer and went in over two ticks.
    const int lines = 100;
    for (int i = 0; i < lines; ++i) {
        if (i % 2)
            shown.window.onAddLogToGui(QStringLiteral(" line %1").arg(i), Qt::blue);
        else
            shown.window.onMessageToGui(QStringLiteral("message %1").arg(i),
                                        QStringLiteral("alice_01"), {});
    }
    QVERIFY(waitForList(shown.log));
    QCOMPARE(turns.size(), 1);
    QCOMPARE(paints.size(), 1);
    QCOMPARE(shown.log->count(), before + lines);
    for (int i = 0; i < lines; ++i) { // the newest on top
        const QListWidgetItem *item = shown.log->item(lines - 1 - i);
        const QString text =
            i % 2 ? QStringLiteral(" line %1").arg(i)
                  : QStringLiteral(" message from alice_01: message %1 to all").arg(i);
        QCOMPARE(item->text().mid(8), text);
        QCOMPARE(item->data(Qt::ForegroundRole), i % 2 ? QVariant(QColor(Qt::blue)) : QVariant());
    }
}

// A line goes in as it came, though it shows in a later second.
void tst_LongList::timeStampsOfArrival()
{
    ShownLog shown;
    QVERIFY(shown.show());
    const QString came = QTime::currentTime().toString(Qt::TextDate);
    shown.window.onAddLogToGui(QStringLiteral(" came"), Qt::black);
    const QString second = QTime::currentTime().toString(Qt::TextDate);
    while (QTime::currentTime().toString(Qt::TextDate) == second) // the event loop held back
        QThread::usleep(1000);
    QVERIFY(waitForList(shown.log));
    const QString stamp = shown.log->item(0)->text().left(8);
    QVERIFY2(stamp == came || stamp == second, qPrintable(stamp));
    QCOMPARE(shown.log->item(0)->text().mid(8), QStringLiteral(" came"));
}

// A line in every 256th turn of the event loop, over a hundred a tick in an optimized build
// (one in every 32nd turn once brought the sanitized build more a tick than its 10 ms for
// changes take in): the log takes them in at most once a display tick, each line with the first
// tick after it came, and is painted after each tick and a few times a tick at most, not once a
// line; no paint shows it empty, and after each tick its scroll bar covers all its lines.
void tst_LongList::floodTakenInOncePerTick()
{
    ShownLog shown;
    QVERIFY(shown.show());
    QListWidget *log = shown.log;
    QScrollBar *bar = log->verticalScrollBar();
    const PaintCounter painted(log->viewport(),
                               [log] { return log->indexAt(QPoint(1, 1)).isValid(); });
    const int start = log->count();
    int turn = 0;
    int ticks = 0;
    int tickTurn = -1;
    int unpaintedTicks = 0; // ticks before which the one before was not painted
    int paintsAtTick = 0;
    connect(log->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        if (turn == tickTurn)
            return;
        tickTurn = turn;
        if (++ticks > 1 && painted.paints == paintsAtTick)
            ++unpaintedTicks;
        paintsAtTick = painted.paints;
    });
    const int paintsBefore = painted.paints;
    int added = 0;
    int linesBehind = 0; // lines come but not in after a tick
    int shortBars = 0;   // ticks after which the scroll bar covers fewer lines than the log
    QElapsedTimer clock;
    clock.start();
    while (ticks < 12) {
        if (turn % 256 == 0)
            shown.window.onAddLogToGui(QStringLiteral(" line %1").arg(added++), Qt::black);
        ++turn;
        QCoreApplication::processEvents();
        if (tickTurn == turn) {
            linesBehind += added - (log->count() - start);
            if (bar->maximum() + bar->pageStep() != log->count())
                ++shortBars;
        }
    }
    const qint64 elapsed = clock.elapsed();
    QTRY_VERIFY(painted.paints > paintsAtTick);
    const int paints = painted.paints - paintsBefore;

    QCOMPARE(linesBehind, 0);
    QCOMPARE(unpaintedTicks, 0);
    QCOMPARE(painted.wrong, 0);
    QCOMPARE(shortBars, 0);
    QVERIFY2(ticks <= elapsed / TickPacer::period.count() + 1,
             qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(elapsed)));
    QVERIFY2(added > 2 * ticks, qPrintable(QStringLiteral("%1 lines").arg(added)));
    QVERIFY2(paints <= 3 * ticks,
             qPrintable(QStringLiteral("%1 paints, %2 ticks").arg(paints).arg(ticks)));
}

// A tick that falls due as a user's message comes runs after the server has read it: the
// message's line goes in with that tick, and its delivery does not wait for the tick's work.
void tst_LongList::tickWaitsForTheInputThatCameWithIt()
{
    ShownLog shown;
    QVERIFY(shown.show());
    EventLoopPeer user(1234);
    QVERIFY(user.logIn(QStringLiteral("talker")));
    QTRY_VERIFY(shown.log->item(0)->text().contains(QStringLiteral("talker")));
    QTest::qWait(2 * int(TickPacer::period.count())); // no tick on its way

    shown.window.onAddLogToGui(QStringLiteral(" before"), Qt::black); // its tick due at once
    const QString message = QStringLiteral("with the tick");
    user.send(cmdPublicMessage, {message});
    QVERIFY(user.sok.flush());
    QThread::msleep(20); // the message has come when the event loop next looks
    const auto top = [&shown] { return shown.log->item(0)->text(); };
    QTRY_VERIFY(top().endsWith(QStringLiteral(" before")) || top().contains(message));
    QVERIFY2(top().contains(message), qPrintable(top()));
    QVERIFY(shown.log->item(1)->text().endsWith(QStringLiteral(" before")));
}

void tst_LongList::positionAndSelectionSurviveLines_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("shift"); // of the position by 50 more lines
    QTest::newRow("at the top: the new lines show") << 0 << 0;
    QTest::newRow("scrolled down: the same lines show") << 100 << 50;
}

// The user's selection and current line stay as the lines come, 50 at once, and so does what he
// sees once he has scrolled down.
void tst_LongList::positionAndSelectionSurviveLines()
{
    QFETCH(int, position);
    QFETCH(int, shift);
    ShownLog shown;
    QVERIFY(shown.show());
    QListWidget *log = shown.log;
    for (int i = 0; i < 300; ++i)
        shown.window.onAddLogToGui(QStringLiteral(" line %1").arg(i), Qt::black);
    QVERIFY(waitForList(log));
    QTRY_VERIFY(log->verticalScrollBar()->maximum() >= 250);
    QListWidgetItem *selected = log->item(110);
    QListWidgetItem *current = log->item(120);
    selected->setSelected(true);
    log->setCurrentItem(current, QItemSelectionModel::NoUpdate); // scrolls to it
    log->verticalScrollBar()->setValue(position);
    const QStringList before = rowsOnScreen(log);

    for (int i = 0; i < 50; ++i)
        shown.window.onAddLogToGui(QStringLiteral(" more %1").arg(i), Qt::black);
    QVERIFY(waitForList(log));
    for (int turn = 0; turn < 100; ++turn) { // while the list lays out the rest
        QCoreApplication::processEvents();
        QCOMPARE(log->verticalScrollBar()->value(), position + shift);
    }
    QCOMPARE(log->indexAt(QPoint(1, 1)).row(), position + shift);
    if (shift > 0)
        QCOMPARE(rowsOnScreen(log), before);
    QCOMPARE(log->selectedItems(), QList<QListWidgetItem *>{selected});
    QCOMPARE(log->currentItem(), current);
}

// A reader who scrolls down the operator's log with the scroll bar keeps the lines he reads as
// new ones come; back at the top, he sees each new line come.
void tst_LongList::readerKeepsHisPlace()
{
    ShownLog shown;
    QVERIFY(shown.show());
    int lines = 0;
    const auto add = [&shown, &lines](int count) {
        for (int i = 0; i < count; ++i)
            shown.window.onAddLogToGui(QStringLiteral(" line %1").arg(lines++), Qt::black);
        return waitForList(shown.log);
    };
    QVERIFY(add(100));
    QVERIFY(keepsReadersPlace(shown.log, add));
}

QTEST_MAIN(tst_LongList)
#include "tst_longlist.moc"
