#pragma once

#include <QList>
#include <QObject>

class QDialog;
class QWidget;

// What Return, Enter and Escape do in a dialog. Return or Enter (alone, or Enter on the keypad)
// in one of the fields emits enterInField, once for each press however long the key is held;
// left to the dialog from anywhere else, they press nothing, where a dialog would press its
// default button. No repeat of the three presses a button of the dialog or acts on the dialog
// itself: the rest of a key held down as it closed a message box comes to the window, where each
// repeat would press the button again (and open the box again) or close the window.
class DialogKeys : public QObject
{
    Q_OBJECT

public:
    // A child of window; the buttons are those window has now.
    DialogKeys(QDialog *window, const QList<QWidget *> &fields);

signals:
    void enterInField();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QDialog *_window;
    QList<QWidget *> _fields;
};
