#pragma once

#include <QGridLayout>
#include <QLayout>
#include <QSplitter>
#include <QWidget>
#include <QtTest>

#include <initializer_list>
#include <vector>

// A window's form as its tests expect it: one table row for each layout, splitter and widget, in
// the order of creation. The rows go into a QtTest data table (addRows), and the test function
// checks the row it runs with (check).
namespace FormTree {

struct Object
{
    const char *name;
    const char *className;
    const char *parent;    // the object it is a child of
    const char *container; // the layout or splitter it stands in; null: installed on the window
    // Where it stands there: its index, or in a grid its row, column, row span and column span.
    QList<int> place;
};

// One data row for each object, with what the table tells of it besides: the siblings created
// before it, and how many of the objects stand in it.
inline void addRows(std::initializer_list<Object> objects)
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QList<int>>("place");
    QTest::addColumn<QStringList>("earlierSiblings");
    QTest::addColumn<int>("holds");

    const std::vector<Object> all(objects);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Object &object = all[i];
        QStringList earlier;
        for (std::size_t before = 0; before < i; ++before) {
            if (qstrcmp(all[before].parent, object.parent) == 0)
                earlier.append(QLatin1String(all[before].name));
        }
        int holds = 0;
        for (const Object &other : all)
            holds += other.container && qstrcmp(other.container, object.name) == 0;
        QTest::newRow(object.name)
            << QString::fromLatin1(object.name) << QString::fromLatin1(object.className)
            << QString::fromLatin1(object.parent) << QString::fromLatin1(object.container)
            << object.place << earlier << holds;
    }
}

// The object of the current row in window: its class and parent; that it comes after its
// earlier siblings among its parent's children; that it stands in its container where the row
// says; and, for a layout or a splitter, that it holds the objects that the table puts in
// it and nothing else but spacers.
inline void check(const QWidget *window)
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QString, container);
    QFETCH(QList<int>, place);
    QFETCH(QStringList, earlierSiblings);
    QFETCH(int, holds);

    QObject *object = window->findChild<QObject *>(name);
    QVERIFY2(object, qPrintable(name));
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    QCOMPARE(object->parent()->objectName(), parent);

    // A splitter orders its children itself (its handles among them): what counts there is the
    // index that it gives a widget, below.
    const QObjectList siblings = object->parent()->children();
    for (const QString &sibling :
         qobject_cast<QSplitter *>(object->parent()) ? QStringList() : earlierSiblings) {
        QObject *before = window->findChild<QObject *>(sibling);
        QVERIFY2(before && siblings.indexOf(before) < siblings.indexOf(object),
                 qPrintable(sibling + QStringLiteral(" is not created before ") + name));
    }

    auto *widget = qobject_cast<QWidget *>(object);
    auto *layout = qobject_cast<QLayout *>(object);
    QObject *in = container.isEmpty() ? nullptr : window->findChild<QObject *>(container);
    if (container.isEmpty()) {
        QCOMPARE(window->layout(), layout);
    } else if (auto *splitter = qobject_cast<QSplitter *>(in)) {
        QCOMPARE(QList<int>{splitter->indexOf(widget)}, place);
    } else {
        auto *inLayout = qobject_cast<QLayout *>(in);
        QVERIFY2(inLayout, qPrintable(container));
        const int index = widget ? inLayout->indexOf(widget) : inLayout->indexOf(layout);
        QList<int> at{index};
        if (auto *grid = qobject_cast<QGridLayout *>(inLayout)) {
            at = {-1, -1, -1, -1};
            if (index >= 0)
                grid->getItemPosition(index, &at[0], &at[1], &at[2], &at[3]);
        }
        QCOMPARE(at, place);
    }

    if (auto *splitter = qobject_cast<QSplitter *>(object)) {
        QCOMPARE(splitter->count(), holds);
    } else if (layout) {
        int items = 0;
        for (int i = 0; i < layout->count(); ++i)
            items += !layout->itemAt(i)->spacerItem();
        QCOMPARE(items, holds);
    }
}

} // namespace FormTree
