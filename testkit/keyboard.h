#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QMetaType>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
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
// has the keyboard at each step gets that step; none has it at a step that is skipped. The
// program's event loop runs after each step, as it does between a keyboard's repeats.
inline void hold(const Key &key, int repeats)
{
    const char ascii = QTest::keyToAscii(key.key);
    const QString text = ascii ? QString(QChar::fromLatin1(ascii)) : QString();
    if (QWindow *window = QGuiApplication::focusWindow())
        QTest::keyPress(window, key.key, key.modifiers);
    for (int i = 0; i < repeats * 2; ++i) {
        if (QWindow *window = QGuiApplication::focusWindow())
            QTest::simulateEvent(window, i % 2 == 1, key.key, key.modifiers, text, true);
        else
            QCoreApplication::processEvents(); // as simulateEvent does after its event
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

// A user who closes the first message box that opens while it lives with a key held a little
// long: the box closes on the press or the release, the rest of the key goes to the window
// beneath, to which the keyboard comes back. Each box that opens after that one is closed by a
// click on its Ok, so that a window that opens box after box comes to an end.
class KeyHeldInBox
{
public:
    KeyHeldInBox(QWidget *window, const Key &key, int repeats) : _windowManager(window)
    {
        QObject::connect(&_holder, &QTimer::timeout, [this, window, key, repeats] {
            QMessageBox *box = openBox();
            if (!box || _held || QGuiApplication::focusWindow() != box->windowHandle())
                return;
            _held = true;
            _first = box;
            _boxes.append(box->windowTitle() + QStringLiteral(": ") + box->text());
            hold(key, repeats);
            _keyboardBack = QGuiApplication::focusWindow() == window->windowHandle();
            _released = true;
        });
        // A timer of its own: the holder's does not fire while it holds the key, in the boxes
        // that open meanwhile.
        QObject::connect(&_closer, &QTimer::timeout, [this] {
            QMessageBox *box = openBox();
            if (!box || !_held || (box == _first && !_released))
                return;
            _boxes.append(box->windowTitle() + QStringLiteral(": ") + box->text());
            box->button(QMessageBox::Ok)->click();
        });
        _holder.start(10);
        _closer.start(10);
    }

    // "title: text" of each box, in the order they opened; the first box twice if the key left
    // it open.
    QStringList boxes() const { return _boxes; }

    // Whether the key has been held and let go, and no box is open.
    bool done() const { return _released && !openBox(); }

    // Whether the rest of the key had the window to go to.
    bool keyboardBack() const { return _keyboardBack; }

private:
    static QMessageBox *openBox()
    {
        return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    }

    KeyboardComesBack _windowManager;
    QTimer _holder;
    QTimer _closer;
    bool _held = false;
    QPointer<QMessageBox> _first;
    bool _released = false;
    bool _keyboardBack = false;
    QStringList _boxes;
};

} // namespace Keyboard

Q_DECLARE_METATYPE(Keyboard::Key)
