#pragma once

#include "Platform/Capture/AppSinkBranch.h"
#include "Platform/Capture/CaptureDevice.h"

#include <gst/gst.h>
#include <memory>

// A microphone capture: the device's source → audioconvert → audioresample → `outputCaps` →
// appsink, whose samples reach the handler on the streaming thread. Unlike cameras, a
// microphone may be opened by any number of sessions at once (the sound server mixes), so
// each consumer makes its own.
class AudioCaptureSession {
public:
    // `outputCaps` (not taken; nullptr = as the device delivers). isValid() is false when the
    // device's source cannot be created (device gone).
    AudioCaptureSession(const CaptureDevicePtr& microphone, GstCaps* outputCaps, AppSinkBranch::Handler handler);
    ~AudioCaptureSession();
    AudioCaptureSession(const AudioCaptureSession&) = delete;
    AudioCaptureSession& operator=(const AudioCaptureSession&) = delete;

    bool isValid() const { return m_pipeline != nullptr; }
    // Starts on a worker thread (connecting to a sound server may take a while) and returns at once.
    void startRunning();
    // Stops synchronously; no handler call follows. A start still pending does not run any more,
    // and a stopped session does not start again (make a new one).
    void stopRunning();
    bool isRunning() const;
    GstElement* pipeline() const { return m_pipeline; }

    struct Control;

private:
    GstElement* m_pipeline = nullptr;
    std::unique_ptr<AppSinkBranch> m_sink;
    std::shared_ptr<Control> m_control;
};
