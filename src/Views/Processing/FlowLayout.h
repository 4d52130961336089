#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <limits>
#include <vector>

// Wraps a row of items into lines like words in a paragraph: an item goes to a new line
// when it would pass the width and the line already holds something; items on a line
// share its top edge. `spacing` is both the gap between neighbours and between lines.
// The reported width includes the spacing after the last item of the widest line.
struct FlowLayout {
    struct Arrangement {
        std::vector<QPointF> positions; // top-left of each item, in item order
        QSizeF size;
    };
    static Arrangement arrange(const std::vector<QSizeF>& sizes, double spacing,
                               double maxWidth = std::numeric_limits<double>::infinity());
};

// Times on the post-production screens.
namespace PostTime {
// "%d:%02d" of whole minutes and seconds, minutes never folded into hours (3725 s is
// "62:05"). Seconds are truncated toward zero; values below 0 or not finite read
// "0:00", values beyond the 64-bit range are clamped.
QString minutesSeconds(double seconds);
} // namespace PostTime
