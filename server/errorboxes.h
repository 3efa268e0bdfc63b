#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class MyServer;

// The operator's "Error" boxes for the errors of a server's connections, one at a time. Each box
// is opened from the event loop, with nothing of the server's beneath it, and runs an event loop
// of its own until it is closed, in which the server goes on serving everybody. A box opened for
// each error would run inside the one before, and a few thousand connections failing at once
// would exhaust the stack; so the texts of errors that come while a box is open are gathered and
// shown together in one box once it has closed.
class ErrorBoxes : public QObject
{
    Q_OBJECT

public:
    explicit ErrorBoxes(MyServer *server, QObject *parent = nullptr);

    // The text of one box for errors gathered while another was open: a single error as it is,
    // more as their count and each distinct text once, with its count where it came more often.
    static QString gathered(const QStringList &texts);

private:
    void show(const QString &text);

    bool _open = false;
    QStringList _gathered;
};
