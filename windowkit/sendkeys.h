#pragma once

#include <QObject>

class QAbstractButton;
class QPlainTextEdit;

// The keys of a window's message editor, and where the keyboard goes after a send. In the
// editor, Ctrl+Return and Ctrl+Enter (either key) do what a click on the send button does, once
// for each press however long the key is held; Return or Enter alone, or with Shift, breaks the
// line; with any other modifier they do nothing. So none of them leaves the editor for the
// window, where a dialog would press its default button with it. After every click of the send
// button the keyboard is back in the editor, so that what is typed next goes into the next
// message, not to the button, where each blank would send again.
class SendKeys : public QObject
{
    Q_OBJECT

public:
    // A child of the editor.
    SendKeys(QPlainTextEdit *editor, QAbstractButton *send);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractButton *_send;
};
