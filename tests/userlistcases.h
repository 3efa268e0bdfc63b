#pragma once

#include <QListWidget>
#include <QLocale>
#include <QStringList>
#include <QtTest>

// The leaves of both windows' user lists, from a list long enough that walking it would show,
// with duplicates whose copies differ in selection.
namespace UserListCases {

// A crowd of distinct names, and a few that are equal or close under the list's own order.
inline QStringList crowd()
{
    QStringList names;
    for (int i = 0; i < 2000; ++i)
        names.append(QStringLiteral("user_%1").arg(i, 4, 10, QLatin1Char('0')));
    names << QString() << QStringLiteral("Zed") << QStringLiteral("zed") << QStringLiteral("\u00e9")
          << QStringLiteral("e\u0301");
    return names;
}

// The list comes in twice, so that each name is held twice; every third row is selected, so that
// the copies of one name differ in which of them is selected.
inline void selectEveryThirdRow(QListWidget *users)
{
    for (int row = 0; row < users->count(); row += 3)
        users->item(row)->setSelected(true);
}

// The rows of the list in order, each marked as selected or not.
inline QStringList rows(const QListWidget *users)
{
    QStringList rows;
    for (int row = 0; row < users->count(); ++row) {
        const QListWidgetItem *item = users->item(row);
        rows.append((item->isSelected() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) +
                    item->text());
    }
    return rows;
}

// What a leave of name makes of rows: the first row that holds exactly that name goes.
inline QStringList withoutFirst(QStringList rows, const QString &name, bool *found)
{
    for (int row = 0; row < rows.size(); ++row) {
        if (rows.at(row).mid(4) == name) {
            rows.removeAt(row);
            *found = true;
            return rows;
        }
    }
    *found = false;
    return rows;
}

inline void addLeaves()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QLocale>("locale");
    const QLocale c = QLocale::c();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("first, selected copy first") << QStringLiteral("user_0000") << c;
    QTest::newRow("unselected copy first") << QStringLiteral("user_0001") << c;
    QTest::newRow("middle") << QStringLiteral("user_1000") << c;
    QTest::newRow("last") << QStringLiteral("user_1999") << c;
    QTest::newRow("empty name") << QString() << c;
    QTest::newRow("case differs: missing") << QStringLiteral("USER_0002") << c;
    QTest::newRow("missing, sorts among the held") << QStringLiteral("user_10000") << c;
    QTest::newRow("missing, sorts first") << QStringLiteral("\u0001") << c;
    QTest::newRow("missing, sorts last") << QStringLiteral("\uffee") << c;
    QTest::newRow("upper case") << QStringLiteral("Zed") << english;
    QTest::newRow("lower case") << QStringLiteral("zed") << english;
    // Equal in the English order, though not the same text: only the exact one goes.
    QTest::newRow("precomposed") << QStringLiteral("\u00e9") << english;
    QTest::newRow("decomposed") << QStringLiteral("e\u0301") << english;
}

// Sets the locale that orders the lists made while it lives.
class DefaultLocale
{
public:
    explicit DefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(_before); }
    DefaultLocale(const DefaultLocale &) = delete;
    DefaultLocale &operator=(const DefaultLocale &) = delete;

private:
    QLocale _before;
};

} // namespace UserListCases
