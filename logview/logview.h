#pragma once

class QListWidget;

// Readies a list that serves as an ever-growing log, each new line inserted on top: the list
// lays itself out in batches, the rows in view first, and measures each line once. Laid out
// whole at every insert, as by default, each new line would cost more than the one before.
void setUpLogView(QListWidget *log);
