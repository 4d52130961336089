#include "Views/Processing/PostControls.h"

#include <QImage>
#include <gtest/gtest.h>

// The dot sits inside its clear margin at the asked pixel ratio: a row's score dot and a
// stage dot keep their sizes and places.
TEST(PostControlsDot, FillsOnlyTheCircleInsideItsMargin)
{
    struct Case {
        const char* name;
        int diameter;
        int inset;
        qreal ratio;
        int pixels; // side in device pixels
    };
    const std::vector<Case> cases{
        {"score dot", 6, 3, 1.0, 12},
        {"stage dot", 8, 0, 2.0, 16},
    };
    const QColor fill(10, 200, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPixmap pixmap = PostUi::dotPixmap(fill, c.diameter, c.inset, c.ratio);
        EXPECT_EQ(pixmap.width(), c.pixels);
        EXPECT_EQ(pixmap.height(), c.pixels);
        EXPECT_EQ(pixmap.devicePixelRatio(), c.ratio);
        const QImage image = pixmap.toImage();
        const int middle = c.pixels / 2;
        EXPECT_EQ(image.pixelColor(middle, middle).rgb(), fill.rgb());
        EXPECT_EQ(image.pixelColor(middle, middle).alpha(), 255);
        // Corners lie outside the circle; the margin stays clear along the edges.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        EXPECT_EQ(image.pixelColor(c.pixels - 1, c.pixels - 1).alpha(), 0);
        if (c.inset > 0) {
            const int margin = int(c.inset * c.ratio);
            for (int x = 0; x < c.pixels; ++x)
                EXPECT_EQ(image.pixelColor(x, margin / 2).alpha(), 0) << x;
        }
    }
}
