#pragma once

class QListWidget;
class QString;

// The first row whose item's text equals text exactly, in a list that keeps itself sorted
// (ascending); -1 if there is none. Found by halving the rows, so it costs the same
// however long the list grows.
int firstRowWithText(const QListWidget *list, const QString &text);
