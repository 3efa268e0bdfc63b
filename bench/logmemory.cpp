// Log memory benchmark: the heap that a window's log takes per line, and where it goes: the
// line's text, its item, its colour, and the layout (the delegate's remembered sizes and the
// view's row positions). Heap in use from glibc's mallinfo2, before and after each step.

#include "heapinuse.h"
#include "longlist.h"
#include "valueoption.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QListWidget>
#include <QScrollBar>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const auto lines = addValueOption(parser, "lines", "lines to insert", "100000");
    parser.process(app);
    const int total = parser.value(lines).toInt();

    QListWidget log;
    log.resize(549, 320);
    log.setSelectionRectVisible(false);
    setUpLongList(&log);
    log.show();
    QCoreApplication::processEvents();

    double before = double(heapInUse());
    const auto step = [&](const char *what) {
        const double now = double(heapInUse());
        std::printf("%-40s %6.0f bytes a line\n", what, (now - before) / total);
        before = now;
    };
    // Texts built as the windows build them: time stamp and text joined, allocated to size.
    QStringList texts;
    for (int i = 0; i < total; ++i)
        texts.append(QStringLiteral("12:00:00") + QLatin1Char(' ') +
                     QStringLiteral("[user_0001]: message number ") + QString::number(i));
    step("text (about 40 characters)");
    for (const QString &text : texts)
        log.insertItem(0, text);
    texts.clear();
    step("item (with the text's reference)");
    const QColor colour(Qt::blue);
    for (int row = 0; row < total; ++row)
        log.item(row)->setData(Qt::ForegroundRole, colour);
    step("colour (ForegroundRole)");
    while (log.verticalScrollBar()->maximum() < total - 30)
        QCoreApplication::processEvents();
    step("layout (sizes remembered, row positions)");

    // A user list as the windows have it: sorted, its items without colour.
    QListWidget users;
    users.setSortingEnabled(true);
    setUpLongList(&users);
    users.show();
    QCoreApplication::processEvents();
    before = double(heapInUse());
    for (int i = 0; i < total; ++i)
        texts.append(QStringLiteral("user_%1").arg(i, 6, 10, QLatin1Char('0')));
    step("user name (11 characters)");
    for (const QString &name : texts)
        users.addItem(name);
    texts.clear();
    step("user list item");
    while (users.verticalScrollBar()->maximum() < total - 30)
        QCoreApplication::processEvents();
    step("its layout");
    return 0;
}
