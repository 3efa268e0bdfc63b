#pragma once

#include <QString>
#include <QStringList>

// The operator's "Error" boxes of every connection, one at a time. A box runs an event loop of
// its own until it is closed; a box opened for each error would run inside the one before, and
// a few thousand connections failing at once would exhaust the stack. So the texts of errors that
// come while a box is open are gathered and shown together in one box once it has closed.
class ErrorBoxes
{
public:
    // Shows text in a box and returns when the operator has closed it and the boxes of what was
    // gathered meanwhile; while a box is already open, it only gathers text and returns at once.
    void show(const QString &text);

    // The text of one box for errors gathered while another was open: a single error as it is,
    // more as their count and each distinct text once, with its count where it came more often.
    static QString gathered(const QStringList &texts);

private:
    bool _open = false;
    QStringList _gathered;
};
