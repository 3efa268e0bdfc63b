#include "sortedlist.h"

#include <QListWidget>

namespace {

// Calls visit(row) for each row whose item's text equals text exactly, first to last, for as
// long as it returns true.
template <typename Visit>
void visitRowsWithText(const QListWidget *list, const QString &text, Visit visit)
{
    // The list orders its items by QListWidgetItem::operator<, a locale-aware comparison under
    // which different texts may be equal (a precomposed letter and its decomposed form), so the
    // search compares the same way and then looks through the equal ones for the exact text.
    const QListWidgetItem probe(text);
    int first = 0;
    int end = list->count();
    while (first < end) {
        const int middle = first + (end - first) / 2;
        if (*list->item(middle) < probe)
            first = middle + 1;
        else
            end = middle;
    }
    for (int row = first; row < list->count(); ++row) {
        const QListWidgetItem *item = list->item(row);
        if (probe < *item)
            break;
        if (item->text() == text && !visit(row))
            break;
    }
}

} // namespace

int firstRowWithText(const QListWidget *list, const QString &text)
{
    int found = -1;
    visitRowsWithText(list, text, [&found](int row) {
        found = row;
        return false;
    });
    return found;
}

int rowsWithText(const QListWidget *list, const QString &text)
{
    int count = 0;
    visitRowsWithText(list, text, [&count](int) {
        ++count;
        return true;
    });
    return count;
}
