#pragma once

#include "Models/RecordingState.h"
#include "Models/RecordingTrack.h"
#include "Models/Studio.h"
#include "Platform/Capture/CaptureDevice.h"
#include "Services/Recording/RecordingSession.h"
#include "Services/Recording/SerialQueue.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CameraHub;

// Records one participant of a session at full quality into a folder of its own below the
// recordings root, root/studio/yyyy-MM-dd-HHmm/participant/:
//   "video.mp4"      the camera (H.264, or HEVC where the machine encodes it in hardware) with an
//                    AAC track of the microphone, written by a branch of the camera's hub;
//   "audio-pcm.wav"  the microphone's raw samples, 24-bit mono at 48 kHz or the microphone's higher
//                    rate, written on the writer thread.
// The two fail apart: a camera or movie that stops mid-recording leaves the WAV recording, a
// microphone that fails leaves the picture recording. Either is published at once in lastError
// ("Camera stopped: recording continues with audio only", "Writer failed: …", or for a file that
// cannot be written "Could not write to the folder "…": <the system's reason>"), and the stop
// still finishes both files. When neither can go on (a full disk), recordingCannotContinue()
// asks the caller to stop.
// While recording it publishes the elapsed time, both file sizes, the free space of the recordings
// volume, the microphone level, the camera resolution and the markers. Stopping finishes both
// files and yields the track, whose duration is what its files hold.
//
// Every published property emits changed() and then its …Changed signal on every assignment.
// Use from the GUI thread only.
//
// Closing the window or quitting while recording: call stopAndWait() first (destroying the engine
// does the same), so both files are finished rather than left half-written.
class RecordingEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(RecordingState state READ state NOTIFY stateChanged)
    Q_PROPERTY(double elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(qint64 videoFileSize READ videoFileSize NOTIFY videoFileSizeChanged)
    Q_PROPERTY(qint64 audioFileSize READ audioFileSize NOTIFY audioFileSizeChanged)
    Q_PROPERTY(qint64 diskSpaceRemaining READ diskSpaceRemaining NOTIFY diskSpaceRemainingChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(QString currentResolution READ currentResolution NOTIFY currentResolutionChanged)
    Q_PROPERTY(std::vector<RecordingMarker> markers READ markers NOTIFY markersChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    struct Options {
        int elapsedIntervalMs = 1000;
        int fileSizeIntervalMs = 2000;
        // How long a stop waits for the movie file to be finished.
        int stopTimeoutMs = 5000;
        // The hardware HEVC encoder element to record with; empty: none, so H.264. By default the
        // first VA-API encoder that is present and opens (asked once per run).
        std::function<QString()> hardwareHevcEncoder;
        // Free bytes of the recordings volume; by default measured on the volume itself.
        std::function<qint64()> freeSpace;
        // Whether something outside the disk (the library's entries) still claims a session
        // folder; such a folder is passed over like one that holds a recording. None: the disk alone.
        std::function<bool(const QString& sessionFolder)> folderClaimed;
    };

    struct VideoSettings {
        RecordingSession::VideoCodec codec = RecordingSession::VideoCodec::h264;
        qint64 averageBitRate = 0; // bit/s
        bool operator==(const VideoSettings&) const = default;
    };

    explicit RecordingEngine(QObject* parent = nullptr);
    RecordingEngine(QObject* parent, Options options);
    // A recording still in progress is stopped first, as by stopAndWait().
    ~RecordingEngine() override;

    RecordingState state() const { return m_state; }
    double elapsedTime() const { return m_elapsedTime; }
    // While recording: the seconds since the recording started, read from the monotonic clock now
    // (elapsedTime follows it once per tick). Otherwise elapsedTime.
    double liveElapsedTime() const;
    // While recording: the recording's time now as its files count it, the capture clock since
    // their first sample (the clock above starts a moment earlier, before the capture does; 0
    // until that sample). Otherwise liveElapsedTime().
    double recordingTime() const;
    qint64 videoFileSize() const { return m_videoFileSize; }
    qint64 audioFileSize() const { return m_audioFileSize; }
    qint64 diskSpaceRemaining() const { return m_diskSpaceRemaining; }
    float audioLevel() const { return m_audioLevel; }
    QString currentResolution() const { return m_currentResolution; }
    const std::vector<RecordingMarker>& markers() const { return m_markers; }
    // What went wrong in the current or last recording: set at once when part of it stops while
    // recording ("Camera stopped: recording continues with audio only", "Writer failed: …",
    // "Could not write to the folder …"), and at the stop to why its files may be incomplete
    // (each reason once, joined by "; "); empty when nothing did.
    QString lastError() const { return m_lastError; }
    // The current or last recording could not go on and asked to be stopped
    // (recordingCannotContinue) before any other stop: it ended early, not at the caller's stop.
    bool endedEarly() const;
    // The current or last recording's files; none before the first start.
    std::optional<QString> videoURL() const { return m_videoURL; }
    std::optional<QString> audioURL() const { return m_audioURL; }

    // The recordings root ("recordingsFolder", else the default), created when missing.
    static QString recordingsDirectory();
    // The participant folder for a recording starting at `start`, created: root/studio/start
    // time/participant. When that folder already holds a recording, or `folderClaimed` claims its
    // session folder, the next free start-time folder ("…-2", "…-3", …) is used. `sessionName` is
    // not part of the path. Throws AppError naming the folder that could not be written, and why,
    // when it cannot be created.
    static QString createSessionDirectory(const QString& studioName, const QString& sessionName,
                                          const QString& participantName,
                                          const QDateTime& start = QDateTime::currentDateTime(),
                                          const std::function<bool(const QString&)>& folderClaimed = {});

    // Starts recording when idle or stopped (otherwise does nothing). Throws RecordingError
    // (no camera, no microphone, an input or output that cannot be added) or AppError when the
    // participant folder or the audio file cannot be created.
    void startRecording(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone, const QString& studioName,
                        const QString& sessionName, const QString& participantName);
    // Finishes both files (waiting at most the stop time-out for the movie) and returns the
    // track; none when not recording. Never blocks the GUI thread. When the engine is destroyed
    // while a stop is waiting, the stop does not resume.
    QCoro::Task<std::optional<RecordingTrack>> stopRecording();
    // The same stop, blocking until both files are finished (at most the stop time-out plus the
    // time to close the audio file). Also completes a stopRecording() that is under way. For
    // window close and quit.
    std::optional<RecordingTrack> stopAndWait();
    // While recording: a marker at the recording's time now (recordingTime(), not the last tick of
    // elapsedTime), labelled "Marker n" without a label.
    void addMarker(const std::optional<QString>& label = std::nullopt);

    // The movie file output finished (with an error, if one is given). Called by the recorder's
    // capture graph; a call without a pending stop only logs its error.
    void fileOutput(const QString& outputFileURL, const std::optional<QString>& error);

    // The codec a recording started now would use (H.264 unless HEVC encodes in hardware).
    RecordingSession::VideoCodec videoCodecToRecord() const;
    // The WAV's sample rate a recording from `microphone` would use (its best format, at least 48 kHz).
    int wavSampleRateToRecord(const CaptureDevicePtr& microphone) const;
    // Codec and average bit rate for a camera format: HEVC when encoded in hardware, else H.264;
    // 40 Mbit/s up to a larger side of 1920, 100 Mbit/s above.
    static VideoSettings videoSettings(int width, int height, bool hardwareHevcEncoder);
    // The user's notice when the camera stops mid-recording.
    static QString cameraStoppedMessage();
    // "1920 × 1080": the larger side first.
    static QString resolutionText(int width, int height);
    // The microphone's best format: highest sample rate, then most bits; the first of equals.
    static std::optional<CaptureFormat> bestMicrophoneFormat(const QList<CaptureFormat>& formats);
    // The WAV rate for the microphone's active format (at least 48000), and the log line describing it.
    static double wavSampleRate(const CaptureFormat& activeFormat, QString* logLine = nullptr);
    // The level (3 × RMS, at most 1) of up to 1024 samples of a buffer: 32-bit float, or signed
    // 16- or 32-bit integers; none for other layouts or less than one sample.
    static std::optional<float> extractAudioLevel(const void* data, qsizetype length, bool isFloat,
                                                  int bitsPerChannel);
    static std::optional<float> extractAudioLevel(GstSample* sample);

    // For benchmarks: the capture times of the current or last recording's movie, and of the
    // first sample of its audio file (the hub's running time in ns; -1 while unknown).
    RecordingSession::CaptureTimes movieCaptureTimes() const;
    qint64 audioFileCaptureStart() const;
    // The recorder's branch while it is attached (for diagnostics).
    GstElement* movieOutputElement() const;

signals:
    void changed();
    void stateChanged();
    void elapsedTimeChanged();
    void videoFileSizeChanged();
    void audioFileSizeChanged();
    void diskSpaceRemainingChanged();
    void audioLevelChanged();
    void currentResolutionChanged();
    void markersChanged();
    void lastErrorChanged();
    // Neither file can be written any more (the movie failed, and the WAV's writer or its
    // microphone did too, as on a full disk): the caller stops the recording as its stop button
    // would. Once per recording.
    void recordingCannotContinue();
    // Steps of a stop, for the stop's own waiting.
    void movieOutputSettled();
    void audioFileFinished();

private:
    struct Recording;

    void configureMicrophoneForBestQuality(const CaptureDevicePtr& microphone);
    void handleAudioSample(Recording* recording, GstSample* sample);
    void beginStop();
    void movieFinishedEvent(Recording& recording);
    void movieTimeoutEvent(Recording& recording);
    void finishAudioFile(const std::shared_ptr<Recording>& recording);
    std::optional<RecordingTrack> completeStop(Recording& recording);
    void stopCapture(Recording& recording);
    void cutMovieOutput(Recording& recording);
    void onMovieOutputFailed(const std::shared_ptr<Recording>& recording, const QString& message,
                             const QString& notice = {});
    void onMicrophoneFailed(const std::shared_ptr<Recording>& recording, const QString& message);
    void checkAudioWriter();
    // Neither the movie nor the WAV can go on: says so once (recordingCannotContinue).
    void checkCanContinue(Recording& recording);
    static QString writerNotice(const QString& failure);
    // The length its files hold, read at the stop.
    double heldDuration(const Recording& recording) const;
    void updateFileSizes();
    void updateDiskSpace();

    void setState(RecordingState state);
    void setElapsedTime(double seconds);
    void setVideoFileSize(qint64 bytes);
    void setAudioFileSize(qint64 bytes);
    void setDiskSpaceRemaining(qint64 bytes);
    void setAudioLevel(float level);
    void setCurrentResolution(const QString& resolution);
    void setMarkers(const std::vector<RecordingMarker>& markers);
    void setLastError(const QString& error);
    template <typename T>
    void publish(T& field, const T& value, void (RecordingEngine::*published)());

    Options m_options;
    RecordingState m_state = RecordingState::idle;
    double m_elapsedTime = 0;
    qint64 m_videoFileSize = 0;
    qint64 m_audioFileSize = 0;
    qint64 m_diskSpaceRemaining = 0;
    float m_audioLevel = 0;
    QString m_currentResolution;
    std::vector<RecordingMarker> m_markers;
    QString m_lastError;
    std::optional<QString> m_videoURL;
    std::optional<QString> m_audioURL;

    QTimer m_elapsedTimer;
    QTimer m_fileSizeTimer;
    QElapsedTimer m_recordingStartDate;
    SerialQueue m_writerQueue{"velmarinth.wav"};
    std::shared_ptr<Recording> m_current;
};
