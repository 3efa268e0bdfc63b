#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QTimer>

class QListWidget;

// What an accessibility client (a screen reader) sees of a log: a list whose lines are only ever
// put on top and never taken out. Qt's own face of a list keeps every row that a client has
// asked for and renumbers all of them at each new row, so that once a reader has gone through
// the log each new line costs as much as all the rows read (bench/RESULTS.md, "A screen reader
// on the log"); and Qt's AT-SPI bridge tells the client nothing of new rows, so a client that
// keeps what it has read never learns of them. Here a line is known by its place counted from
// the oldest, which a new line on top leaves as it is, so a new line costs the same whatever the
// client has read; and the lines that came in one pass of the event loop are told once, by one
// "created" event for the newest of them, not once a line.
class LogAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    // Gives log this face from now on; before it first shows, as a rule (a client that already
    // holds its old face is not told).
    static void attach(QListWidget *log);

    explicit LogAccessible(QListWidget *log);
    ~LogAccessible() override;
    LogAccessible(const LogAccessible &) = delete;
    LogAccessible &operator=(const LogAccessible &) = delete;

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::Role role() const override { return QAccessible::List; }
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    QAccessibleInterface *cellAt(int row, int column) const override;
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int columnCount() const override { return 1; }
    int rowCount() const override { return childCount(); }
    int selectedCellCount() const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return selectedCellCount(); }
    QList<QAccessibleInterface *> selectedCells() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *event) override;

private:
    QListWidget *log() const;
    // The line's place counted from the oldest, and back.
    int ageOf(int row) const { return childCount() - 1 - row; }
    int rowOf(int age) const { return childCount() - 1 - age; }
    void forgetLines();
    void tellNewLines();

    mutable QHash<int, QAccessible::Id> _lines; // by age, those a client has asked for
    QTimer _tell;                               // the end of a pass that brought lines

    friend class LogLineAccessible;
};
