/*
 * Gives marked list widgets an accessible face of their own. attach() sets a property and installs
 * a factory; when Qt next needs a face for such a list, the factory finds the property and makes a
 * LogAccessible. That makes the face of a line when it is first asked for, registers it with
 * QAccessible and keeps its id by age; ages are turned into rows from the current count. Model
 * changes come to modelChange(), where rows on top start the timer that leads to tellNewLines(),
 * and changes that may shift ages drop the kept lines.
 */
#include "logaccessible.h"

#include <QItemSelectionModel>
#include <QListWidget>
#include <QPointer>

#include <utility>

namespace {

// Set by attach() and read by logFactory(), which leaves a QListWidget without it to Qt's other
// factories.
const char logProperty[] = "chatLogAccessible";

QAccessibleInterface *logFactory(const QString &className, QObject *object)
{
    // Qt asks with the name of the object's class and then of its base classes, so a subclass of
    // QListWidget gets here too, and the cast below holds. Null lets Qt look further.
    if (className != QLatin1String("QListWidget") || !object->property(logProperty).toBool())
        return nullptr;
    return new LogAccessible(static_cast<QListWidget *>(object));
}

} // namespace

// One line of a log, known by its age: its place counted from the oldest line.
class LogLineAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface
{
public:
    LogLineAccessible(QListWidget *log, int age) : _log(log), _age(age) {}

    int age() const { return _age; }
    bool isOf(const QListWidget *log) const { return _log == log; }

    // A client may hold a line longer than the log or the row lasts: _log is null once the list is
    // destroyed, and the age is out of range once too few rows are left.
    bool isValid() const override { return _log && _age >= 0 && _age < _log->count(); }
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(_log.data());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text type) const override
    {
        if (!isValid())
            return {};
        const QModelIndex index = modelIndex();
        switch (type) {
        case QAccessible::Name: {
            // The text set for accessibility wins; a line without one is read out as it is
            // displayed.
            const QString text = index.data(Qt::AccessibleTextRole).toString();
            return text.isEmpty() ? index.data(Qt::DisplayRole).toString() : text;
        }
        case QAccessible::Description:
            return index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect() counts from the viewport's corner, while a client expects screen
        // coordinates. A null rect is handed on without a screen position.
        QRect rect = _log->visualRect(modelIndex());
        if (!rect.isNull())
            rect.translate(_log->viewport()->mapToGlobal(QPoint(0, 0)));
        return rect;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        const QModelIndex index = modelIndex();
        // In screen coordinates, as rect() is, so the two can be compared. A line scrolled out of
        // view, or one with a null rect, is reported as invisible.
        const QRect shown(_log->viewport()->mapToGlobal(QPoint(0, 0)), _log->viewport()->size());
        if (!shown.intersects(rect()))
            state.invisible = true;
        const QItemSelectionModel *selection = _log->selectionModel();
        state.selected = selection->isSelected(index);
        state.focused = selection->currentIndex() == index;
        if (index.flags() & Qt::ItemIsSelectable) {
            state.selectable = true;
            state.focusable = true;
            state.multiSelectable = _log->selectionMode() == QAbstractItemView::MultiSelection;
            state.extSelectable = _log->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast moves the pointer to the cell base, which lies elsewhere in the object than the
        // first base; a plain this passed through void * would be read as the wrong type.
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface *>(this)
                   : nullptr;
    }

    bool isSelected() const override
    {
        return isValid() && _log->selectionModel()->isSelected(modelIndex());
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return isValid() ? row() : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    // With 5 lines the top one has age 4 and row 5 - 1 - 4 = 0; after one more on top, the same
    // age gives row 6 - 1 - 4 = 1.
    int row() const { return _log->count() - 1 - _age; }
    QModelIndex modelIndex() const { return _log->model()->index(row(), 0); }

    QPointer<QListWidget> _log;
    int _age;
};

void LogAccessible::attach(QListWidget *log)
{
    // A static local is initialised once, so the factory is installed once however many logs are
    // attached.
    static const bool installed = [] {
        QAccessible::installFactory(logFactory);
        return true;
    }();
    Q_UNUSED(installed)
    log->setProperty(logProperty, true);
    // A face made before this one (accessibility was on already) gives way to it.
    if (QAccessible::isActive()) {
        // The property must be set by now: a face that this query has to make then comes from
        // logFactory() and passes the cast below. Once an older face is deleted, the next query
        // makes a new one.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(log);
        if (face && !dynamic_cast<LogAccessible *>(face))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
    }
}

LogAccessible::LogAccessible(QListWidget *log) : QAccessibleWidget(log, QAccessible::List)
{
    _tell.setSingleShot(true);
    // With a zero interval the timer fires when control is back in the event loop, so rows
    // inserted one after another in the same handler share one timeout.
    _tell.setInterval(0);
    // There is no context object, as this class is no QObject; the timer is a member, so the
    // connection ends with it and the lambda cannot run on a destroyed face.
    QObject::connect(&_tell, &QTimer::timeout, [this] { tellNewLines(); });
}

LogAccessible::~LogAccessible()
{
    forgetLines();
}

QListWidget *LogAccessible::log() const
{
    return static_cast<QListWidget *>(widget());
}

void *LogAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

int LogAccessible::childCount() const
{
    return log()->count();
}

QAccessibleInterface *LogAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // The key stays right as rows are added: with 100 lines row 0 has age 99, and after one more
    // on top the same line is row 1, whose age is 101 - 1 - 1 = 99 again.
    const int age = ageOf(index);
    const auto known = _lines.constFind(age);
    if (known != _lines.constEnd())
        return QAccessible::accessibleInterface(*known);
    auto *line = new LogLineAccessible(log(), age);
    // Registering hands the face over to QAccessible, which is why only its id is kept here and
    // forgetLines() must delete it through QAccessible.
    _lines.insert(age, QAccessible::registerAccessibleInterface(line));
    return line;
}

int LogAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // The cast gives null for a null child or another kind of face, and a line of another log is
    // turned away by isOf(), since its age would mean a different line here.
    const auto *line = dynamic_cast<const LogLineAccessible *>(child);
    return line && line->isOf(log()) && line->isValid() ? rowOf(line->age()) : -1;
}

QAccessibleInterface *LogAccessible::childAt(int x, int y) const
{
    // The point comes in screen coordinates. One below the last line hits no index, and so gives
    // no child.
    const QModelIndex index = log()->indexAt(log()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface *LogAccessible::focusChild() const
{
    // The list's current line, whether or not the list itself has the keyboard focus.
    const QModelIndex current = log()->currentIndex();
    return current.isValid() ? child(current.row()) : nullptr;
}

QAccessibleInterface *LogAccessible::cellAt(int row, int column) const
{
    return column == 0 ? child(row) : nullptr;
}

int LogAccessible::selectedCellCount() const
{
    return int(log()->selectionModel()->selectedRows().size());
}

QList<QAccessibleInterface *> LogAccessible::selectedCells() const
{
    QList<QAccessibleInterface *> cells;
    for (const int row : selectedRows())
        cells.append(child(row));
    return cells;
}

QList<int> LogAccessible::selectedRows() const
{
    QList<int> rows;
    // The rows come in the selection model's order, which need not be from top to bottom.
    for (const QModelIndex &index : log()->selectionModel()->selectedRows())
        rows.append(index.row());
    return rows;
}

bool LogAccessible::isRowSelected(int row) const
{
    return log()->selectionModel()->isRowSelected(row, QModelIndex());
}

bool LogAccessible::selectRow(int row)
{
    const QModelIndex index = log()->model()->index(row, 0);
    if (!index.isValid() || log()->selectionMode() == QAbstractItemView::NoSelection)
        return false;
    // The selection model does not know the view's selection mode: Select alone would leave the
    // earlier line selected beside the new one. In the multiple modes the row is meant to be
    // added.
    if (log()->selectionMode() == QAbstractItemView::SingleSelection)
        log()->clearSelection();
    log()->selectionModel()->select(index, QItemSelectionModel::Select);
    return true;
}

bool LogAccessible::unselectRow(int row)
{
    const QModelIndex index = log()->model()->index(row, 0);
    if (!index.isValid())
        return false;
    log()->selectionModel()->select(index, QItemSelectionModel::Deselect);
    return true;
}

void LogAccessible::modelChange(QAccessibleTableModelChangeEvent *event)
{
    switch (event->modelChangeType()) {
    case QAccessibleTableModelChangeEvent::RowsInserted:
        // A row put in lower down shifts the ages above it: with 5 lines and one inserted at row
        // 2, the top line goes from age 4 to 5, and the face kept under 4 would speak for the line
        // below it.
        if (event->firstRow() != 0)
            break;
        // On top: every line keeps its age. The client hears of them as the pass ends.
        if (!_tell.isActive())
            _tell.start();
        return;
    // The kept faces hold no text or state; they read the model at each call, so there is nothing
    // to refresh.
    case QAccessibleTableModelChangeEvent::DataChanged:
        return;
    default:
        break;
    }
    // Lines moved otherwise (a log never does): the lines known by age are no more.
    forgetLines();
}

void LogAccessible::forgetLines()
{
    // Clearing the hash alone would leave the faces registered with QAccessible, and child() would
    // then register second ones for the same lines.
    for (const QAccessible::Id id : std::as_const(_lines))
        QAccessible::deleteAccessibleInterface(id);
    _lines.clear();
}

void LogAccessible::tellNewLines()
{
    // The rows may be gone, or accessibility switched off, between the start of the timer and its
    // timeout.
    if (childCount() == 0 || !QAccessible::isActive())
        return;
    QAccessibleEvent created(log(), QAccessible::ObjectCreated);
    // Child 0 is the top row at this moment, so the event names the newest line even if more came
    // after the timer was started.
    created.setChild(0);
    QAccessible::updateAccessibility(&created);
}
