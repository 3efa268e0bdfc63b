#include "logview.h"

#include <QEvent>
#include <QHash>
#include <QListWidget>
#include <QStyledItemDelegate>

namespace {

// Remembers the size of each line of a log, which never changes once the line is written, so
// that a layout of the whole log measures only its new lines. The lines are told apart by their
// items, which QListWidget's model indexes point at.
class LogLineDelegate : public QStyledItemDelegate
{
public:
    explicit LogLineDelegate(QListWidget *log) : QStyledItemDelegate(log)
    {
        QAbstractItemModel *model = log->model();
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this, model](const QModelIndex &, int first, int last) {
                    for (int row = first; row <= last; ++row)
                        _sizes.remove(model->index(row, 0).internalPointer());
                });
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { _sizes.clear(); });
        log->installEventFilter(this);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto known = _sizes.constFind(index.internalPointer());
        if (known != _sizes.constEnd())
            return *known;
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        _sizes.insert(index.internalPointer(), size);
        return size;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent()) // an editor: the base class looks after it
            return QStyledItemDelegate::eventFilter(watched, event);
        // A new font or style measures every line anew.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            _sizes.clear();
        return false;
    }

private:
    mutable QHash<const void *, QSize> _sizes;
};

} // namespace

void setUpLogView(QListWidget *log)
{
    log->setLayoutMode(QListView::Batched);
    log->setItemDelegate(new LogLineDelegate(log));
}
