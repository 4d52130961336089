#pragma once

#include <QList>
#include <QString>
#include <gst/gst.h>

// One frame-rate range a video format supports, in frames per second.
struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    // The largest rate as the exact fraction the device advertised (30000/1001, not 29.97).
    int maxNumerator = 0;
    int maxDenominator = 1;
    bool operator==(const FrameRateRange&) const = default;
};

// One capture format of a device: a video format (media type, pixel format, frame size,
// frame-rate ranges) or an audio format (sample rate, channels, bits, float).
// A camera offering MJPEG and raw at one size has two formats.
struct CaptureFormat {
    enum class MediaType { video, audio };

    MediaType mediaType = MediaType::video;
    QString mediaSubtype;   // caps name: "video/x-raw", "image/jpeg", "audio/x-raw"
    QString pixelFormat;    // raw video format ("I420", "YUY2", …); empty for compressed video

    int width = 0;
    int height = 0;
    QList<FrameRateRange> videoSupportedFrameRateRanges;

    double sampleRate = 0;
    int channelCount = 0;
    int bitsPerChannel = 0;
    bool isFloat = false;

    bool isValid() const { return mediaType == MediaType::audio ? sampleRate > 0 : width > 0 && height > 0; }
    // The largest max rate of all ranges, 0 without ranges.
    double maxFrameRate() const;
    // Exact caps for a capsfilter in front of the device's source element (video: at the
    // largest frame rate; audio: rate, channels and a sample format of these bits).
    GstCaps* toCaps() const;
    QString description() const;

    bool operator==(const CaptureFormat&) const = default;

    // The video formats of a device's caps: one per caps structure and frame size
    // (size lists expand, size ranges give their largest size). Structures with no usable size are skipped.
    static QList<CaptureFormat> videoFormatsFromCaps(const GstCaps* caps);
    // The audio formats of a microphone. Sound servers advertise rate ranges up to 384 kHz, so
    // every format uses `nativeRate`; a 16-bit format always, and a 24-bit one when the caps offer
    // 24-bit, 32-bit or float samples.
    static QList<CaptureFormat> audioFormatsFromCaps(const GstCaps* caps, double nativeRate);
};
