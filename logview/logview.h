#pragma once

class QListWidget;

// Readies a list that may grow long, a log (each new line inserted on top) or a user list of
// thousands, whose rows never change their text: the list lays itself out in batches, the rows
// in view first, and measures each row once. Laid out whole at every change, as by default,
// each change would cost as much as the whole list: a second at 200,000 rows.
void setUpLongList(QListWidget *list);
