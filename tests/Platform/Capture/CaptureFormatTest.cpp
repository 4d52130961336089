/*
 * Tests conversion between GStreamer caps and CaptureFormat. It covers splitting a device's video
 * caps into formats and turning a format back into fixed caps with its exact frame rate. It also
 * covers building microphone formats around a native rate. Caps come from literal strings parsed
 * after GstSupport::ensureInitialized.
 */
#include "Platform/Capture/CaptureFormat.h"
#include "Platform/Capture/GstSupport.h"

#include <gtest/gtest.h>

namespace {
// GStreamer must be initialised before parsing; the parsed caps are released once they have been
// converted.
QList<CaptureFormat> videoFormats(const char* caps)
{
    GstSupport::ensureInitialized();
    GstCaps* parsed = gst_caps_from_string(caps);
    QList<CaptureFormat> formats = CaptureFormat::videoFormatsFromCaps(parsed);
    gst_caps_unref(parsed);
    return formats;
}
} // namespace

// What a V4L2 webcam typically advertises: MJPEG and raw at one size are two formats, with
// frame-rate lists, and odd devices give ranges.
TEST(CaptureFormatTest, VideoFormatsFromDeviceCaps)
{
    const QList<CaptureFormat> formats = videoFormats(
        "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction){ 30/1, 15/1 }; "
        "video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)720, framerate=(fraction){ 10/1, 5/1 }; "
        "video/x-raw, format=(string){ NV12, YUY2 }, width=(int)640, height=(int)480, framerate=(fraction)30000/1001; "
        "video/x-raw, format=(string)YUY2, width=(int)[ 16, 800 ], height=(int)[ 16, 600 ], framerate=(fraction)[ 1/1, 25/1 ]; "
        "video/x-raw, format=(string)YUY2, width=(int)320, height=(int)240, framerate=(fraction)0/1; "
        "audio/x-raw, rate=(int)48000");
    // Six formats from five video structures: the NV12/YUY2 list gives one format per pixel
    // format, and the audio structure is skipped.
    ASSERT_EQ(formats.size(), 6);
    EXPECT_EQ(formats[0].mediaSubtype, "image/jpeg");
    // JPEG has no pixel format; its maximum, 30, is the largest listed rate, and each of the two
    // listed rates becomes its own range.
    EXPECT_TRUE(formats[0].pixelFormat.isEmpty());
    EXPECT_EQ(formats[0].maxFrameRate(), 30);
    EXPECT_EQ(formats[0].videoSupportedFrameRateRanges.size(), 2);
    EXPECT_EQ(formats[1].pixelFormat, "YUY2");
    EXPECT_EQ(formats[1].maxFrameRate(), 10);
    EXPECT_EQ(formats[2].pixelFormat, "NV12");
    EXPECT_EQ(formats[3].pixelFormat, "YUY2");
    // 30000/1001 is about 29.97, and the range keeps the fraction's numerator as given.
    EXPECT_NEAR(formats[3].maxFrameRate(), 29.97, 0.001);
    EXPECT_EQ(formats[3].videoSupportedFrameRateRanges.first().maxNumerator, 30000);
    // For the range structure the upper width bound, 800, is used, and the rate range runs from 1
    // to 25.
    EXPECT_EQ(formats[4].width, 800);
    EXPECT_EQ(formats[4].videoSupportedFrameRateRanges.first().minFrameRate, 1);
    EXPECT_EQ(formats[4].maxFrameRate(), 25);
    // A variable rate (0/1) gives no frame-rate range.
    EXPECT_TRUE(formats[5].videoSupportedFrameRateRanges.isEmpty());
}

TEST(CaptureFormatTest, CapsOfAFormatKeepTheExactFraction)
{
    const QList<CaptureFormat> formats =
        videoFormats("image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction){ 30000/1001, 15/1 }");
    ASSERT_EQ(formats.size(), 1);
    // Of the listed rates, the caps keep only the highest one, as the exact fraction 30000/1001
    // rather than a rounded number.
    GstSupport::CapsRef caps(formats[0].toCaps());
    GstCaps* expected = gst_caps_from_string("image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)30000/1001");
    EXPECT_TRUE(gst_caps_is_equal(caps.get(), expected));
    gst_caps_unref(expected);
}

TEST(CaptureFormatTest, MicrophoneFormatsUseTheNativeRate)
{
    GstSupport::ensureInitialized();
    struct Case {
        const char* caps;
        double nativeRate;
        QList<int> bits;
        int channels;
    };
    // Each case gives caps, the native rate, the expected bit depths in order and the channel
    // count.
    const Case cases[] = {
        // A sound server offers every rate up to 384 kHz: the native rate is what counts.
        {"audio/x-raw, format=(string){ S16LE, S24LE, S32LE, F32LE }, rate=(int)[ 1, 384000 ], channels=(int)[ 1, 32 ]",
         44100, {16, 24}, 1},
        {"audio/x-raw, format=(string)F32LE, rate=(int)96000, channels=(int)2", 96000, {16, 24}, 2},
        {"audio/x-raw, format=(string)S16LE, rate=(int)48000, channels=(int)1", 48000, {16}, 1},
        {"audio/x-raw, format=(string)U8, rate=(int)8000, channels=(int)1", 0, {16}, 1},
    };
    // Every format must carry the native rate, or 48000 when it is 0, and the case's channel
    // count; a channel range gives 1.
    for (const Case& c : cases) {
        GstCaps* caps = gst_caps_from_string(c.caps);
        const QList<CaptureFormat> formats = CaptureFormat::audioFormatsFromCaps(caps, c.nativeRate);
        gst_caps_unref(caps);
        QList<int> bits;
        for (const CaptureFormat& f : formats) {
            bits.append(f.bitsPerChannel);
            EXPECT_EQ(f.sampleRate, c.nativeRate > 0 ? c.nativeRate : 48000) << c.caps;
            EXPECT_EQ(f.channelCount, c.channels) << c.caps;
        }
        EXPECT_EQ(bits, c.bits) << c.caps;
    }
}
