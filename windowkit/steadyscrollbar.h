#pragma once

#include <QRect>
#include <QScrollBar>

// A scroll bar that repaints as what it shows changes, not at every change of its range: the
// range of a long list's bar grows with each new row, its handle mostly staying where it is.
class SteadyScrollBar : public QScrollBar
{
public:
    SteadyScrollBar(Qt::Orientation orientation, QWidget *parent);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What the bar's pixels depend on beside its size, style and state.
    struct Look
    {
        QRect handle;
        bool empty = true; // no range
        bool atStart = true;
        bool atEnd = true;
        bool operator==(const Look &other) const
        {
            return handle == other.handle && empty == other.empty && atStart == other.atStart &&
                   atEnd == other.atEnd;
        }
    };

    Look look() const;

    Look _painted;
    bool _everPainted = false;
};
