#pragma once

#include "Platform/Capture/AppSinkBranch.h"
#include "Platform/Capture/CaptureDevice.h"

#include <QDeadlineTimer>
#include <QString>
#include <functional>
#include <gst/gst.h>
#include <memory>

// The recorder's capture graph: one branch for the camera's hub that writes the camera and the
// microphone into "video.mp4", and hands the raw microphone samples to a handler:
//
//   hub frames → gate → x264enc | x265enc → h264parse | h265parse ────────────────────→ mp4mux → filesink
//   microphone → its format → gate → tee → queue → convert → 48 kHz mono → avenc_aac ──┘
//                                        └→ queue → convert → F32 mono at the WAV rate → appsink → handler
//
// The gates hold everything back until startMovie(). From then on the first microphone buffer
// fixes the recording's time zero and every frame and sample is re-stamped against it, so the
// movie and the raw samples start together whatever the hub's running time is. Should the
// microphone deliver nothing for a second, the frames start alone.
// The muxer writes fragments (one a second) and turns them into a plain MP4 at the end of the
// stream, so a file cut short by a crash stays playable up to its last fragment.
class RecordingSession {
public:
    enum class VideoCodec { h264, hevc };
    enum class Status { ok, noMicrophoneInput, missingElement };

    struct Configuration {
        VideoCodec codec = VideoCodec::h264;
        qint64 averageBitRate = 40000000; // bit/s
        double frameRate = 30;
        QString videoPath;
        int wavSampleRate = 48000;
        CaptureFormat microphoneFormat; // invalid: as the device delivers
    };

    // Capture times (the hub's running time, ns) of what went into the movie; -1 while unknown.
    struct CaptureTimes {
        qint64 zero = -1;       // the recording's time zero
        qint64 firstFrame = -1; // first and last frame handed to the encoder
        qint64 lastFrame = -1;
    };

    RecordingSession(const CaptureDevicePtr& microphone, const Configuration& configuration,
                     AppSinkBranch::Handler samples);
    // Stops the graph if it is still in a pipeline of its own; a hub must have detached it first.
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    Status status() const { return m_status; }
    // The branch to attach to the camera's hub (owned by the session).
    GstElement* element() const { return m_bin; }

    // Opens the gates: what arrives from now on is recorded.
    void startMovie();
    bool isMovieStarted() const;
    // True once the end of the stream reached "video.mp4" (the muxer has finished it).
    bool isMovieFinished() const;
    // Ends the microphone's stream; the hub ends the camera's when it drains the branch.
    void endMicrophoneStream();
    // Called once, on a streaming thread, when the movie is finished.
    void setMovieFinishedHandler(std::function<void()> handler);
    // Blocks until the movie is finished or the deadline passes; true when it finished.
    bool waitForMovieFinished(QDeadlineTimer deadline) const;
    // No sample reaches the handler after this returns.
    void disconnectSamples();
    CaptureTimes captureTimes() const;

    struct Shared;

private:
    Status build(const CaptureDevicePtr& microphone, const Configuration& configuration);

    GstElement* m_bin = nullptr;
    GstElement* m_microphone = nullptr;
    std::unique_ptr<AppSinkBranch> m_samples;
    std::shared_ptr<Shared> m_shared;
    Status m_status = Status::missingElement;
};
