#pragma once

#include "dialog.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QColor>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

// One line of the client's log, its time stamp checked and taken off.
struct LogLine
{
    QString text;
    QColor color;
    bool operator==(const LogLine &o) const { return text == o.text && color == o.color; }
};
Q_DECLARE_METATYPE(LogLine)
using Log = QList<LogLine>;

namespace QTest {
template <> inline char *toString(const LogLine &line)
{
    return toString(QStringLiteral("%1 \"%2\"").arg(line.color.name(), line.text));
}
} // namespace QTest

inline LogLine green(const QString &text)
{
    return {text, Qt::green};
}
inline LogLine black(const QString &text)
{
    return {text, Qt::black};
}
inline LogLine blue(const QString &text)
{
    return {text, Qt::blue};
}
inline LogLine red(const QString &text)
{
    return {text, Qt::red};
}

// The real client window, reached from a test through the object names of its form.
class ClientWindow : public Dialog
{
public:
    template <class T> T *widget(const char *name) const
    {
        T *w = findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("the client window has no %s", name);
        return w;
    }

    QLineEdit *leHost() const { return widget<QLineEdit>("leHost"); }
    QSpinBox *sbPort() const { return widget<QSpinBox>("sbPort"); }
    QLineEdit *leName() const { return widget<QLineEdit>("leName"); }
    QPushButton *pbConnect() const { return widget<QPushButton>("pbConnect"); }
    QPushButton *pbDisconnect() const { return widget<QPushButton>("pbDisconnect"); }
    QPushButton *pbSend() const { return widget<QPushButton>("pbSend"); }
    QCheckBox *cbToAll() const { return widget<QCheckBox>("cbToAll"); }
    QListWidget *lwLog() const { return widget<QListWidget>("lwLog"); }
    QListWidget *lwUsers() const { return widget<QListWidget>("lwUsers"); }
    QPlainTextEdit *pteMessage() const { return widget<QPlainTextEdit>("pteMessage"); }
    QTcpSocket *socket() const { return findChild<QTcpSocket *>(); }

    // The log, oldest line first (the window shows the newest on top), once the lines on their
    // way in have gone in.
    Log log() const
    {
        waitForList(lwLog());
        static const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d (.*)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
        Log lines;
        for (int row = lwLog()->count() - 1; row >= 0; --row) {
            const QListWidgetItem *item = lwLog()->item(row);
            const QRegularExpressionMatch match = stamped.match(item->text());
            lines.append({match.hasMatch() ? match.captured(1) : "no time stamp: " + item->text(),
                          item->data(Qt::ForegroundRole).value<QColor>()});
        }
        return lines;
    }

    // The names in the user list, in the list's order, once the joins and leaves on their way
    // in have gone in.
    QStringList users() const
    {
        waitForList(lwUsers());
        QStringList names;
        for (int row = 0; row < lwUsers()->count(); ++row)
            names.append(lwUsers()->item(row)->text());
        return names;
    }

    // "connect", "disconnect" and "send" for each of pbConnect, pbDisconnect, pbSend enabled.
    QString buttons() const
    {
        QStringList enabled;
        if (pbConnect()->isEnabled())
            enabled.append(QStringLiteral("connect"));
        if (pbDisconnect()->isEnabled())
            enabled.append(QStringLiteral("disconnect"));
        if (pbSend()->isEnabled())
            enabled.append(QStringLiteral("send"));
        return enabled.join(QLatin1Char(' '));
    }

    void connectTo(quint16 port, const QString &name, const QString &host = "127.0.0.1")
    {
        leHost()->setText(host);
        sbPort()->setValue(port);
        leName()->setText(name);
        pbConnect()->click();
    }

    void selectUsers(const QStringList &names)
    {
        waitForList(lwUsers());
        for (const QString &name : names) {
            const QList<QListWidgetItem *> items = lwUsers()->findItems(name, Qt::MatchExactly);
            if (items.isEmpty())
                qFatal("%s is not in the user list", qPrintable(name));
            items.first()->setSelected(true);
        }
    }

    void send(const QString &text)
    {
        pteMessage()->setPlainText(text);
        pbSend()->click();
    }
};

// The client windows of one test, with a mark in each log to compare what came after it.
class ClientWindows
{
public:
    ClientWindow *add()
    {
        _windows.push_back(std::make_unique<ClientWindow>());
        return _windows.back().get();
    }

    // A new window, connected to port under name and logged in.
    ClientWindow *logIn(quint16 port, const QString &name)
    {
        ClientWindow *w = add();
        w->connectTo(port, name);
        if (!QTest::qWaitFor([w] { return w->pbSend()->isEnabled(); }))
            qWarning("%s was not logged in", qPrintable(name));
        return w;
    }

    // Closes the window added last.
    void closeLast() { _windows.pop_back(); }

    void clear() { _windows.clear(); }

    // Notes where each log stands; sinceMark gives the lines that came after.
    void mark()
    {
        _marks.clear();
        for (const auto &w : _windows)
            _marks.insert(w.get(), w->log().size());
    }

    Log sinceMark(const ClientWindow *w) const { return w->log().mid(_marks.value(w)); }

    // Sends a public message from w and waits until every window logged in shows it, so that
    // all that was sent before it has arrived everywhere. Returns its line.
    LogLine sync(ClientWindow *w)
    {
        const QString text = QStringLiteral("sync %1").arg(++_syncs);
        const bool toAll = w->cbToAll()->isChecked();
        w->cbToAll()->setChecked(true);
        w->send(text);
        w->cbToAll()->setChecked(toAll);
        for (const auto &other : _windows) {
            const auto shown = [&] { return other->log().last().text.endsWith("]: " + text); };
            if (other->pbSend()->isEnabled() && !QTest::qWaitFor(shown))
                qWarning("%s has not arrived", qPrintable(text));
        }
        return black("[" + w->leName()->text() + "]: " + text);
    }

private:
    std::vector<std::unique_ptr<ClientWindow>> _windows;
    QHash<const ClientWindow *, qsizetype> _marks;
    int _syncs = 0;
};
