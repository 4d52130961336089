#pragma once

#include "Models/CameraTrack.h"
#include "Models/RecordingState.h"
#include "Models/Studio.h"
#include "Platform/Capture/AppSinkBranch.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUuid>
#include <QCoroTask>
#include <functional>
#include <gst/gst.h>
#include <memory>
#include <optional>

class PcmAudioWriter;
class SerialQueue;

// A recorder for several cameras at once beside one audio file. Only its state and its teardown
// exist: its recording operations do nothing, and nothing creates it (the single-camera
// RecordingEngine does all recording).
class MultiCameraEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(RecordingState state READ state NOTIFY stateChanged)
    Q_PROPERTY(double elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(qint64 totalVideoSize READ totalVideoSize NOTIFY totalVideoSizeChanged)
    Q_PROPERTY(qint64 audioFileSize READ audioFileSize NOTIFY audioFileSizeChanged)
    Q_PROPERTY(qint64 diskSpaceRemaining READ diskSpaceRemaining NOTIFY diskSpaceRemainingChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(QList<RecordingMarker> markers READ markers NOTIFY markersChanged)

public:
    // Told when a camera's movie file is finished; logs the output's error first, if any.
    class MovieFileDelegate {
    public:
        explicit MovieFileDelegate(std::function<void()> onFinish) : m_onFinish(std::move(onFinish)) {}
        void fileOutputDidFinish(const std::optional<QString>& error) const;

    private:
        std::function<void()> m_onFinish;
    };

    // Hands every microphone buffer to its handler, on the capture's streaming thread.
    class AudioSampleDelegateMC {
    public:
        explicit AudioSampleDelegateMC(AppSinkBranch::Handler handler) : m_handler(std::move(handler)) {}
        void captureOutput(GstSample* sample) const { m_handler(sample); }

    private:
        AppSinkBranch::Handler m_handler;
    };

    explicit MultiCameraEngine(QObject* parent = nullptr);
    // Stops the timers and every capture pipeline.
    ~MultiCameraEngine() override;

    RecordingState state() const { return m_state; }
    double elapsedTime() const { return m_elapsedTime; }
    QList<CameraTrack> tracks() const { return m_tracks; }
    qint64 totalVideoSize() const { return m_totalVideoSize; }
    qint64 audioFileSize() const { return m_audioFileSize; }
    qint64 diskSpaceRemaining() const { return m_diskSpaceRemaining; }
    float audioLevel() const { return m_audioLevel; }
    QList<RecordingMarker> markers() const { return m_markers; }

    // Declared for a later multi-camera layout; none of them does anything yet.
    void addCamera(const CaptureDevicePtr& camera, const QString& label, bool isPrimary);
    void removeCamera(const QUuid& id);
    void setPrimaryCamera(const QUuid& id);
    void startRecording(const CaptureDevicePtr& microphone, const QString& studioName, const QString& sessionName);
    QCoro::Task<QList<CameraTrack>> stopRecording();
    void addMarker(const std::optional<QString>& label = std::nullopt);
    void reset();

signals:
    void changed();
    void stateChanged();
    void elapsedTimeChanged();
    void tracksChanged();
    void totalVideoSizeChanged();
    void audioFileSizeChanged();
    void diskSpaceRemainingChanged();
    void audioLevelChanged();
    void markersChanged();

private:
    RecordingState m_state = RecordingState::idle;
    double m_elapsedTime = 0;
    QList<CameraTrack> m_tracks;
    qint64 m_totalVideoSize = 0;
    qint64 m_audioFileSize = 0;
    qint64 m_diskSpaceRemaining = 0;
    float m_audioLevel = 0;
    QList<RecordingMarker> m_markers;

    QHash<QUuid, GstElement*> m_captureSessions; // one pipeline per track, owned
    QHash<QUuid, GstElement*> m_movieOutputs;    // the movie branch of each pipeline
    QHash<QUuid, std::shared_ptr<MovieFileDelegate>> m_movieDelegates;
    std::unique_ptr<PcmAudioWriter> m_audioWriter;
    std::optional<GstClockTime> m_audioStartTime;
    std::optional<QString> m_audioURL;
    std::unique_ptr<QTimer> m_elapsedTimer;
    std::unique_ptr<QTimer> m_fileSizeTimer;
    std::optional<QDateTime> m_recordingStartDate;
    std::unique_ptr<SerialQueue> m_writerQueue;
    int m_pendingMovieFinishes = 0;
    std::function<void()> m_movieFinishContinuation;
};
