#pragma once

#include "Platform/Capture/AppSinkBranch.h"
#include "Platform/Capture/CaptureDevice.h"

#include <QDeadlineTimer>
#include <QString>
#include <functional>
#include <gst/gst.h>
#include <memory>

class QObject;

// The recorder's capture graph, in two parts that fail apart: a branch for the camera's hub that
// writes "video.mp4", and a pipeline of the microphone's own that hands the raw samples to a
// handler and feeds the movie's sound track:
//
//   hub frames → gate → encoder → h264parse | h265parse ─────────────────────────────→ mp4mux → filesink
//                       (x264enc; HEVC: the given encoder, behind a videoconvert)   ┌┘
//                       appsrc → convert → 48 kHz mono → avenc_aac ─────────────────┘
//                         ↑ (the movie's sound)
//   microphone → its format → gate → tee → queue → appsink ┘
//                                        └→ queue → convert → F32 mono at the WAV rate → appsink → handler
//
// The microphone's pipeline runs on the hub's clock and base time, so frames and samples carry one
// running time. The gates hold everything back until startMovie(). From then on the first
// microphone buffer fixes the recording's time zero and every frame and sample is re-stamped
// against it, so the movie and the raw samples start together whatever the running time is.
// Should the microphone deliver nothing for a second, the frames start alone.
// A camera that stops takes only the movie with it: the samples go on. A microphone that fails
// ends the movie's sound track; the picture goes on.
// The muxer writes fragments (one a second) and turns them into a plain MP4 at the end of the
// stream, so a file cut short by a crash stays playable up to its last fragment.
class RecordingSession {
public:
    enum class VideoCodec { h264, hevc };
    enum class Status { ok, noMicrophoneInput, missingElement };

    struct Configuration {
        VideoCodec codec = VideoCodec::h264;
        // The HEVC encoder element's factory; empty: x265enc.
        QString hevcEncoder;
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
    // Stops the microphone and the branch if it is still in a pipeline of its own; a hub must have
    // detached the branch first.
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    Status status() const { return m_status; }
    // The branch to attach to the camera's hub (owned by the session).
    GstElement* element() const { return m_bin; }

    // Starts the microphone on the clock and base time of `timeSource` (the hub's pipeline, once it
    // runs). Its errors reach `failed` on the thread of `receiver`; false when it cannot start.
    bool startMicrophone(GstElement* timeSource, QObject* receiver, std::function<void(const QString&)> failed);
    // Stops the microphone (idempotent); no sample reaches the handler afterwards.
    void stopMicrophone();
    // Ends the movie's sound track where it is (its microphone failed); the picture goes on.
    void endMovieAudio();

    // Opens the gates: what arrives from now on is recorded.
    void startMovie();
    bool isMovieStarted() const;
    // True once the end of the stream reached "video.mp4" (the muxer has finished it).
    bool isMovieFinished() const;
    // Ends the microphone's stream (and so the movie's sound); the hub ends the camera's when it
    // drains the branch.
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
    Status buildMovie(const Configuration& configuration);
    Status buildMicrophone(const CaptureDevicePtr& microphone, const Configuration& configuration);

    GstElement* m_bin = nullptr;
    GstElement* m_movieAudio = nullptr;        // the appsrc of the movie's sound (in m_bin)
    GstElement* m_microphonePipeline = nullptr;
    GstElement* m_microphone = nullptr;
    std::unique_ptr<AppSinkBranch> m_samples;
    std::unique_ptr<AppSinkBranch> m_movieAudioFeed;
    std::shared_ptr<Shared> m_shared;
    bool m_microphoneRunning = false;
    Status m_status = Status::missingElement;
};
