#pragma once

class QListWidget;
class QString;

// In a list that keeps itself sorted (ascending), the rows whose item's text equals text
// exactly, found by halving the rows, so that it costs the same however long the list grows:
// the first of them (-1 if there is none), or how many there are.
int firstRowWithText(const QListWidget *list, const QString &text);
int rowsWithText(const QListWidget *list, const QString &text);
