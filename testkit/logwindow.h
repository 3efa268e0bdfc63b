#pragma once

#include "dialog.h"
#include "linesender.h"
#include "rununtil.h"

#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

// A window shown with a LineSender that fills its log: the server window, the sender one of its
// users, or, where CHAT_CLIENT_WINDOW is defined, the client window, the sender its server.
// Header-only, for it is built with the program's own window.
class LogWindow
{
public:
    LogWindow()
#ifdef CHAT_CLIENT_WINDOW
        : _sender(LineSender::As::Server)
#else
        : _sender(LineSender::As::User)
#endif
    {
        _window.show();
        _log = _window.findChild<QListWidget *>(QStringLiteral("lwLog"));
#ifdef CHAT_CLIENT_WINDOW
        _window.findChild<QSpinBox *>(QStringLiteral("sbPort"))->setValue(_sender.port());
        _window.findChild<QPushButton *>(QStringLiteral("pbConnect"))->click();
#endif
    }

    // Shown, and the sender logged in (or accepted); false after 10 s without.
    bool ready()
    {
        return QTest::qWaitForWindowExposed(&_window) &&
               runUntil([this] { return loggedIn(); }, 10000);
    }

    QListWidget *log() const
    {
        return _log;
    }
    QString top() const
    {
        return _log->count() > 0 ? _log->item(0)->text() : QString();
    }
    // The number of the line on top (LineSender::numberOf).
    int topNumber() const
    {
        return LineSender::numberOf(top());
    }
    LineSender &sender()
    {
        return _sender;
    }

private:
    bool loggedIn() const
    {
#ifdef CHAT_CLIENT_WINDOW
        return _window.findChild<QPushButton *>(QStringLiteral("pbSend"))->isEnabled();
#else
        return top().endsWith(QLatin1String(" sender_1 joined"));
#endif
    }

    Dialog _window; // first: the server window listens before its user connects
    LineSender _sender;
    QListWidget *_log = nullptr;
};
