#pragma once

#include <QApplication>
#include <QMetaType>
#include <QWidget>
#include <QWindow>
#include <QtTest>

// Keys as a keyboard sends them: each event goes to the window that has the keyboard at that
// moment, which hands it to the shortcuts and then to its focus widget. A key that closes a box
// sends the rest of itself, its repeats and its release, to the window beneath.
namespace Keyboard {

// A key with the modifiers it comes with: Qt::KeypadModifier for a key of the keypad.
struct Key
{
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers;
};

// The keys that send from a message editor, on the main keyboard and on the keypad.
inline const Key ctrlReturn{Qt::Key_Return, Qt::ControlModifier};
inline const Key ctrlEnter{Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier};

// Text typed, one key after the other.
inline void type(const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(QGuiApplication::focusWindow(), c.toLatin1());
}

// A key held down until the keyboard repeats it: the press, repeats times a release and a press
// marked as repeats (as X11 and Wayland send a held key), then the release. Whichever window
// has the keyboard at each step gets that step; none has it at a step that is skipped.
inline void hold(const Key &key, int repeats)
{
    const char ascii = QTest::keyToAscii(key.key);
    const QString text = ascii ? QString(QChar::fromLatin1(ascii)) : QString();
    if (QWindow *window = QGuiApplication::focusWindow())
        QTest::keyPress(window, key.key, key.modifiers);
    for (int i = 0; i < repeats * 2; ++i) {
        if (QWindow *window = QGuiApplication::focusWindow())
            QTest::simulateEvent(window, i % 2 == 1, key.key, key.modifiers, text, true);
    }
    if (QWindow *window = QGuiApplication::focusWindow())
        QTest::keyRelease(window, key.key, key.modifiers);
}

// A key pressed and released.
inline void click(const Key &key)
{
    hold(key, 0);
}

// Plays a desktop's window manager, which the offscreen platform lacks: while it lives, when
// another window closes, the keyboard goes back to this one.
class KeyboardComesBack : public QObject
{
public:
    explicit KeyboardComesBack(QWidget *window) : _window(window)
    {
        QApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && watched != _window && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow() && _window->isVisible())
            _window->activateWindow();
        return false;
    }

private:
    QWidget *_window;
};

} // namespace Keyboard

Q_DECLARE_METATYPE(Keyboard::Key)
