#pragma once

#include "Platform/Capture/CaptureDevice.h"

#include <memory>

class AppSinkBranch;
class CameraHub;
class RTCVideoSource;
typedef struct _GstElement GstElement;

// Feeds a video source from a camera: a branch of the camera's hub that scales the hub's frames
// to the requested format's size and lets at most the requested number per second through. The
// hub keeps running at the camera's own format, so the preview and the recorder are undisturbed.
// Use from the GUI thread; frames reach the source on the hub's streaming thread.
class RTCCameraVideoCapturer {
public:
    explicit RTCCameraVideoCapturer(std::shared_ptr<RTCVideoSource> delegate);
    ~RTCCameraVideoCapturer();
    RTCCameraVideoCapturer(const RTCCameraVideoCapturer&) = delete;
    RTCCameraVideoCapturer& operator=(const RTCCameraVideoCapturer&) = delete;

    // The device's video formats in the device's own order.
    static QList<CaptureFormat> supportedFormats(const CaptureDevicePtr& device);

    // Starts capturing (a capture already running is stopped first). Returns at once; a camera
    // that cannot be opened produces no frames.
    void startCapture(const CaptureDevicePtr& device, const CaptureFormat& format, int fps);
    // No frame reaches the source after this returns; the branch leaves the hub asynchronously.
    void stopCapture();

    bool isCapturing() const { return m_branch != nullptr; }
    CaptureDevicePtr device() const { return m_device; }
    CaptureFormat format() const { return m_format; }
    int frameRate() const { return m_fps; }

private:
    std::shared_ptr<RTCVideoSource> m_delegate;
    std::shared_ptr<CameraHub> m_hub;
    std::unique_ptr<AppSinkBranch> m_sink;
    GstElement* m_branch = nullptr;
    CaptureDevicePtr m_device;
    CaptureFormat m_format;
    int m_fps = 0;
};
