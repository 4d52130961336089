#pragma once

#include "Platform/Media/ClipRenderer.h"
#include "Platform/Media/FrameGrabber.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// What a media file holds, read from its headers. Seconds; NaN where a header gives no length.
struct MediaProbe {
    struct Track {
        double duration = 0; // the stream's own header
        double start = 0;    // 0 when unknown
    };
    double duration = 0; // the container's
    // The first track of each kind, cover pictures excluded.
    std::optional<Track> video;
    std::optional<Track> audio;
};

// Turns I420 pictures into RGB32 images of another size; keeps its set-up between calls.
class PictureScaler {
public:
    virtual ~PictureScaler() = default;
    // Scales into `image`, made `target` large first unless it already is and nobody else
    // holds it. False (the image left as it was) when no conversion can be set up.
    virtual bool i420ToRGB32(const uint8_t* const planes[3], const int strides[3], QSize source, QSize target,
                             QImage& image) = 0;
};

// The work done with FFmpeg and OpenCV. Loading those libraries costs tens of milliseconds,
// so they live in a library of their own, opened the first time any of this is needed.
class MediaModule {
public:
    virtual ~MediaModule() = default;

    // The loaded module; when it cannot be loaded, a stand-in whose calls fail (noted in the log once).
    static MediaModule& get();

    // None when the file cannot be opened or read.
    virtual std::optional<MediaProbe> probe(const QString& path) = 0;
    // Throw FFmpeg::Error (ClipRenderer's errors for the renderer).
    virtual std::unique_ptr<FrameGrabber::Engine> openFrameGrabber(const QString& path) = 0;
    virtual std::unique_ptr<ClipRenderer::Engine> openClipRenderer(const QString& videoPath, const QString& audioPath) = 0;
    virtual std::unique_ptr<PictureScaler> makePictureScaler() = 0;
    // Faces in an RGB888 picture as rectangles normalised to it; none when the detector cannot load.
    virtual std::vector<QRectF> detectFaces(const QImage& rgb) = 0;
    // Edge strength at the centre of an RGB888 picture, read from a copy at most 200 wide, 0…1.
    virtual double centreSharpness(const QImage& rgb) = 0;
};

// The module's one exported function: a MediaModule that lives as long as the process.
#define VELMARINTH_MEDIA_MODULE_ENTRY "velmarinthMediaModule"
using MediaModuleEntry = MediaModule* (*)();
