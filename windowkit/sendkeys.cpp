/*
 * Filters the editor's key presses, turning Ctrl with Return or Enter into a click of the send
 * button.
 */
#include "sendkeys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPlainTextEdit>

SendKeys::SendKeys(QPlainTextEdit *editor, QAbstractButton *send) : QObject(editor), _send(send)
{
    editor->installEventFilter(this);
    connect(send, &QAbstractButton::clicked, editor, [editor] { editor->setFocus(); });
}

bool SendKeys::eventFilter(QObject *, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // Keypad Enter carries KeypadModifier, which would otherwise make it differ from Return.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)
        return false; // the editor breaks the line
    if (modifiers == Qt::ControlModifier && !key->isAutoRepeat())
        _send->click(); // nothing while the button is disabled
    // Swallows held-down repeats and other modifiers too, so that neither the editor nor its
    // parents get them.
    return true;
}
