/*
 * Feeds an RTCVideoSource from a shared camera hub. startCapture builds a small bin (videoscale,
 * videorate, capsfilter and an appsink branch) and gives its ghost sink pad to the hub, so frames
 * reach the source as I420 at the requested size and at most the requested rate. stopCapture takes
 * that bin out again and hands the hub and sink to a delayed release, so both outlive the branch's
 * removal. m_branch is the mark of a running capture: the device, format and rate are stored only
 * after the hub accepted the bin.
 */
#include "Platform/WebRTC/RTCCameraVideoCapturer.h"

#include "Platform/Capture/AppSinkBranch.h"
#include "Platform/Capture/CameraHub.h"
#include "Platform/Capture/GstSupport.h"
#include "Platform/WebRTC/RTCMediaStreamTrack.h"
#include "Utilities/Log.h"

#include <QTimer>

RTCCameraVideoCapturer::RTCCameraVideoCapturer(std::shared_ptr<RTCVideoSource> delegate)
    : m_delegate(std::move(delegate))
{
    // The element factories used in startCapture need GStreamer initialized before the first
    // capture starts.
    GstSupport::ensureInitialized();
}

RTCCameraVideoCapturer::~RTCCameraVideoCapturer() { stopCapture(); }

QList<CaptureFormat> RTCCameraVideoCapturer::supportedFormats(const CaptureDevicePtr& device)
{
    QList<CaptureFormat> formats;
    if (!device)
        return formats;
    for (const CaptureFormat& format : device->formats())
        if (format.mediaType == CaptureFormat::MediaType::video)
            formats.append(format);
    return formats;
}

void RTCCameraVideoCapturer::startCapture(const CaptureDevicePtr& device, const CaptureFormat& format, int fps)
{
    // Stopping first means a second start replaces the running branch instead of adding another
    // one to the hub.
    stopCapture();
    if (!device || format.width <= 0 || format.height <= 0 || fps <= 0)
        return;
    m_hub = CameraHub::forCamera(device);
    if (!m_hub)
        return;

    // The sink's callback holds only a weak reference, so a frame arriving after the source is
    // gone is dropped rather than keeping the source alive.
    std::weak_ptr<RTCVideoSource> source = m_delegate;
    GstSupport::CapsRef caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                                 format.width, "height", G_TYPE_INT, format.height,
                                                 "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    m_sink = std::make_unique<AppSinkBranch>(
        [source](GstSample* sample) {
            if (auto s = source.lock())
                s->deliverSample(sample);
        },
        caps.get());

    GstElement* bin = gst_bin_new(nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* rate = gst_element_factory_make("videorate", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    // drop-only makes videorate discard frames but never duplicate them: a 30 fps camera asked for
    // 15 delivers about 15, while one running at 10 stays at 10.
    g_object_set(rate, "drop-only", TRUE, "max-rate", fps, nullptr);
    g_object_set(filter, "caps", caps.get(), nullptr);
    gst_bin_add_many(GST_BIN(bin), scale, rate, filter, m_sink->element(), nullptr);
    gst_element_link_many(scale, rate, filter, m_sink->element(), nullptr);
    GstPad* sink = gst_element_get_static_pad(scale, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
    gst_object_unref(sink);

    if (!m_hub->attach(bin)) {
        Log::line(QStringLiteral("[WebRTC] Camera capture could not start: ") + m_hub->lastError());
        // Both are released so m_branch stays null and isCapturing() stays false; the bin the hub
        // refused is not kept.
        m_sink.reset();
        m_hub.reset();
        return;
    }
    m_branch = bin;
    m_device = device;
    m_format = format;
    m_fps = fps;
}

void RTCCameraVideoCapturer::stopCapture()
{
    // With no branch nothing runs, which also keeps the destructor from touching an unset hub or
    // sink.
    if (!m_branch)
        return;
    m_sink->disconnect();
    // The hub is kept until the branch is out of its pipeline.
    std::shared_ptr<CameraHub> hub = std::move(m_hub);
    std::shared_ptr<AppSinkBranch> sink(std::move(m_sink));
    // Released from the event loop, never from inside the hub's own call, nor from a queued
    // call that the application discards unrun at its end.
    hub->detach(m_branch, CameraHub::DetachMode::immediate, [hub, sink]() mutable {
        GstSupport::releaseLater(std::make_shared<std::pair<std::shared_ptr<CameraHub>, std::shared_ptr<AppSinkBranch>>>(
            std::move(hub), std::move(sink)));
    });
    // Cleared at once, so isCapturing() is false on return even though the branch leaves the hub
    // later.
    m_branch = nullptr;
    m_device.reset();
    m_fps = 0;
}
