/*
 * Filters the events of a dialog and of the buttons it has at construction: true from
 * eventFilter() swallows a key press, false lets it go on to the widget it was sent to.
 */
#include "dialogkeys.h"

#include <QAbstractButton>
#include <QDialog>
#include <QKeyEvent>

DialogKeys::DialogKeys(QDialog *window, const QList<QWidget *> &fields)
    : QObject(window), _window(window), _fields(fields)
{
    window->installEventFilter(this);
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>())
        button->installEventFilter(this);
}

bool DialogKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter && key->key() != Qt::Key_Escape)
        return false;
    // Comes before the test of the receiver, so that repeats are swallowed for the buttons as well
    // as for the window.
    if (key->isAutoRepeat())
        return true;
    if (watched != _window || !enter)
        return false; // a button's own press, or the dialog's Escape
    // Enter on the keypad carries KeypadModifier, so that one is masked out; Shift+Return emits
    // nothing, but is still swallowed below.
    if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        _fields.contains(_window->focusWidget()))
        emit enterInField();
    return true;
}
