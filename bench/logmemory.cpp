// The heap that a window's log takes per line, and where it goes: the line's text, its item, its
// colour, and its layout (its kept size and the view's row position); the same for a user list.
// Heap in use from glibc's mallinfo2 before and after each step; each row builds its list afresh
// up to its step, and gives that step's bytes a line.

#include "benchsupport.h"
#include "heapinuse.h"
#include "longlistview.h"
#include "testsupport.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QtTest>

#include <vector>

namespace {

// Lays the list out until its scroll bar reaches its end.
void layOut(QListWidget &list)
{
    while (list.verticalScrollBar()->maximum() < list.count() - 30)
        QCoreApplication::processEvents();
}

// Bytes a line of each step: a log of lines as the windows build them, time stamp and text
// joined and allocated to size, on top, each coloured: text, item, colour, layout.
std::vector<double> logSteps(int lines)
{
    LongListView log;
    log.resize(549, 320);
    log.setSelectionRectVisible(false);
    setUpLongList(&log);
    log.show();
    QCoreApplication::processEvents();
    std::vector<double> steps;
    double before = double(heapInUse());
    const auto step = [&] {
        const double now = double(heapInUse());
        steps.push_back((now - before) / lines);
        before = now;
    };
    QStringList texts;
    for (int i = 0; i < lines; ++i)
        texts.append(QStringLiteral("12:00:00") + QLatin1Char(' ') +
                     QStringLiteral("[user_0001]: message number ") + QString::number(i));
    step();
    for (const QString &text : std::as_const(texts))
        log.insertItem(0, text);
    texts.clear();
    step();
    const QColor colour(Qt::blue);
    for (int row = 0; row < lines; ++row)
        log.item(row)->setData(Qt::ForegroundRole, colour);
    step();
    layOut(log);
    step();
    return steps;
}

// The same of a user list as the windows have it, sorted, its items without colour: name, item,
// layout.
std::vector<double> userListSteps(int users)
{
    LongListView list;
    list.setSortingEnabled(true);
    setUpLongList(&list);
    list.show();
    QCoreApplication::processEvents();
    std::vector<double> steps;
    double before = double(heapInUse());
    const auto step = [&] {
        const double now = double(heapInUse());
        steps.push_back((now - before) / users);
        before = now;
    };
    QStringList names;
    for (int i = 0; i < users; ++i)
        names.append(QStringLiteral("user_%1").arg(i, 6, 10, QLatin1Char('0')));
    step();
    for (const QString &name : std::as_const(names))
        list.addItem(name);
    names.clear();
    step();
    layOut(list);
    step();
    return steps;
}

} // namespace

class bench_LogMemory : public QObject
{
    Q_OBJECT

private slots:
    void bytesPerLine_data();
    void bytesPerLine();
};

void bench_LogMemory::bytesPerLine_data()
{
    QTest::addColumn<bool>("log"); // else a user list
    QTest::addColumn<int>("step");
    QTest::newRow("log line: its text, about 40 characters") << true << 0;
    QTest::newRow("log line: its item, with the text's reference") << true << 1;
    QTest::newRow("log line: its colour") << true << 2;
    QTest::newRow("log line: its layout, the size kept and the row's position") << true << 3;
    QTest::newRow("user: the name, 11 characters") << false << 0;
    QTest::newRow("user: the list item") << false << 1;
    QTest::newRow("user: its layout") << false << 2;
}

// Of 100,000 lines or users.
void bench_LogMemory::bytesPerLine()
{
    QFETCH(bool, log);
    QFETCH(int, step);
    const int count = sized(100000, 2000);
    const std::vector<double> steps = log ? logSteps(count) : userListSteps(count);
    QTest::setBenchmarkResult(steps.at(size_t(step)), QTest::BytesAllocated);
}

QTEST_MAIN(bench_LogMemory)
#include "logmemory.moc"
