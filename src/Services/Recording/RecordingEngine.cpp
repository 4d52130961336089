/*
 * Runs one single-camera recording at a time: an MP4 written by a RecordingSession branch attached
 * to the camera's shared CameraHub pipeline, and a WAV written by PcmAudioWriter from the
 * microphone's samples. startRecording builds a Recording, attaches the branch, starts the
 * microphone and queues the movie start. Samples arrive on a streaming thread and reach the writer
 * through m_writerQueue. Failures of either file are collected in the Recording and shown, and the
 * recording ends early only when both files fail. A stop first settles the movie (finished or
 * timed out), then finishes the WAV; completeStop then tears the capture down and builds the
 * track.
 */
#include "Services/Recording/RecordingEngine.h"

#include "Models/RecordingError.h"
#include "Platform/Capture/CameraHub.h"
#include "Platform/Capture/CaptureFormatSelection.h"
#include "Services/Capture/AudioLevelDelegate.h"
#include "Services/Recording/HevcEncodeSupport.h"
#include "Services/Recording/PcmAudioWriter.h"
#include "Utilities/AppPaths.h"
#include "Utilities/Log.h"
#include "Utilities/MediaDuration.h"
#include "Utilities/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStorageInfo>
#include <QCoroSignal>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <gst/audio/audio.h>

namespace {
const QString kPrefix = QStringLiteral("[RecordingEngine] ");

void log(const QString& text) { Log::line(kPrefix + text); }

const char* boolText(bool value) { return value ? "true" : "false"; }
} // namespace

// One recording: its capture graph, its audio file and how far its stop has come.
struct RecordingEngine::Recording {
    std::shared_ptr<CameraHub> hub;
    std::unique_ptr<PcmAudioWriter> writer; // declared before the session: the session goes first
    std::unique_ptr<RecordingSession> session;
    QString videoPath;
    QString audioPath;
    double frameRate = 30;
    QList<QMetaObject::Connection> hubConnections;
    // The hub's frame counters for this branch; completeStop reads them to log dropped frames.
    std::shared_ptr<const CameraHub::FrameCounts> frames;
    // True while the movie branch belongs to the hub's pipeline. cutMovieOutput and a branch
    // failure clear it, and the queued movie start and the camera handlers do nothing without it.
    bool attached = false;
    bool movieFailed = false;
    bool microphoneFailed = false;
    // Set once checkAudioWriter has reported the writer's failure, so completeStop does not add
    // that failure again.
    bool writerFailureShown = false;
    bool stopRequested = false;
    // Keeps recordingCannotContinue to at most one emission per recording.
    bool cannotContinueSent = false;
    // Atomic because the streaming thread sets it; it limits each recording to one queued
    // checkAudioWriter.
    std::atomic<bool> writerStopPosted{false};
    // What went wrong, as logged, and as the user is told (a write failure names its folder).
    QStringList failures;
    QStringList notices;

    // The stop.
    QDeadlineTimer stopDeadline;
    std::shared_ptr<bool> stopEventFired; // one-shot flag of the finish event and the time-out
    // Set by beginStop only when a movie must be awaited. movieFinishedEvent moves it out, so it
    // runs at most once.
    std::function<void()> recordingFinished;
    bool movieSettled = false;
    bool audioFinished = false;
    // Set by completeStop. After that the failure handlers return, and a stopRecording that is
    // still waiting returns the stored track.
    bool completed = false;
    std::optional<RecordingTrack> track;
};

RecordingEngine::RecordingEngine(QObject* parent)
    : RecordingEngine(parent, Options())
{
}

RecordingEngine::RecordingEngine(QObject* parent, Options options)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Without an injected probe, the run-wide cached answer of HevcEncodeSupport decides the
    // codec.
    if (!m_options.hardwareHevcEncoder)
        m_options.hardwareHevcEncoder = HevcEncodeSupport::hardwareEncoder;
    m_elapsedTimer.setInterval(m_options.elapsedIntervalMs);
    m_fileSizeTimer.setInterval(m_options.fileSizeIntervalMs);
    connect(&m_elapsedTimer, &QTimer::timeout, this, [this] {
        // Ticks publish only after a recording has started the clock.
        if (m_recordingStartDate.isValid())
            setElapsedTime(double(m_recordingStartDate.nsecsElapsed()) / 1e9);
    });
    connect(&m_fileSizeTimer, &QTimer::timeout, this, [this] {
        // Each poll refreshes both file sizes and the free space. It also reports a writer failure
        // if the streaming thread's notice has not already done so.
        updateFileSizes();
        updateDiskSpace();
        checkAudioWriter();
    });
}

RecordingEngine::~RecordingEngine()
{
    // A recording that is still running is stopped synchronously, so both files are finished
    // before the graph is released.
    if (m_state == RecordingState::recording || m_state == RecordingState::stopping)
        stopAndWait();
    m_elapsedTimer.stop();
    m_fileSizeTimer.stop();
    // Releases the hub connections and the branch of whatever recording is still held.
    if (m_current)
        stopCapture(*m_current);
    m_current.reset();
}

// ---- folders -----------------------------------------------------------------------------

QString RecordingEngine::recordingsDirectory()
{
    const QString root = AppPaths::recordingsDir();
    // mkpath creates the root on demand; an existing folder is left as it is.
    QDir().mkpath(root);
    return root;
}

QString RecordingEngine::createSessionDirectory(const QString& studioName, const QString&,
                                                const QString& participantName, const QDateTime& start,
                                                const std::function<bool(const QString&)>& folderClaimed)
{
    const QString studioFolder = recordingsDirectory() + QLatin1Char('/') + AppPaths::studioFolderName(studioName);
    const QString startFolder = AppPaths::startTimeFolderName(start);
    // A second recording in the same minute gets a folder of its own instead of overwriting the first.
    for (int n = 1;; ++n) {
        // For a start folder F the tries are F, F-2, F-3 and so on, until one is free.
        const QString name = n == 1 ? startFolder : startFolder + QStringLiteral("-%1").arg(n);
        const QString session = studioFolder + QLatin1Char('/') + name;
        // Only this participant's two files decide, together with the caller's claim on the whole
        // session folder. A session folder that already holds another participant is therefore
        // reused.
        const QString folder = session + QLatin1Char('/') + participantName;
        // A folder whose files were removed behind the library's back is still an entry's: a take
        // put there would be deleted with that entry.
        if (QFileInfo::exists(folder + QStringLiteral("/video.mp4"))
            || QFileInfo::exists(folder + QStringLiteral("/audio-pcm.wav")) || (folderClaimed && folderClaimed(session)))
            continue;
        AppPaths::makeFolder(folder);
        return folder;
    }
}

// ---- pure rules -----------------------------------------------------------------------------

RecordingEngine::VideoSettings RecordingEngine::videoSettings(int width, int height, bool hardwareHevcEncoder)
{
    VideoSettings settings;
    settings.codec = hardwareHevcEncoder ? RecordingSession::VideoCodec::hevc : RecordingSession::VideoCodec::h264;
    // The longer side decides: 1920×1080 and 1080×1920 get 40 Mbit/s, and 3840×2160 gets 100
    // Mbit/s.
    settings.averageBitRate = std::max(width, height) <= 1920 ? 40000000 : 100000000;
    return settings;
}

QString RecordingEngine::cameraStoppedMessage()
{
    return QStringLiteral("Camera stopped: recording continues with audio only");
}

QString RecordingEngine::resolutionText(int width, int height)
{
    // The longer side comes first, so a portrait 1080×1920 reads 1920 × 1080.
    return Fmt::c("%d \u00d7 %d", std::max(width, height), std::min(width, height));
}

std::optional<CaptureFormat> RecordingEngine::bestMicrophoneFormat(const QList<CaptureFormat>& formats)
{
    QList<CaptureFormat> candidates;
    // Only valid audio formats compete.
    for (const CaptureFormat& format : formats)
        if (format.mediaType == CaptureFormat::MediaType::audio && format.isValid())
            candidates.append(format);
    // The highest rate comes first, then the deeper sample, so 96 kHz/16-bit beats 48 kHz/24-bit.
    // stable_sort keeps the device's order among ties, so the first listed of equal formats wins.
    std::stable_sort(candidates.begin(), candidates.end(), [](const CaptureFormat& a, const CaptureFormat& b) {
        if (a.sampleRate != b.sampleRate)
            return a.sampleRate > b.sampleRate;
        return a.bitsPerChannel > b.bitsPerChannel;
    });
    if (candidates.isEmpty())
        return std::nullopt;
    return candidates.first();
}

RecordingSession::VideoCodec RecordingEngine::videoCodecToRecord() const
{
    // The codec does not depend on the size, so a nominal 1920×1080 is enough to ask for it.
    return videoSettings(1920, 1080, !m_options.hardwareHevcEncoder().isEmpty()).codec;
}

int RecordingEngine::wavSampleRateToRecord(const CaptureDevicePtr& microphone) const
{
    // No microphone means the default rate, 48000.
    if (!microphone)
        return int(wavSampleRate(CaptureFormat{}));
    // Uses the format configureMicrophoneForBestQuality would pick, or the active one when none
    // qualifies.
    return int(wavSampleRate(bestMicrophoneFormat(microphone->formats()).value_or(microphone->activeFormat())));
}

double RecordingEngine::wavSampleRate(const CaptureFormat& activeFormat, QString* logLine)
{
    double rate = 48000;
    if (activeFormat.mediaType == CaptureFormat::MediaType::audio && activeFormat.isValid()) {
        rate = activeFormat.sampleRate > 0 ? activeFormat.sampleRate : 48000;
        // The channel count is only logged; a zero count reads as 1.
        const int channels = activeFormat.channelCount != 0 ? activeFormat.channelCount : 1;
        if (logLine)
            *logLine = kPrefix + QStringLiteral("Mic format: ") + Fmt::shortestDouble(rate)
                       + Fmt::c("Hz, %dch, %dbit, float=%s", channels, activeFormat.bitsPerChannel,
                                boolText(activeFormat.isFloat));
    } else if (logLine) {
        *logLine = kPrefix + QStringLiteral("Mic format: using defaults (48kHz, 1ch)");
    }
    // The WAV never goes below 48000 Hz. A 44100 Hz microphone still gives 48000, while 96000
    // stays 96000, and an invalid or non-audio format gives 48000.
    return rate > 48000 ? rate : 48000;
}

std::optional<float> RecordingEngine::extractAudioLevel(const void* data, qsizetype length, bool isFloat,
                                                        int bitsPerChannel)
{
    if (!data || length <= 0)
        return std::nullopt;
    int width = 0;
    // Only 32-bit float and 16- or 32-bit integer samples are measured; any other format has no
    // level.
    if (isFloat && bitsPerChannel == 32)
        width = 4;
    else if (!isFloat && bitsPerChannel == 16)
        width = 2;
    else if (!isFloat && bitsPerChannel == 32)
        width = 4;
    else
        return std::nullopt;
    // At most the first 1024 samples are read, with channels interleaved as they come. A partial
    // trailing sample is dropped, so 3 bytes of 16-bit audio give one sample and 1 byte gives
    // none.
    const qsizetype count = std::min<qsizetype>(length / width, 1024);
    if (count == 0)
        return std::nullopt;
    float values[1024];
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (qsizetype i = 0; i < count; ++i) {
        if (isFloat) {
            std::memcpy(&values[i], bytes + i * 4, 4);
        } else if (width == 2) {
            qint16 v;
            std::memcpy(&v, bytes + i * 2, 2);
            // 16-bit integers are divided by 32767, so full positive scale reads 1.0.
            values[i] = float(v) / 32767.0f;
        } else {
            qint32 v;
            std::memcpy(&v, bytes + i * 4, 4);
            // 32-bit integers are divided by 2^31, which puts them in [-1, 1).
            values[i] = float(v) / 2147483648.0f;
        }
    }
    // The RMS is tripled and capped at 1. An RMS of 0.1 shows as 0.3, and anything from about
    // 0.334 up shows as 1.
    return std::min(3.0f * AudioLevelDelegate::rmsFromFloats(values, count), 1.0f);
}

std::optional<float> RecordingEngine::extractAudioLevel(GstSample* sample)
{
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    GstCaps* caps = sample ? gst_sample_get_caps(sample) : nullptr;
    GstAudioInfo info;
    // The caps give the sample format, so a sample without them has no level.
    if (!buffer || !caps || !gst_audio_info_from_caps(&info, caps))
        return std::nullopt;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return std::nullopt;
    const std::optional<float> level = extractAudioLevel(map.data, qsizetype(map.size),
                                                         GST_AUDIO_INFO_IS_FLOAT(&info) != 0, GST_AUDIO_INFO_WIDTH(&info));
    gst_buffer_unmap(buffer, &map);
    return level;
}

// ---- start ----------------------------------------------------------------------------------

void RecordingEngine::configureMicrophoneForBestQuality(const CaptureDevicePtr& microphone)
{
    const std::optional<CaptureFormat> best = bestMicrophoneFormat(microphone->formats());
    // When no format is usable, the microphone is left as it is.
    if (!best)
        return;
    QString error;
    // A microphone that cannot be locked keeps its current format, and the recording goes on with
    // it.
    if (!microphone->lockForConfiguration(&error)) {
        log(QStringLiteral("Failed to configure mic: ") + error);
        return;
    }
    microphone->setActiveFormat(*best);
    microphone->unlockForConfiguration();
    log(QStringLiteral("Configured mic to best format: ") + Fmt::shortestDouble(best->sampleRate)
        + Fmt::c("Hz, %dbit", best->bitsPerChannel));
}

void RecordingEngine::startRecording(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone,
                                     const QString& studioName, const QString& sessionName,
                                     const QString& participantName)
{
    // Starts only from idle or stopped; a call during a recording or a stop is ignored.
    if (m_state != RecordingState::idle && m_state != RecordingState::stopped)
        return;
    if (!camera)
        throw RecordingError::noCamera();
    if (!microphone)
        throw RecordingError::noMicrophone();

    const QString folder = createSessionDirectory(studioName, sessionName, participantName, QDateTime::currentDateTime(),
                                                  m_options.folderClaimed);

    configureMicrophoneForBestQuality(microphone);
    QString micLine;
    // The WAV rate follows the format just configured, raised to at least 48000.
    const int wavRate = int(wavSampleRate(microphone->activeFormat(), &micLine));
    Log::line(micLine);

    if (!camera->isConnected())
        throw RecordingError::cannotAddInput();
    // Applies the resolution last chosen in the device settings before the camera's format is
    // read.
    CaptureFormatSelection::configureSessionPreset(camera, Settings::string(QStringLiteral("DeviceManager.lastResolutionID")));
    const CaptureFormat cameraFormat = camera->activeFormat();

    auto recording = std::make_shared<Recording>();
    recording->videoPath = folder + QStringLiteral("/video.mp4");
    // A format that reports no frame rate is treated as 30 fps, both here and in the
    // configuration.
    recording->frameRate = cameraFormat.maxFrameRate() > 0 ? cameraFormat.maxFrameRate() : 30;
    recording->audioPath = folder + QStringLiteral("/audio-pcm.wav");

    RecordingSession::Configuration configuration;
    const QString hevcEncoder = m_options.hardwareHevcEncoder();
    const VideoSettings video = videoSettings(cameraFormat.width, cameraFormat.height, !hevcEncoder.isEmpty());
    configuration.codec = video.codec;
    configuration.hevcEncoder = hevcEncoder;
    configuration.averageBitRate = video.averageBitRate;
    configuration.frameRate = cameraFormat.maxFrameRate() > 0 ? cameraFormat.maxFrameRate() : 30;
    configuration.videoPath = recording->videoPath;
    configuration.wavSampleRate = wavRate;
    configuration.microphoneFormat = microphone->activeFormat();
    // The sample handler holds the raw Recording pointer, and the session it is handed to is
    // itself a member of that Recording.
    Recording* raw = recording.get();
    recording->session = std::make_unique<RecordingSession>(
        microphone, configuration, [this, raw](GstSample* sample) { handleAudioSample(raw, sample); });
    // A session that could not be built throws before the writer or the hub is set up.
    switch (recording->session->status()) {
    case RecordingSession::Status::ok:
        break;
    case RecordingSession::Status::noMicrophoneInput:
        throw RecordingError::cannotAddInput();
    case RecordingSession::Status::missingElement:
        throw RecordingError::cannotAddOutput();
    }

    setCurrentResolution(resolutionText(cameraFormat.width, cameraFormat.height));
    // The WAV is created only once the session is ok; PcmAudioWriter throws AppError when the file
    // cannot be made.
    recording->writer = std::make_unique<PcmAudioWriter>(recording->audioPath, wavRate);

    recording->hub = CameraHub::forCamera(camera);
    GstElement* branch = recording->session->element();
    // On a failed attach, the writer is finished before its file is removed. m_current is not yet
    // set, so the engine's recording state is unchanged.
    if (!recording->hub->attach(branch)) {
        recording->session->disconnectSamples();
        recording->writer->finish();
        QFile::remove(recording->audioPath);
        QFile::remove(recording->videoPath);
        throw RecordingError::cannotAddInput();
    }
    recording->attached = true;
    // Frame counts are taken only after the attach succeeds.
    recording->frames = recording->hub->frameCounts(branch);
    // Callbacks hold weak pointers, so they keep no finished recording alive and do nothing once
    // it is gone.
    std::weak_ptr<Recording> weak = recording;
    // The microphone runs in a pipeline of its own, on the hub's timeline: it outlives the camera.
    const bool microphoneStarted = recording->session->startMicrophone(
        recording->hub->pipeline(), this, [this, weak](const QString& message) {
            if (auto r = weak.lock())
                onMicrophoneFailed(r, message);
        });
    // The branch is attached by now, so it is cut from the hub before the files are removed.
    if (!microphoneStarted) {
        recording->session->disconnectSamples();
        cutMovieOutput(*recording);
        recording->writer->finish();
        QFile::remove(recording->audioPath);
        QFile::remove(recording->videoPath);
        throw RecordingError::cannotAddInput();
    }
    recording->hubConnections = {
        connect(recording->hub.get(), &CameraHub::branchFailed, this,
                [this, weak](GstElement* element, const QString& message, const QString& writeFailure) {
                    auto r = weak.lock();
                    // The signal names the failing branch, and only this recording's branch
                    // counts.
                    if (r && r->session && element == r->session->element()) {
                        r->attached = false;
                        // A write failure becomes a notice that names the video's folder; any
                        // other failure keeps the hub's message.
                        if (writeFailure.isEmpty()) {
                            onMovieOutputFailed(r, message);
                        } else {
                            const QString folder = QFileInfo(r->videoPath).absolutePath();
                            const QString failure = AppPaths::folderWriteError(folder, writeFailure);
                            onMovieOutputFailed(r, failure, failure);
                        }
                    }
                }),
        // The camera stopped: take the branch out, or the hub's next start would reopen (and empty) the file.
        connect(recording->hub.get(), &CameraHub::failed, this,
                [this, weak](const QString& message) {
                    if (auto r = weak.lock(); r && r->attached) {
                        cutMovieOutput(*r);
                        onMovieOutputFailed(r, message, cameraStoppedMessage());
                    }
                }),
        // A new camera format restarts the hub, which would start the file over: end the movie here.
        connect(camera.get(), &CaptureDevice::activeFormatChanged, this, [this, weak] {
            if (auto r = weak.lock(); r && r->attached) {
                cutMovieOutput(*r);
                onMovieOutputFailed(r, QStringLiteral("The camera's format changed during the recording."));
            }
        })};
    // Hops to this object's thread and acts only while this recording is still the current one.
    recording->session->setMovieFinishedHandler([this, weak] {
        QMetaObject::invokeMethod(
            this,
            [this, weak] {
                if (auto r = weak.lock(); r && r == m_current)
                    fileOutput(r->videoPath, std::nullopt);
            },
            Qt::QueuedConnection);
    });

    // Published only once every step above has succeeded.
    m_current = recording;
    m_videoURL = recording->videoPath;
    m_audioURL = recording->audioPath;
    setMarkers({});
    setLastError({});

    // The camera and microphone run now; the movie starts on the next turn of the event loop.
    QMetaObject::invokeMethod(
        this,
        [weak] {
            // Skipped when the branch was cut or a stop began before the event loop got here.
            if (auto r = weak.lock(); r && r->attached && !r->stopRequested)
                r->session->startMovie();
        },
        Qt::QueuedConnection);

    // The clock starts before the state is announced, so whoever reads it then reads zero.
    m_recordingStartDate.start();
    setState(RecordingState::recording);
    updateDiskSpace();
    m_elapsedTimer.start();
    m_fileSizeTimer.start();
}

// Runs on the capture's streaming thread. sync waits until append has run, which the by-reference
// writing flag relies on.
void RecordingEngine::handleAudioSample(Recording* recording, GstSample* sample)
{
    bool writing = true;
    m_writerQueue.sync([recording, sample, &writing] { writing = recording->writer->append(sample); });
    // The WAV stopped (a full disk): the GUI thread hears of it now, not at the next size poll.
    if (!writing && !recording->writerStopPosted.exchange(true))
        QMetaObject::invokeMethod(this, &RecordingEngine::checkAudioWriter, Qt::QueuedConnection);
    // The level is measured outside the writer queue and published on the GUI thread.
    if (const std::optional<float> level = extractAudioLevel(sample)) {
        const float value = *level;
        QMetaObject::invokeMethod(this, [this, value] { setAudioLevel(value); }, Qt::QueuedConnection);
    }
}

// ---- markers ----------------------------------------------------------------------------------

void RecordingEngine::addMarker(const std::optional<QString>& label)
{
    // Markers are taken only while recording.
    if (m_state != RecordingState::recording)
        return;
    RecordingMarker marker;
    marker.id = QUuid::createUuid();
    // The time of the press on the files' own timeline, not the clock's last tick.
    marker.timestamp = recordingTime();
    // Default labels count from 1: with two markers already set, the next one is Marker 3.
    marker.label = label ? *label : QStringLiteral("Marker %1").arg(qsizetype(m_markers.size()) + 1);
    // A new list is published whole, so markersChanged carries all the markers.
    std::vector<RecordingMarker> markers = m_markers;
    markers.push_back(marker);
    setMarkers(markers);
}

// ---- stop -------------------------------------------------------------------------------------

void RecordingEngine::beginStop()
{
    // Needs m_current; both stop paths call this only from the recording state.
    Recording& recording = *m_current;
    recording.stopRequested = true;
    setState(RecordingState::stopping);
    m_elapsedTimer.stop();
    m_fileSizeTimer.stop();

    // Only a movie that is attached, not failed, started and not yet finished is waited for.
    // Otherwise the movie counts as settled at once, and only the WAV remains.
    const bool movieRecording = recording.attached && !recording.movieFailed && recording.session->isMovieStarted()
                                && !recording.session->isMovieFinished();
    log(QStringLiteral("Stopping... movieFileOutput.isRecording=") + boolText(movieRecording));
    // The deadline is set in both cases, and stopAndWait waits on it.
    recording.stopDeadline = QDeadlineTimer(m_options.stopTimeoutMs);
    if (!movieRecording) {
        recording.movieSettled = true;
        return;
    }
    // The flag is shared by the finish callback and the time-out. Whichever comes first settles
    // the movie, and the other then does nothing.
    auto fired = std::make_shared<bool>(false);
    recording.stopEventFired = fired;
    recording.recordingFinished = [this, &recording, fired] {
        if (*fired)
            return;
        *fired = true;
        log(QStringLiteral("Movie file output finished (delegate callback)"));
        recording.movieSettled = true;
        emit movieOutputSettled();
    };
    // The microphone's stream to the movie ends, and the branch is detached in drain mode. Its
    // finish comes back through the movie-finished handler set in startRecording, by way of
    // fileOutput.
    recording.session->endMicrophoneStream();
    recording.hub->detach(recording.session->element(), CameraHub::DetachMode::drain);
    std::weak_ptr<Recording> weak = m_current;
    // The time-out holds only a weak pointer, so a recording that is already released is not
    // touched.
    QTimer::singleShot(m_options.stopTimeoutMs, this, [this, weak] {
        if (auto r = weak.lock())
            movieTimeoutEvent(*r);
    });
}

void RecordingEngine::movieFinishedEvent(Recording& recording)
{
    // Does nothing when no stop is waiting, as when the movie finishes or fails before beginStop.
    if (recording.recordingFinished) {
        auto finished = std::move(recording.recordingFinished);
        recording.recordingFinished = nullptr;
        finished();
    }
}

void RecordingEngine::movieTimeoutEvent(Recording& recording)
{
    // Does nothing when the finish came first or when no movie was awaited.
    if (!recording.stopEventFired || *recording.stopEventFired)
        return;
    *recording.stopEventFired = true;
    log(QStringLiteral("⚠️ Movie file output delegate timeout — proceeding anyway"));
    // A time-out of 10000 ms reads as 10 s.
    const QString failure =
        Fmt::c("the movie file was not finished within %g s", double(m_options.stopTimeoutMs) / 1000.0);
    recording.failures.append(failure);
    recording.notices.append(RecordingError::writerFailed(failure).description());
    recording.movieSettled = true;
    emit movieOutputSettled();
}

void RecordingEngine::fileOutput(const QString&, const std::optional<QString>& error)
{
    // An error is kept for the stop's report. The same path as a normal finish then runs, so a
    // failure reported during a stop settles the movie at once.
    if (error) {
        log(QStringLiteral("Movie file output error: ") + *error);
        if (m_current) {
            m_current->failures.append(*error);
            m_current->notices.append(writerNotice(*error));
        }
    }
    if (m_current)
        movieFinishedEvent(*m_current);
}

void RecordingEngine::onMovieOutputFailed(const std::shared_ptr<Recording>& recording, const QString& message,
                                          const QString& notice)
{
    // Ignores stale recordings, completed ones and a second failure of the same movie.
    if (recording != m_current || recording->completed || recording->movieFailed)
        return;
    recording->movieFailed = true;
    // Records the failure and, if a stop is waiting, settles the movie.
    fileOutput(recording->videoPath, message);
    // The microphone records on; the user hears of it now, not at the stop.
    if (!recording->stopRequested)
        setLastError(notice.isEmpty() ? RecordingError::writerFailed(message).description() : notice);
    checkCanContinue(*recording);
}

void RecordingEngine::onMicrophoneFailed(const std::shared_ptr<Recording>& recording, const QString& message)
{
    if (recording != m_current || recording->completed || recording->microphoneFailed)
        return;
    // The same guards as for the movie: stale, completed or already-failed recordings are ignored.
    recording->microphoneFailed = true;
    log(QStringLiteral("Microphone error: ") + message);
    const QString notice = writerNotice(message);
    recording->failures.append(message);
    recording->notices.append(notice);
    // The movie's sound ends here and its picture goes on; the WAV keeps what it has.
    recording->session->endMovieAudio();
    if (!recording->stopRequested)
        setLastError(notice);
    checkCanContinue(*recording);
}

void RecordingEngine::checkAudioWriter()
{
    const std::shared_ptr<Recording>& recording = m_current;
    // Skipped once the stop has begun, because completeStop reports the failure then, and skipped
    // after the failure was shown once.
    if (!recording || recording->stopRequested || recording->writerFailureShown || !recording->writer)
        return;
    if (const std::optional<QString> failure = recording->writer->failure()) {
        recording->writerFailureShown = true;
        recording->failures.append(*failure);
        recording->notices.append(writerNotice(*failure));
        setLastError(recording->notices.last());
        checkCanContinue(*recording);
    }
}

QString RecordingEngine::writerNotice(const QString& failure)
{
    // A file that could not be written names its folder and the system's reason as it stands.
    return AppPaths::isFolderWriteError(failure) ? failure : RecordingError::writerFailed(failure).description();
}

void RecordingEngine::checkCanContinue(Recording& recording)
{
    // The audio goes on while neither the microphone nor the writer has failed.
    const bool audioGoesOn = !recording.microphoneFailed && !recording.writer->failure();
    // Signals once, outside a stop, and only when both the movie and the audio have failed; either
    // file alone keeps the recording going.
    if (recording.stopRequested || recording.cannotContinueSent || !recording.movieFailed || audioGoesOn)
        return;
    recording.cannotContinueSent = true;
    log(QStringLiteral("❌ Neither file can be written any more: the recording ends"));
    emit recordingCannotContinue();
}

void RecordingEngine::finishAudioFile(const std::shared_ptr<Recording>& recording)
{
    // The finish runs on the writer queue behind any pending append, and its completion is
    // announced on the GUI thread. The captured shared_ptr keeps the Recording alive until then.
    m_writerQueue.async([this, recording] {
        recording->writer->finish();
        QMetaObject::invokeMethod(
            this,
            [this, recording] {
                recording->audioFinished = true;
                emit audioFileFinished();
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<std::optional<RecordingTrack>> RecordingEngine::stopRecording()
{
    // Only a running recording can be stopped here; one that is already stopping returns none.
    if (m_state != RecordingState::recording) {
        log(QStringLiteral("stopRecording called but state=") + rawValue(m_state));
        co_return std::nullopt;
    }
    // A strong reference keeps the Recording alive across the awaits.
    const std::shared_ptr<Recording> recording = m_current;
    beginStop();
    // movieOutputSettled and audioFileFinished are engine-wide signals, so each wake-up rechecks
    // this recording's own flag.
    while (!recording->movieSettled)
        co_await qCoro(this, &RecordingEngine::movieOutputSettled);
    // stopAndWait, for instance from the destructor, may complete the stop while this coroutine
    // waits; the track it built is returned then.
    if (recording->completed)
        co_return recording->track;
    finishAudioFile(recording);
    while (!recording->audioFinished && !recording->completed)
        co_await qCoro(this, &RecordingEngine::audioFileFinished);
    if (recording->completed)
        co_return recording->track;
    co_return completeStop(*recording);
}

std::optional<RecordingTrack> RecordingEngine::stopAndWait()
{
    // From recording, the stop begins here; from stopping, this completes a stop that
    // stopRecording began. Any other state returns none.
    if (m_state == RecordingState::recording)
        beginStop();
    else if (m_state != RecordingState::stopping)
        return std::nullopt;
    const std::shared_ptr<Recording> recording = m_current;
    if (!recording->movieSettled) {
        // Blocks up to the deadline set in beginStop, then takes the same finish or time-out path
        // as the asynchronous stop.
        if (recording->session->waitForMovieFinished(recording->stopDeadline))
            movieFinishedEvent(*recording);
        else
            movieTimeoutEvent(*recording);
    }
    if (!recording->audioFinished) {
        // finish is idempotent, so a finish already queued by finishAudioFile does no harm. No
        // audioFileFinished is emitted on this path.
        m_writerQueue.sync([&recording] { recording->writer->finish(); });
        recording->audioFinished = true;
    }
    return completeStop(*recording);
}

void RecordingEngine::stopCapture(Recording& recording)
{
    // Connections are removed first, so hub and camera signals no longer reach this recording
    // while it is taken apart.
    for (const QMetaObject::Connection& connection : std::as_const(recording.hubConnections))
        disconnect(connection);
    recording.hubConnections.clear();
    if (!recording.session)
        return;
    recording.session->disconnectSamples();
    recording.session->stopMicrophone();
    recording.session->setMovieFinishedHandler({});
    cutMovieOutput(recording);
    // The hub reference is dropped last, after the branch is out of its pipeline.
    recording.hub.reset();
}

void RecordingEngine::cutMovieOutput(Recording& recording)
{
    // Cleared even without a hub or session, so the queued movie start and the camera handlers
    // skip this recording.
    recording.attached = false;
    if (!recording.hub || !recording.session)
        return;
    // Out of the hub's pipeline before this returns: a drain, cut short at once.
    GstElement* branch = recording.session->element();
    // A branch that is still attached gets a drain request first; the immediate detach follows in
    // every case.
    if (recording.hub->isAttached(branch))
        recording.hub->detach(branch, CameraHub::DetachMode::drain);
    recording.hub->detach(branch, CameraHub::DetachMode::immediate);
}

std::optional<RecordingTrack> RecordingEngine::completeStop(Recording& recording)
{
    stopCapture(recording);
    // completed is set before the state changes, so anything reacting to stateChanged sees the
    // recording as done, and the failure handlers now return.
    recording.completed = true;
    setState(RecordingState::stopped);
    // A writer failure that was not reported during the recording is added now.
    if (const std::optional<QString> failure = recording.writer->failure(); failure && !recording.writerFailureShown) {
        recording.failures.append(*failure);
        recording.notices.append(writerNotice(*failure));
    }
    // Without both paths no track is returned, though the state is already stopped.
    if (!m_videoURL || !m_audioURL) {
        log(QStringLiteral("❌ Missing URLs: video=") + boolText(bool(m_videoURL)) + QStringLiteral(" audio=")
            + boolText(bool(m_audioURL)));
        return std::nullopt;
    }
    // Sizes are read fresh, so the track carries the final file sizes.
    updateFileSizes();
    if (const quint64 dropped = recording.frames ? recording.frames->dropped() : 0)
        log(QStringLiteral("⚠️ Dropped %1 camera frames: the recorder fell behind").arg(dropped));
    const double duration = heldDuration(recording);
    const QString figures = QStringLiteral("video=%1B audio=%2B duration=%3s")
                                .arg(m_videoFileSize)
                                .arg(m_audioFileSize)
                                .arg(Fmt::shortestDouble(duration));
    if (recording.failures.isEmpty()) {
        log(QStringLiteral("✅ Recording complete: ") + figures);
    } else {
        // The files are returned all the same: what they hold may still be usable.
        QStringList failures = recording.failures;
        // The same fault may arrive by two paths, so each message is kept once, in the order first
        // seen.
        failures.removeDuplicates();
        QStringList notices = recording.notices;
        notices.removeDuplicates();
        log(QStringLiteral("❌ Recording finished with errors: ") + failures.join(QStringLiteral("; "))
            + QStringLiteral(" (") + figures + QStringLiteral(")"));
        setLastError(notices.join(QStringLiteral("; ")));
    }
    // Stored so that a stopRecording still waiting can return the same track.
    recording.track = RecordingTrack{*m_videoURL, *m_audioURL, duration, m_videoFileSize, m_audioFileSize};
    return recording.track;
}

double RecordingEngine::heldDuration(const Recording& recording) const
{
    // The WAV holds exactly what was written of it.
    const double audio = recording.writer->secondsWritten();
    // A movie finished whole holds its frames; one cut short holds what its last fragment reached
    // (nothing when it has no index).
    double movie = 0;
    const bool whole = !recording.movieFailed && recording.session && recording.session->isMovieFinished();
    if (whole) {
        const RecordingSession::CaptureTimes times = recording.session->captureTimes();
        // Example: a first frame at zero and a last frame 9.9 s later at 30 fps give 9.9 + 1/30 ≈
        // 9.933 s, because the last frame's own length counts.
        if (times.zero >= 0 && times.lastFrame >= times.zero)
            movie = double(times.lastFrame - times.zero) / 1e9 + 1.0 / recording.frameRate;
    } else if (recording.session && recording.session->isMovieStarted()) {
        // A movie that started but failed or did not finish is measured from the file itself.
        movie = mediaDurationSeconds(recording.videoPath);
    }
    // The track lasts as long as the longer of the two files.
    return std::max(audio, movie);
}

// ---- sizes and free space -----------------------------------------------------------------------

void RecordingEngine::updateFileSizes()
{
    // A missing file counts as 0 bytes.
    const auto sizeOf = [](const QString& path) {
        const QFileInfo info(path);
        return info.exists() ? info.size() : qint64(0);
    };
    if (m_videoURL)
        setVideoFileSize(sizeOf(*m_videoURL));
    if (m_audioURL)
        setAudioFileSize(sizeOf(*m_audioURL));
}

void RecordingEngine::updateDiskSpace()
{
    // An injected free-space probe replaces the volume query.
    if (m_options.freeSpace) {
        setDiskSpaceRemaining(m_options.freeSpace());
        return;
    }
    // The volume the recordings go to; the home folder's only while the root does not exist.
    const QString root = AppPaths::recordingsDir();
    const QStorageInfo storage(QFileInfo::exists(root) ? root : QDir::homePath());
    // An invalid or unready volume leaves the last published value.
    if (storage.isValid() && storage.isReady())
        setDiskSpaceRemaining(storage.bytesAvailable());
}

// ---- diagnostics ----------------------------------------------------------------------------------

RecordingSession::CaptureTimes RecordingEngine::movieCaptureTimes() const
{
    // Returns empty times when no session exists.
    return m_current && m_current->session ? m_current->session->captureTimes() : RecordingSession::CaptureTimes{};
}

qint64 RecordingEngine::audioFileCaptureStart() const
{
    // Returns -1 when there is no writer, no first sample yet, or no time zero.
    if (!m_current || !m_current->writer)
        return -1;
    const std::optional<GstClockTime> start = m_current->writer->startTime();
    const RecordingSession::CaptureTimes times = movieCaptureTimes();
    // The writer sees samples re-stamped against the recording's time zero.
    return start && times.zero >= 0 ? times.zero + qint64(*start) : -1;
}

GstElement* RecordingEngine::movieOutputElement() const
{
    // Null once the branch is cut or has failed.
    return m_current && m_current->attached && m_current->session ? m_current->session->element() : nullptr;
}

// ---- published properties ----------------------------------------------------------------------

template <typename T>
void RecordingEngine::publish(T& field, const T& value, void (RecordingEngine::*published)())
{
    // changed is emitted before the field is set, and the specific signal after it. Both fire on
    // every call, even when the value is unchanged.
    emit changed();
    field = value;
    emit(this->*published)();
}

void RecordingEngine::setState(RecordingState state) { publish(m_state, state, &RecordingEngine::stateChanged); }
// True once recordingCannotContinue has been sent for the current recording.
bool RecordingEngine::endedEarly() const { return m_current && m_current->cannotContinueSent; }

double RecordingEngine::recordingTime() const
{
    // Outside a live recording, or without a pipeline clock, the wall-clock elapsed time is used
    // instead.
    if (m_state != RecordingState::recording || !m_current || !m_current->session || !m_current->hub)
        return liveElapsedTime();
    GstElement* pipeline = m_current->hub->pipeline();
    GstClock* clock = pipeline ? gst_element_get_clock(pipeline) : nullptr;
    if (!clock)
        return liveElapsedTime();
    // The running time of the hub's pipeline: clock time minus base time.
    const qint64 running = qint64(gst_clock_get_time(clock)) - qint64(gst_element_get_base_time(pipeline));
    gst_object_unref(clock);
    // Before the first sample sets the files' time zero, whatever comes is at its start.
    const qint64 zero = m_current->session->captureTimes().zero;
    // Example: a running time of 12.5 s with time zero at 2.0 s gives 10.5 s, and a press before
    // the zero reads 0.
    return zero < 0 ? 0.0 : double(std::max<qint64>(0, running - zero)) / 1e9;
}

double RecordingEngine::liveElapsedTime() const
{
    // Outside a recording, this is the last published elapsed time.
    if (m_state != RecordingState::recording || !m_recordingStartDate.isValid())
        return m_elapsedTime;
    return double(m_recordingStartDate.nsecsElapsed()) / 1e9;
}

void RecordingEngine::setElapsedTime(double seconds)
{
    publish(m_elapsedTime, seconds, &RecordingEngine::elapsedTimeChanged);
}
void RecordingEngine::setVideoFileSize(qint64 bytes)
{
    publish(m_videoFileSize, bytes, &RecordingEngine::videoFileSizeChanged);
}
void RecordingEngine::setAudioFileSize(qint64 bytes)
{
    publish(m_audioFileSize, bytes, &RecordingEngine::audioFileSizeChanged);
}
void RecordingEngine::setDiskSpaceRemaining(qint64 bytes)
{
    publish(m_diskSpaceRemaining, bytes, &RecordingEngine::diskSpaceRemainingChanged);
}
void RecordingEngine::setAudioLevel(float level) { publish(m_audioLevel, level, &RecordingEngine::audioLevelChanged); }
void RecordingEngine::setCurrentResolution(const QString& resolution)
{
    publish(m_currentResolution, resolution, &RecordingEngine::currentResolutionChanged);
}
void RecordingEngine::setMarkers(const std::vector<RecordingMarker>& markers)
{
    publish(m_markers, markers, &RecordingEngine::markersChanged);
}
void RecordingEngine::setLastError(const QString& error)
{
    publish(m_lastError, error, &RecordingEngine::lastErrorChanged);
}
