#pragma once

#include "rowlines.h"

#include <QElapsedTimer>
#include <QStyledItemDelegate>

class LongListView;

// Draws and measures the rows of a long list as the stock delegate does, but a tall row (a
// message of thousands of lines) only in the lines that show, and measured line by line rather
// than laid out whole. The sizes it gives are those its view keeps (RowSizes), or measured.
//
// Measuring a row's width shapes its text, some microseconds a line, more than the rest of a
// line's cost; under a flood of lines that is most of the window's. So only a few rows are
// measured whole in each tick as they are laid out; beyond them, a row whose height follows
// from its lines (every character drawn by the row's own font) gets its height alone, and its
// width later (measureForLayout); it is drawn without it.
class LongListDelegate : public QStyledItemDelegate
{
public:
    // Rows measured whole as they are laid out, each display tick, and for how long at most.
    static constexpr int measuredPerTick = 2; // a trickle's lines, each at once
    static constexpr qint64 measuringPerTickNs = 2'000'000;

    explicit LongListDelegate(LongListView *view);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // The size of a row to be laid out: measured whole while this tick's share lasts, else
    // (mayWait) its height alone where its lines give it, with a negative width.
    QSize measureForLayout(const QStyleOptionViewItem &option, const QModelIndex &index,
                           bool mayWait);
    // The size of a row as QStyledItemDelegate::sizeHint() gives it.
    QSize measure(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    // A new font or style: what is known of the old one goes.
    void forgetFonts() { _facts.forget(); }

private:
    QSize measure(const QStyleOptionViewItem &opt) const;
    FontFacts &factsFor(const QStyleOptionViewItem &option) const;
    int plainHeight(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    int styleLineHeight(const QStyleOptionViewItem &option) const;
    bool paintedFromStart(QPainter *painter, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const;
    void paintRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                  const QSize &size) const;
    bool shareLeft();

    LongListView *_view;
    // What is known of the rows' font, looked up as the rows ask for it: no state of the rows.
    mutable FontFacts _facts;
    QElapsedTimer _tick; // rows measured whole in this tick, since it began, and how long
    int _measured = 0;
    qint64 _spentNs = 0;
};
