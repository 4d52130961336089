/*
 * Computes wrapped item positions for a flow of boxes, and formats second counts as minutes and
 * seconds for the post-production screens.
 */
#include "Views/Processing/FlowLayout.h"

#include "Utilities/Log.h"

#include <algorithm>
#include <cmath>

FlowLayout::Arrangement FlowLayout::arrange(const std::vector<QSizeF>& sizes, double spacing, double maxWidth)
{
    Arrangement result;
    result.positions.reserve(sizes.size());
    double x = 0;
    double y = 0;
    double lineHeight = 0;
    double maxX = 0;
    for (const QSizeF& size : sizes) {
        // The x > 0 check keeps an item wider than maxWidth alone on its line, rather than leaving
        // an empty line before it.
        if (x + size.width() > maxWidth && x > 0) {
            y += lineHeight + spacing;
            lineHeight = 0;
            x = 0;
        }
        result.positions.emplace_back(x, y);
        x += size.width() + spacing;
        maxX = std::max(maxX, x);
        lineHeight = std::max(lineHeight, size.height());
    }
    result.size = QSizeF(maxX, y + lineHeight);
    return result;
}

namespace PostTime {
QString minutesSeconds(double seconds)
{
    long long total = 0;
    if (std::isfinite(seconds) && seconds > 0)
        total = seconds >= 9.2e18 ? 9200000000000000000LL : (long long)seconds;
    return Fmt::c("%lld:%02lld", total / 60, total % 60);
}
} // namespace PostTime
