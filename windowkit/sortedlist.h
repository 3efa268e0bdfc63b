#pragma once

class QListWidget;
class QString;

// In a list that keeps itself sorted (ascending), the rows whose item's text equals text
// exactly, found by halving the rows and then walking those of an equal text, so that it costs
// the logarithm of the list's length and the rows of that text: the first of them (-1 if there
// is none), or how many there are.
int firstRowWithText(const QListWidget *list, const QString &text);
int rowsWithText(const QListWidget *list, const QString &text);
