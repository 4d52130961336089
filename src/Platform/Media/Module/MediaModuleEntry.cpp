#include "Platform/Media/MediaModule.h"
#include "Platform/Media/Module/ClipRenderEngine.h"
#include "Platform/Media/Module/FFmpeg.h"
#include "Platform/Media/Module/FrameGrabEngine.h"

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

double seconds(int64_t value, AVRational timeBase)
{
    return value == AV_NOPTS_VALUE ? std::nan("") : double(value) * av_q2d(timeBase);
}

class SwsPictureScaler final : public PictureScaler {
public:
    ~SwsPictureScaler() override
    {
        sws_freeContext(m_sws);
        sws_freeContext(m_scaleSws);
        sws_freeContext(m_convertSws);
    }

    bool i420ToRGB32(const uint8_t* const planes[3], const int strides[3], QSize source, QSize target,
                     QImage& image) override
    {
        const bool shrinking = target.width() <= source.width() && target.height() <= source.height();
        // Tiny pictures keep the one pass: there the two differ visibly at the edges.
        const bool twoPasses = shrinking && target.width() >= 64 && target.height() >= 64;
        return twoPasses ? shrinkInTwoPasses(planes, strides, source, target, image)
                         : convertInOnePass(planes, strides, source, target, shrinking, image);
    }

private:
    bool convertInOnePass(const uint8_t* const planes[3], const int strides[3], QSize source, QSize target,
                          bool shrinking, QImage& image)
    {
        // Scaled and converted in one pass, straight to the size it is drawn at; area averaging
        // when shrinking keeps fine detail from shimmering.
        m_sws = sws_getCachedContext(m_sws, source.width(), source.height(), AV_PIX_FMT_YUV420P, target.width(),
                                     target.height(), AV_PIX_FMT_BGRA, shrinking ? SWS_AREA : SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
        if (!m_sws)
            return false;
        // Reuse the last buffer when nobody else holds it (a fresh 1 MB+ image per frame costs page faults).
        image = QImage();
        if (m_buffer.size() != target || !m_buffer.isDetached())
            m_buffer = QImage(target, QImage::Format_RGB32);
        uint8_t* out[1] = {m_buffer.bits()};
        const int outStride[1] = {int(m_buffer.bytesPerLine())};
        sws_scale(m_sws, planes, strides, 0, source.height(), out, outStride);
        image = m_buffer;
        return true;
    }

    bool shrinkInTwoPasses(const uint8_t* const planes[3], const int strides[3], QSize source, QSize target,
                           QImage& image)
    {
        // Area-averaged to planar 4:2:2 at the drawn size, then converted to BGRA by swscale's
        // vectorised unscaled path: the scaled conversion straight to BGRA runs in plain C and costs
        // nearly twice as much. 4:2:2 keeps a chroma row for every picture row, as the one pass does.
        // The unscaled path wants an even height, and its vector code writes whole blocks of pixels
        // (up to 16 past the width): the planes and the image are padded to 32 pixels, an odd
        // picture's last row doubled, and only the picture's part is shown.
        const int w = target.width();
        const int h = target.height();
        const int evenHeight = (h + 1) & ~1;
        const int lumaStride = (w + 63) & ~63;
        const int chromaStride = ((w + 1) / 2 + 63) & ~63;
        m_scaleSws = sws_getCachedContext(m_scaleSws, source.width(), source.height(), AV_PIX_FMT_YUV420P, w, h,
                                          AV_PIX_FMT_YUV422P, SWS_AREA, nullptr, nullptr, nullptr);
        m_convertSws = sws_getCachedContext(m_convertSws, w, evenHeight, AV_PIX_FMT_YUV422P, w, evenHeight,
                                            AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        if (!m_scaleSws || !m_convertSws)
            return false;
        m_planar.resize(size_t(lumaStride + 2 * chromaStride) * size_t(evenHeight));
        uint8_t* planar[3] = {m_planar.data(), m_planar.data() + size_t(lumaStride) * evenHeight,
                              m_planar.data() + size_t(lumaStride + chromaStride) * evenHeight};
        const int planarStrides[3] = {lumaStride, chromaStride, chromaStride};
        sws_scale(m_scaleSws, planes, strides, 0, source.height(), planar, planarStrides);
        if (evenHeight != h) {
            for (int i = 0; i < 3; ++i)
                std::memcpy(planar[i] + size_t(planarStrides[i]) * h, planar[i] + size_t(planarStrides[i]) * (h - 1),
                            size_t(planarStrides[i]));
        }
        const QSize padded((w + 31) & ~31, evenHeight);
        image = QImage();
        if (m_buffer.size() != padded || !m_buffer.isDetached())
            m_buffer = QImage(padded, QImage::Format_RGB32);
        uint8_t* out[1] = {m_buffer.bits()};
        const int outStride[1] = {int(m_buffer.bytesPerLine())};
        sws_scale(m_convertSws, planar, planarStrides, 0, evenHeight, out, outStride);
        // A view of the picture's part; the buffer stays owned here, so the next frame reuses it.
        image = padded == target ? m_buffer
                                 : QImage(m_buffer.constBits(), w, h, m_buffer.bytesPerLine(), QImage::Format_RGB32);
        return true;
    }

    SwsContext* m_sws = nullptr;
    SwsContext* m_scaleSws = nullptr;
    SwsContext* m_convertSws = nullptr;
    std::vector<uint8_t> m_planar;
    // The converted frame (padded) that the shown image refers to.
    QImage m_buffer;
};

// Wraps an RGB888 image without copying; `image` must outlive the result.
cv::Mat matOf(const QImage& image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()));
}

class LoadedModule final : public MediaModule {
public:
    LoadedModule()
    {
        // FFmpeg's own progress chatter is not ours to show.
        av_log_set_level(AV_LOG_ERROR);
    }

    std::optional<MediaProbe> probe(const QString& path) override
    {
        FFmpeg::InputPtr input;
        try {
            input = FFmpeg::openInput(path);
        } catch (const FFmpeg::Error&) {
            return std::nullopt;
        }
        MediaProbe probe;
        probe.duration = input->duration == AV_NOPTS_VALUE ? std::nan("") : double(input->duration) / AV_TIME_BASE;
        auto track = [&](AVMediaType type) -> std::optional<MediaProbe::Track> {
            const int index = FFmpeg::firstStream(input.get(), type);
            if (index < 0)
                return std::nullopt;
            const AVStream* stream = input->streams[index];
            return MediaProbe::Track{seconds(stream->duration, stream->time_base), FFmpeg::startSeconds(stream)};
        };
        probe.video = track(AVMEDIA_TYPE_VIDEO);
        probe.audio = track(AVMEDIA_TYPE_AUDIO);
        return probe;
    }

    std::unique_ptr<FrameGrabber::Engine> openFrameGrabber(const QString& path) override
    {
        return std::make_unique<FrameGrabEngine>(path);
    }

    std::unique_ptr<ClipRenderer::Engine> openClipRenderer(const QString& videoPath, const QString& audioPath) override
    {
        return std::make_unique<ClipRenderEngine>(videoPath, audioPath);
    }

    std::unique_ptr<PictureScaler> makePictureScaler() override { return std::make_unique<SwsPictureScaler>(); }

    std::vector<QRectF> detectFaces(const QImage& rgb) override
    {
        // CascadeClassifier is not safe to share between threads: one per thread.
        thread_local cv::CascadeClassifier classifier;
        thread_local bool loaded = false;
        thread_local bool tried = false;
        if (!tried) {
            tried = true;
            loaded = classifier.load(VELMARINTH_OPENCV_DATA_DIR "/haarcascades/haarcascade_frontalface_default.xml");
        }
        if (!loaded || rgb.isNull())
            return {};
        cv::Mat gray;
        cv::cvtColor(matOf(rgb), gray, cv::COLOR_RGB2GRAY);
        cv::equalizeHist(gray, gray);
        std::vector<cv::Rect> found;
        try {
            classifier.detectMultiScale(gray, found, 1.1, 5, 0, cv::Size(20, 20));
        } catch (const cv::Exception&) {
            return {};
        }
        std::vector<QRectF> faces;
        for (const cv::Rect& r : found)
            faces.emplace_back(double(r.x) / rgb.width(), double(r.y) / rgb.height(), double(r.width) / rgb.width(),
                               double(r.height) / rgb.height());
        return faces;
    }

    double centreSharpness(const QImage& rgb) override
    {
        cv::Mat small = matOf(rgb);
        const double s = std::min(200.0 / rgb.width(), 1.0);
        if (s < 1) {
            cv::Mat scaled;
            cv::resize(small, scaled, cv::Size(std::max(1, int(std::lround(rgb.width() * s))),
                                               std::max(1, int(std::lround(rgb.height() * s)))),
                       0, 0, cv::INTER_AREA);
            small = scaled;
        }
        cv::Mat red;
        cv::extractChannel(small, red, 0);
        cv::Mat gx, gy;
        cv::Sobel(red, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::Sobel(red, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
        const int cx = red.cols / 2;
        const int cy = red.rows / 2;
        const float x = gx.at<float>(cy, cx);
        const float y = gy.at<float>(cy, cx);
        // The Sobel kernel weighs 4 pixels per side: divide so a full black-white step reads 255.
        const double magnitude = std::min(std::sqrt(double(x) * x + double(y) * y) / 4.0, 255.0);
        return std::min(magnitude / 255.0 * 2, 1.0);
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) MediaModule* velmarinthMediaModule()
{
    // Never destroyed: worker threads may still be using it while the process exits.
    static LoadedModule* const module = new LoadedModule();
    return module;
}
