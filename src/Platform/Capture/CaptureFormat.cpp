/*
 * Converts between GStreamer caps and CaptureFormat values. toCaps() builds the filter caps for
 * one format, and description() gives a log line. The two static builders expand a device's caps
 * into formats. Video structures are crossed into every pixel format, width and height, and each
 * combination shares the structure's frame-rate ranges. Audio caps collapse into one 16-bit
 * format, plus a 24-bit copy when a deep sample format is offered. The anonymous-namespace helpers
 * read a caps field whether it holds one value or a list.
 */
#include "Platform/Capture/CaptureFormat.h"

#include "Utilities/Log.h"

#include <algorithm>
#include <functional>

// Returns 0 when the format has no ranges, as audio formats do.
double CaptureFormat::maxFrameRate() const
{
    double best = 0;
    for (const FrameRateRange& range : videoSupportedFrameRateRanges)
        best = std::max(best, range.maxFrameRate);
    return best;
}

// Audio caps carry only the rate, truncated to int, and a channel count of at least 1. For video,
// the subtype becomes the structure name, and the frame rate is the exact fraction of the range
// with the highest maximum; for example, ranges 15/1 and 30/1 give framerate 30/1, and on a tie
// the first range wins. gst_caps_new_full takes over `s`, and the caller owns the returned caps.
GstCaps* CaptureFormat::toCaps() const
{
    if (mediaType == MediaType::audio) {
        return gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, int(sampleRate), "channels", G_TYPE_INT,
                                   std::max(channelCount, 1), nullptr);
    }
    GstStructure* s = gst_structure_new(mediaSubtype.toUtf8().constData(), "width", G_TYPE_INT, width, "height",
                                        G_TYPE_INT, height, nullptr);
    if (!pixelFormat.isEmpty())
        gst_structure_set(s, "format", G_TYPE_STRING, pixelFormat.toUtf8().constData(), nullptr);
    const FrameRateRange* best = nullptr;
    for (const FrameRateRange& range : videoSupportedFrameRateRanges)
        if (!best || range.maxFrameRate > best->maxFrameRate)
            best = &range;
    // A range built from a 0 numerator adds no framerate field, so the caps leave the rate open.
    if (best && best->maxNumerator > 0)
        gst_structure_set(s, "framerate", GST_TYPE_FRACTION, best->maxNumerator, best->maxDenominator, nullptr);
    return gst_caps_new_full(s, nullptr);
}

QString CaptureFormat::description() const
{
    // Audio lines give subtype, rate, channels and bits, marking float. Video lines give subtype,
    // pixel format, size and maxFrameRate().
    if (mediaType == MediaType::audio)
        return Fmt::c("%s %gHz %dch %dbit%s", mediaSubtype.toUtf8().constData(), sampleRate, channelCount,
                      bitsPerChannel, isFloat ? " float" : "");
    return Fmt::c("%s %s %dx%d @%g", mediaSubtype.toUtf8().constData(), pixelFormat.toUtf8().constData(), width,
                  height, maxFrameRate());
}

namespace {
// A zero denominator yields a rate of 0 instead of a division by zero. maxDenominator falls back
// to 1 so toCaps() never builds an x/0 fraction. For example, (15, 1, 30, 1) gives min 15, max 30
// and 30/1.
FrameRateRange rangeOf(int minN, int minD, int maxN, int maxD)
{
    FrameRateRange range;
    range.minFrameRate = minD ? double(minN) / minD : 0;
    range.maxFrameRate = maxD ? double(maxN) / maxD : 0;
    range.maxNumerator = maxN;
    range.maxDenominator = maxD ? maxD : 1;
    return range;
}

// Calls `each` for the value of a caps field, or for every item when it holds a list.
void forEachItem(const GstStructure* s, const char* field, const std::function<void(const GValue*)>& each)
{
    // A missing field calls `each` zero times. A range or any other non-list value is passed
    // whole, and each callback picks the types it handles.
    const GValue* value = gst_structure_get_value(s, field);
    if (!value)
        return;
    if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i)
            each(gst_value_list_get_value(value, i));
    } else {
        each(value);
    }
}

// Frame-rate ranges of a "framerate" field: a fraction, a list of fractions or a fraction range.
// A rate of 0/1 (variable rate) gives no range.
QList<FrameRateRange> frameRates(const GstStructure* s)
{
    QList<FrameRateRange> ranges;
    forEachItem(s, "framerate", [&](const GValue* v) {
        if (GST_VALUE_HOLDS_FRACTION(v)) {
            const int n = gst_value_get_fraction_numerator(v);
            const int d = gst_value_get_fraction_denominator(v);
            if (n > 0)
                ranges.append(rangeOf(n, d, n, d));
        } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
            // The minimum is kept as given; only a range whose maximum numerator is 0 is dropped.
            const GValue* lo = gst_value_get_fraction_range_min(v);
            const GValue* hi = gst_value_get_fraction_range_max(v);
            const int maxN = gst_value_get_fraction_numerator(hi);
            if (maxN > 0)
                ranges.append(rangeOf(gst_value_get_fraction_numerator(lo), gst_value_get_fraction_denominator(lo), maxN,
                                      gst_value_get_fraction_denominator(hi)));
        }
    });
    return ranges;
}

// The sizes an int field allows: a value, a list, or a range's largest value.
QList<int> sizes(const GstStructure* s, const char* field)
{
    QList<int> values;
    forEachItem(s, field, [&](const GValue* v) {
        if (G_VALUE_HOLDS_INT(v))
            values.append(g_value_get_int(v));
        else if (GST_VALUE_HOLDS_INT_RANGE(v))
            values.append(gst_value_get_int_range_max(v));
    });
    return values;
}

// Keeps only string items; a missing field or non-string items give an empty list.
QStringList strings(const GstStructure* s, const char* field)
{
    QStringList values;
    forEachItem(s, field, [&](const GValue* v) {
        if (G_VALUE_HOLDS_STRING(v))
            values.append(QString::fromUtf8(g_value_get_string(v)));
    });
    return values;
}
} // namespace

QList<CaptureFormat> CaptureFormat::videoFormatsFromCaps(const GstCaps* caps)
{
    QList<CaptureFormat> formats;
    // ANY caps name no concrete formats, so they give none, like null caps.
    if (!caps || gst_caps_is_any(caps))
        return formats;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const QString name = QString::fromUtf8(gst_structure_get_name(s));
        if (!name.startsWith(QLatin1String("video/")) && !name.startsWith(QLatin1String("image/")))
            continue;
        // Raw formats with a list of pixel formats give one format per pixel format.
        QStringList pixelFormats = strings(s, "format");
        // Structures without a format field, such as image/jpeg, still need one pass through the
        // loops, so an empty pixel format stands in.
        if (pixelFormats.isEmpty())
            pixelFormats.append(QString());
        const QList<int> widths = sizes(s, "width");
        const QList<int> heights = sizes(s, "height");
        const QList<FrameRateRange> rates = frameRates(s);
        // Widths and heights are crossed independently. Formats {YUY2, NV12} with widths {640,
        // 1280} and heights {480, 720} give eight formats, including 640x720.
        for (const QString& pixelFormat : pixelFormats)
            for (int w : widths)
                for (int h : heights) {
                    // A structure without positive widths or heights contributes nothing.
                    if (w <= 0 || h <= 0)
                        continue;
                    CaptureFormat format;
                    format.mediaType = MediaType::video;
                    format.mediaSubtype = name;
                    format.pixelFormat = pixelFormat;
                    format.width = w;
                    format.height = h;
                    format.videoSupportedFrameRateRanges = rates;
                    formats.append(format);
                }
    }
    return formats;
}

QList<CaptureFormat> CaptureFormat::audioFormatsFromCaps(const GstCaps* caps, double nativeRate)
{
    QList<CaptureFormat> formats;
    if (!caps)
        return formats;
    // ANY caps count as raw, so they still yield a format even though they have no structures to
    // read.
    bool anyRaw = gst_caps_is_any(caps);
    bool deep = false;
    int channels = 0;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        if (!gst_structure_has_name(s, "audio/x-raw"))
            continue;
        anyRaw = true;
        for (const QString& f : strings(s, "format")) {
            // Any S24*, S32* or F* sample format (F32LE, F64LE, …) adds the 24-bit variant.
            if (f.startsWith(QLatin1String("S24")) || f.startsWith(QLatin1String("S32")) || f.startsWith(QLatin1String("F")))
                deep = true;
        }
        int fixed = 0;
        // Channels come from the first raw structure that gives a fixed int or an int range. A
        // range uses its minimum, so [1, 2] gives 1, and a list leaves the count open for the next
        // structure.
        if (channels == 0) {
            if (gst_structure_get_int(s, "channels", &fixed))
                channels = fixed;
            else if (const GValue* v = gst_structure_get_value(s, "channels"); v && GST_VALUE_HOLDS_INT_RANGE(v))
                channels = gst_value_get_int_range_min(v);
        }
    }
    if (!anyRaw)
        return formats;
    CaptureFormat format;
    format.mediaType = MediaType::audio;
    format.mediaSubtype = QStringLiteral("audio/x-raw");
    format.sampleRate = nativeRate > 0 ? nativeRate : 48000;
    // With no channel information the count defaults to 1, and a missing native rate becomes
    // 48000.
    format.channelCount = channels > 0 ? channels : 1;
    format.bitsPerChannel = 16;
    formats.append(format);
    // The 24-bit entry is a copy of the first entry with only bitsPerChannel changed.
    if (deep) {
        format.bitsPerChannel = 24;
        formats.append(format);
    }
    return formats;
}
