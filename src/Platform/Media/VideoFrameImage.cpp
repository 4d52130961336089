/*
 * Converts a QVideoFrame to an RGB32 QImage with a GStreamer video converter built from the
 * frame's pixel format, size, colour matrix, range and plane strides. convert() looks the pixel
 * format up in gstFormat(), hands any format it does not list to QVideoFrame::toImage(), and keeps
 * one Converter between calls, rebuilding it only when the input or output description changes.
 * The converter writes straight into the QImage's pixel buffer, so the image's own row stride is
 * what GStreamer is given.
 */
#include "Platform/Media/VideoFrameImage.h"

#include "Platform/Capture/GstSupport.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <gst/video/video.h>

namespace {
// Only planar and packed YUV layouts are listed; every other format maps to UNKNOWN, which
// convert() hands to toImage().
GstVideoFormat gstFormat(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
        return GST_VIDEO_FORMAT_I420;
    case QVideoFrameFormat::Format_YV12:
        return GST_VIDEO_FORMAT_YV12;
    case QVideoFrameFormat::Format_YUV422P:
        return GST_VIDEO_FORMAT_Y42B;
    case QVideoFrameFormat::Format_NV12:
        return GST_VIDEO_FORMAT_NV12;
    case QVideoFrameFormat::Format_NV21:
        return GST_VIDEO_FORMAT_NV21;
    case QVideoFrameFormat::Format_UYVY:
        return GST_VIDEO_FORMAT_UYVY;
    case QVideoFrameFormat::Format_YUYV:
        return GST_VIDEO_FORMAT_YUY2;
    case QVideoFrameFormat::Format_P010:
        return GST_VIDEO_FORMAT_P010_10LE;
    case QVideoFrameFormat::Format_P016:
        return GST_VIDEO_FORMAT_P016_LE;
    default:
        return GST_VIDEO_FORMAT_UNKNOWN;
    }
}
} // namespace

// Keeps the two descriptions the converter was built from, so convert() can tell whether the next
// frame still fits it; the converter is freed along with the struct.
struct VideoFrameImage::Converter {
    GstVideoInfo in;
    GstVideoInfo out;
    GstVideoConverter* converter = nullptr;
    ~Converter()
    {
        if (converter)
            gst_video_converter_free(converter);
    }
};

VideoFrameImage::VideoFrameImage() = default;
VideoFrameImage::~VideoFrameImage() = default;

QImage VideoFrameImage::convert(const QVideoFrame& source)
{
    // A local handle, because map() and unmap() cannot be called through the const reference.
    QVideoFrame frame(source);
    const QVideoFrameFormat format = frame.surfaceFormat();
    const GstVideoFormat pixels = gstFormat(format.pixelFormat());
    // Frames without a colour matrix (RGB, grey) convert the same in any hands.
    if (pixels == GST_VIDEO_FORMAT_UNKNOWN || frame.width() <= 0 || frame.height() <= 0)
        return frame.toImage();
    // A frame that cannot be mapped gives a null QImage.
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};

    GstSupport::ensureInitialized();
    GstVideoInfo in;
    // Starts from GStreamer's defaults for this format and size; the switch and the range checks
    // below overwrite only what the frame names.
    gst_video_info_set_format(&in, pixels, guint(frame.width()), guint(frame.height()));
    // Unnamed matrix or range: the defaults GStreamer gives a stream of this size.
    switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT601:
        in.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
        break;
    case QVideoFrameFormat::ColorSpace_BT709:
        in.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT709;
        break;
    case QVideoFrameFormat::ColorSpace_BT2020:
        in.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT2020;
        break;
    default:
        break;
    }
    if (format.colorRange() == QVideoFrameFormat::ColorRange_Full)
        in.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
    else if (format.colorRange() == QVideoFrameFormat::ColorRange_Video)
        in.colorimetry.range = GST_VIDEO_COLOR_RANGE_16_235;
    // Strides come from the mapped frame because its rows may be padded; taking the smaller of the
    // two plane counts keeps both sides' indexes in range.
    const int planes = std::min(frame.planeCount(), int(GST_VIDEO_INFO_N_PLANES(&in)));
    for (int i = 0; i < planes; ++i)
        in.stride[i] = frame.bytesPerLine(i);

    // On little-endian hosts Format_RGB32 stores each pixel as the bytes B, G, R, x, which is why
    // the output format is BGRx.
    QImage image(frame.width(), frame.height(), QImage::Format_RGB32);
    GstVideoInfo out;
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGRx, guint(image.width()), guint(image.height()));
    // The QImage's bytesPerLine may include padding, so it is given as the output stride.
    out.stride[0] = int(image.bytesPerLine());

    // The converter is kept while successive frames share format, size, colorimetry and strides;
    // any difference, such as a stream going from 1280×720 to 1920×1080, replaces it.
    if (!m_converter || !gst_video_info_is_equal(&m_converter->in, &in) || !gst_video_info_is_equal(&m_converter->out, &out)) {
        m_converter = std::make_unique<Converter>();
        m_converter->in = in;
        m_converter->out = out;
        m_converter->converter = gst_video_converter_new(&in, &out, nullptr);
    }
    // When GStreamer cannot build a converter for this description, the frame is unmapped and Qt's
    // own conversion is used.
    if (!m_converter->converter) {
        frame.unmap();
        return frame.toImage();
    }
    // Only info and the plane pointers are set, pointing at Qt's mapped planes and the QImage's
    // buffer; both must stay valid until the conversion returns.
    GstVideoFrame from{};
    from.info = in;
    for (int i = 0; i < planes; ++i)
        from.data[i] = const_cast<uchar*>(frame.bits(i));
    GstVideoFrame to{};
    to.info = out;
    to.data[0] = image.bits();
    gst_video_converter_frame(m_converter->converter, &from, &to);
    // Unmapped only after the conversion, which reads through the mapped plane pointers.
    frame.unmap();
    return image;
}
