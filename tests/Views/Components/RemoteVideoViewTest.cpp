/*
 * Checks how remote I420 frames become RGBA images and how they are shown. The conversion tests
 * call WebRTCVideoNSView::convertI420 on buffers built here. The view tests push frames through an
 * RTCVideoTrack into a RemoteVideoView, then read the painted widget, the inner view's shown count
 * and its last image. A track's renderer count shows whether the view is attached to it.
 */
#include "Views/Components/RemoteVideoView.h"
#include "support/TestEnvironment.h"

#include <QImage>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// A buffer of one colour (Y, U, V) everywhere.
std::shared_ptr<RTCI420Buffer> solid(int width, int height, uint8_t y, uint8_t u, uint8_t v)
{
    // Each chroma plane gets (height + 1) / 2 rows, so a height of 3 still gets its second chroma
    // row. Every plane is filled across its full stride, padding included.
    auto buffer = std::make_shared<RTCI420Buffer>(width, height);
    std::fill_n(buffer->mutableDataY(), size_t(buffer->strideY()) * height, y);
    std::fill_n(buffer->mutableDataU(), size_t(buffer->strideU()) * ((height + 1) / 2), u);
    std::fill_n(buffer->mutableDataV(), size_t(buffer->strideV()) * ((height + 1) / 2), v);
    return buffer;
}

QRgb rgbaAt(const QImage& image, int x, int y)
{
    // The four bytes are read in memory order, so the check is on the byte layout R, G, B, A and
    // not on how QImage::pixel would read the pixel.
    const uint8_t* p = image.constScanLine(y) + 4 * x;
    return qRgba(p[0], p[1], p[2], p[3]);
}

TEST(RemoteVideoConversion, FullRangeVectorsTruncatedAndClamped)
{
    // The expected values follow R = Y + 1.402(V − 128), G = Y − 0.344(U − 128) − 0.714(V − 128)
    // and B = Y + 1.772(U − 128), cut toward zero and clamped to 0–255. For Y 128, U 0, V 0 that
    // gives R = −51.5 → 0, G = 263.4 → 255 and B = −98.8 → 0.
    const struct {
        uint8_t y, u, v;
        QRgb expected;
    } table[] = {
        {255, 128, 128, qRgba(255, 255, 255, 255)},
        {16, 128, 128, qRgba(16, 16, 16, 255)},  // no range expansion
        {0, 128, 255, qRgba(178, 0, 0, 255)},    // R = 127 × 1.402 = 178.05, G = −90.7 → 0
        {128, 0, 0, qRgba(0, 255, 0, 255)},
        {0, 128, 128, qRgba(0, 0, 0, 255)},
        {200, 255, 0, qRgba(20, 247, 255, 255)}, // R = 200 − 179.46 → 20; G = 200 − 43.71 + 91.41 → 247
    };
    for (const auto& row : table) {
        const QImage image = WebRTCVideoNSView::convertI420(*solid(2, 2, row.y, row.u, row.v));
        ASSERT_EQ(image.size(), QSize(2, 2));
        EXPECT_EQ(rgbaAt(image, 1, 1), row.expected) << int(row.y) << "," << int(row.u) << "," << int(row.v);
    }
}

TEST(RemoteVideoConversion, OddSizesUseTheChromaOfTheirPairAndRowsArePacked)
{
    // 3 × 3: chroma is 2 × 2; the last column and row share the chroma of (x div 2, y div 2).
    auto buffer = std::make_shared<RTCI420Buffer>(3, 3);
    std::fill_n(buffer->mutableDataY(), 9, uint8_t(100));
    // U runs row by row: (0,0) 128, (1,0) 0, (0,1) 128, (1,1) 255. So pixels (2,0) and (2,1) take
    // U 0 from (1,0), pixel (0,2) takes 128 from (0,1), and pixel (2,2) takes 255 from (1,1).
    const uint8_t u[] = {128, 0, 128, 255};
    std::copy(std::begin(u), std::end(u), buffer->mutableDataU());
    std::fill_n(buffer->mutableDataV(), 4, uint8_t(128));
    const QImage image = WebRTCVideoNSView::convertI420(*buffer);
    ASSERT_EQ(image.size(), QSize(3, 3));
    // Twelve bytes per line is 3 pixels × 4 bytes, with nothing after the row.
    EXPECT_EQ(image.bytesPerLine(), 12);
    const QRgb grey = qRgba(100, 100, 100, 255);
    const QRgb lowU = qRgba(100, 144, 0, 255);    // U = −128: G = 100 + 44.05, B = 100 − 226.8
    const QRgb highU = qRgba(100, 56, 255, 255);  // U = 127: G = 100 − 43.7, B = 100 + 225.0
    EXPECT_EQ(rgbaAt(image, 1, 0), grey);
    EXPECT_EQ(rgbaAt(image, 2, 0), lowU);
    EXPECT_EQ(rgbaAt(image, 2, 1), lowU);
    EXPECT_EQ(rgbaAt(image, 0, 2), grey);
    EXPECT_EQ(rgbaAt(image, 2, 2), highU);

    // A frame without pixels gives no image.
    EXPECT_TRUE(WebRTCVideoNSView::convertI420(RTCI420Buffer(0, 4)).isNull());
}

// This buffer reports a 4 × 4 size but is not an RTCI420Buffer, so a frame carrying it is expected
// to be skipped.
class NotI420 : public RTCVideoFrameBuffer {
public:
    int width() const override { return 4; }
    int height() const override { return 4; }
};

TEST(RemoteVideoView, ShowsFramesAspectFilledAndSkipsOtherKinds)
{
    auto track = std::make_shared<RTCVideoTrack>(QStringLiteral("remote"), nullptr);
    RemoteVideoView view(track);
    view.resize(100, 100);
    view.show();
    WebRTCVideoNSView* video = view.videoView();

    // Black before any frame.
    EXPECT_EQ(view.grab().toImage().pixelColor(50, 50), QColor(Qt::black));

    // 200 × 100: the left half red-ish, the right half blue-ish. Filling a square view crops
    // the sides, so the left edge shows red and the right edge blue, without black bars.
    auto buffer = std::make_shared<RTCI420Buffer>(200, 100);
    // With Y 76, the left half (U 85, V 255) gives about R 254, G 0, B 0, and the right half (U
    // 255, V 107) about R 46, G 47, B 255. U and V are indexed with a row length of 100, half the
    // width.
    std::fill_n(buffer->mutableDataY(), 200 * 100, uint8_t(76));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            buffer->mutableDataU()[y * 100 + x] = x < 50 ? 85 : 255;
            buffer->mutableDataV()[y * 100 + x] = x < 50 ? 255 : 107;
        }
    RTCVideoFrame frame{buffer};
    track->deliverFrame(frame);
    // The count is polled rather than read at once, so a frame handed on through the event loop is
    // still counted.
    ASSERT_TRUE(waitUntil([&] { return video->framesShown() == 1; }));
    EXPECT_EQ(video->videoSize(), QSize(200, 100));
    const QImage shot = view.grab().toImage();
    // Filling 100 × 100 scales the 200 × 100 frame by max(100/200, 100/100) = 1 and shows frame
    // columns 50 to 149. View x 2 is therefore frame x 52, in the red half, and view x 97 is frame
    // x 147, in the blue half. Rows 2 and 97 both lie inside the picture.
    EXPECT_GT(qRed(shot.pixel(2, 50)), 200);
    EXPECT_LT(qBlue(shot.pixel(2, 50)), 60);
    EXPECT_GT(qBlue(shot.pixel(97, 50)), 200);
    EXPECT_NE(shot.pixelColor(50, 2), QColor(Qt::black));
    EXPECT_NE(shot.pixelColor(50, 97), QColor(Qt::black));

    // A frame that is not I420 is skipped; the picture stays.
    track->deliverFrame(RTCVideoFrame{std::make_shared<NotI420>()});
    track->deliverFrame(RTCVideoFrame{});
    video->renderFrame(nullptr);
    testsupport::spin(50);
    EXPECT_EQ(video->framesShown(), 1u);
    EXPECT_EQ(video->image().size(), QSize(200, 100));
}

TEST(RemoteVideoView, AttachesOnlyTheTrackItWasMadeWithAndDetachesWhenDestroyed)
{
    auto track = std::make_shared<RTCVideoTrack>(QStringLiteral("first"), nullptr);
    auto other = std::make_shared<RTCVideoTrack>(QStringLiteral("second"), nullptr);
    {
        RemoteVideoView view(track);
        EXPECT_EQ(track->rendererCount(), 1);
        EXPECT_EQ(view.coordinator().track, track);
        EXPECT_EQ(view.coordinator().view, view.videoView());
        // Setting another track after construction attaches nothing, and the view stays on the
        // track it was made with.
        view.setVideoTrack(other);
        EXPECT_EQ(other->rendererCount(), 0);
        EXPECT_EQ(track->rendererCount(), 1);
    }
    EXPECT_EQ(track->rendererCount(), 0);

    RemoteVideoView empty(nullptr);
    EXPECT_FALSE(empty.coordinator().track);
    empty.setVideoTrack(track);
    EXPECT_EQ(track->rendererCount(), 0);
    empty.resize(40, 40);
    EXPECT_EQ(empty.grab().toImage().pixelColor(20, 20), QColor(Qt::black));
}

} // namespace
