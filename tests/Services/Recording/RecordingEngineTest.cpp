/*
 * Exercises RecordingEngine end to end against synthetic camera and microphone devices, and checks
 * its static rules for folders, codecs, formats and levels. The fixture points the
 * recordingsFolder setting at a temporary root, selects 640x480 and looks up the devices. fast()
 * shortens the clock and file-size ticks and reports no hardware HEVC encoder, so the movie is
 * H.264. Tests start a take, spin the event loop until a condition holds, stop through awaitTask,
 * then read the MP4 and WAV back and compare stdout log lines and lastError values. Fault tests
 * use bus errors, pad probes, file-size limits, tmpfs mounts and device removal.
 */
#include "Models/RecordingError.h"
#include "Services/Recording/HevcEncodeSupport.h"
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/GstSupport.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "RecordedMedia.h"
#include "Services/Recording/RecordingEngine.h"
#include "Utilities/AppError.h"
#include "Utilities/AppPaths.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "support/FileSystemFaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// The device list of that kind is fetched and discarded before the lookup by id.
CaptureDevicePtr device(CaptureDevice::Kind kind, const char* id)
{
    DeviceMonitor::shared().devices(kind);
    return DeviceMonitor::shared().device(QString::fromLatin1(id));
}

// Splits captured stdout into lines and drops empty ones, so a trailing newline adds no entry.
QStringList lines(const std::string& out) { return QString::fromStdString(out).split('\n', Qt::SkipEmptyParts); }

// Counts exact whole-line matches, which lets a test demand that a message appeared exactly once.
int count(const QStringList& log, const QString& line) { return int(log.count(line)); }

class RecordingEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Each test writes only under its own temporary root, which goes away with the fixture.
        Settings::setValue("recordingsFolder", root.path());
        // A light format keeps the encoder cheap.
        Settings::setValue("DeviceManager.lastResolutionID", "640x480");
        camera = device(CaptureDevice::Kind::camera, SyntheticDevices::cameraID);
        microphone = device(CaptureDevice::Kind::microphone, SyntheticDevices::microphoneID);
        // A failed ASSERT in SetUp keeps the test body from running without both devices.
        ASSERT_TRUE(camera && microphone);
    }

    // 100 ms ticks keep elapsedTime and the file sizes fresh enough for waits of a second or two;
    // an encoder finder that returns an empty name means no hardware HEVC.
    static RecordingEngine::Options fast()
    {
        RecordingEngine::Options options;
        options.elapsedIntervalMs = 100;
        options.fileSizeIntervalMs = 100;
        options.hardwareHevcEncoder = [] { return QString(); };
        return options;
    }

    // stopRecording returns a task; awaitTask spins until it resolves and yields the track, or
    // nullopt when there was nothing to stop.
    std::optional<RecordingTrack> stop(RecordingEngine& engine)
    {
        return testsupport::awaitTask(engine.stopRecording());
    }

    QTemporaryDir root;
    CaptureDevicePtr camera;
    CaptureDevicePtr microphone;
};

} // namespace

TEST_F(RecordingEngineTest, RecordsMovieAndPcmFileIntoTheParticipantFolder)
{
    RecordingEngine engine(nullptr, fast());
    testing::internal::CaptureStdout();
    engine.startRecording(camera, microphone, "Morning Show", "Episode 1", "host");
    EXPECT_EQ(engine.state(), RecordingState::recording);
    EXPECT_EQ(engine.currentResolution(), QString::fromUtf8("640 × 480"));
    // Waits on the engine's own clock, not wall time, so at least 1.5 s have been counted before
    // the sizes and level are read.
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine.elapsedTime() >= 1.5; }, 10000));
    EXPECT_GT(engine.videoFileSize(), 0);
    EXPECT_GT(engine.audioFileSize(), 0);
    EXPECT_GT(engine.diskSpaceRemaining(), 0);
    // A 440 Hz sine of amplitude 0.2: RMS 0.141, level 3 × RMS.
    EXPECT_NEAR(engine.audioLevel(), 0.424, 0.03);
    const std::optional<RecordingTrack> track = stop(engine);
    const QStringList log = lines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(track);
    EXPECT_EQ(engine.state(), RecordingState::stopped);

    const QString folder = QFileInfo(track->videoURL).absolutePath();
    const QDir participant(folder);
    EXPECT_EQ(participant.dirName(), "host");
    QDir start(folder + "/..");
    EXPECT_TRUE(QDateTime::fromString(QDir(start.absolutePath()).dirName(), "yyyy-MM-dd-HHmm").isValid());
    // The layout is root, then the studio folder ("Morning Show" becomes "morning-show"), then a
    // start-minute folder that must parse as yyyy-MM-dd-HHmm, then the participant name passed to
    // startRecording.
    EXPECT_EQ(QDir::cleanPath(folder + "/../.."), QDir::cleanPath(root.path() + "/morning-show"));
    EXPECT_EQ(track->videoURL, folder + "/video.mp4");
    EXPECT_EQ(track->audioURL, folder + "/audio-pcm.wav");
    // The sizes in the track equal the sizes of the files on disk after the stop.
    EXPECT_EQ(track->videoSize, QFileInfo(track->videoURL).size());
    EXPECT_EQ(track->audioSize, QFileInfo(track->audioURL).size());

    const MovieInfo movie = inspectMovie(track->videoURL);
    ASSERT_TRUE(movie.readable);
    EXPECT_EQ(movie.videoStreams, 1);
    EXPECT_EQ(movie.audioStreams, 1);
    EXPECT_EQ(movie.videoCodec, "h264");
    EXPECT_EQ(movie.width, 640);
    EXPECT_EQ(movie.height, 480);
    EXPECT_EQ(movie.audioCodec, "aac");
    EXPECT_EQ(movie.audioChannels, 1);
    EXPECT_EQ(movie.audioSampleRate, 48000);
    EXPECT_NEAR(movie.duration, track->duration, 0.35);
    // Every camera frame from the first one on, none dropped.
    EXPECT_NEAR(double(movie.videoPackets), (movie.duration - movie.videoStart) * 30, 3);

    const WavInfo wav = inspectWav(track->audioURL);
    ASSERT_TRUE(wav.readable);
    EXPECT_TRUE(wav.pcm24);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 48000);
    EXPECT_NEAR(wav.seconds(), movie.duration, 0.15);
    // The track duration is the longer of the two files' lengths, within 50 ms.
    EXPECT_NEAR(track->duration, std::max(wav.seconds(), movie.duration), 0.05);

    // The log line carries the chosen format; the captured log is printed on failure to show what
    // was logged.
    EXPECT_EQ(count(log, "[RecordingEngine] Configured mic to best format: 48000.0Hz, 24bit"), 1) << log.join('\n').toStdString();
    EXPECT_EQ(count(log, "[RecordingEngine] Mic format: 48000.0Hz, 1ch, 24bit, float=false"), 1);
    EXPECT_EQ(count(log, "[RecordingEngine] Stopping... movieFileOutput.isRecording=true"), 1);
    EXPECT_EQ(count(log, "[RecordingEngine] Movie file output finished (delegate callback)"), 1);
    // The duration is formatted with shortestDouble, so the completion line matches only if the
    // logged value is exactly the track's duration.
    EXPECT_EQ(count(log, QStringLiteral("[RecordingEngine] ✅ Recording complete: video=%1B audio=%2B duration=%3s")
                              .arg(track->videoSize)
                              .arg(track->audioSize)
                              .arg(Fmt::shortestDouble(track->duration))),
              1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(engine.lastError().isEmpty());
    // No "Dropped" line means the encoder took every frame the camera offered.
    EXPECT_TRUE(log.filter("Dropped").isEmpty()) << log.join('\n').toStdString();
}

TEST_F(RecordingEngineTest, StartRefusesMissingDevicesAndIgnoresASecondStart)
{
    RecordingEngine engine(nullptr, fast());
    // Returns the RecordingError text, or an empty string when the start did not throw.
    const auto startFails = [&](const CaptureDevicePtr& c, const CaptureDevicePtr& m) -> QString {
        try {
            engine.startRecording(c, m, "Studio", "Session", "host");
        } catch (const RecordingError& error) {
            return error.description();
        }
        return {};
    };
    // The camera is checked first: with both devices missing, the camera message is the one
    // reported.
    EXPECT_EQ(startFails(nullptr, nullptr), "No camera available");
    EXPECT_EQ(startFails(nullptr, microphone), "No camera available");
    EXPECT_EQ(startFails(camera, nullptr), "No microphone available");
    // Refused starts leave the engine idle with no video URL.
    EXPECT_EQ(engine.state(), RecordingState::idle);
    EXPECT_FALSE(engine.videoURL());

    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    const QString first = *engine.videoURL();
    // A start during a recording neither throws nor changes the output, even with another studio
    // name.
    EXPECT_NO_THROW(engine.startRecording(camera, microphone, "Other", "Session", "host"));
    EXPECT_EQ(*engine.videoURL(), first);
    EXPECT_EQ(engine.state(), RecordingState::recording);
    ASSERT_TRUE(stop(engine));

    // A new start from stopped records into a folder of its own, even within the same minute.
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    // The first take's folder now holds files, so the same minute yields a different folder; the
    // earlier take's markers are cleared by the new start.
    EXPECT_NE(*engine.videoURL(), first);
    EXPECT_TRUE(engine.markers().empty());
    ASSERT_TRUE(stop(engine));
}

TEST_F(RecordingEngineTest, StopWhenNotRecordingLogsTheStateAndReturnsNoTrack)
{
    RecordingEngine engine(nullptr, fast());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(stop(engine));
    // Exactly one line, naming the state, and nothing else is printed.
    EXPECT_EQ(lines(testing::internal::GetCapturedStdout()),
              QStringList{"[RecordingEngine] stopRecording called but state=idle"});
    EXPECT_EQ(engine.state(), RecordingState::idle);
}

TEST_F(RecordingEngineTest, StopBeforeTheMovieStartedDoesNotWait)
{
    RecordingEngine engine(nullptr, fast());
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    // No turn of the event loop yet: the movie output has not begun.
    testing::internal::CaptureStdout();
    // The movie output had not begun, so the track has zero duration and stop does not wait for
    // the movie's finish callback.
    const std::optional<RecordingTrack> track = stop(engine);
    const QStringList log = lines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(track);
    EXPECT_EQ(track->duration, 0);
    EXPECT_EQ(count(log, "[RecordingEngine] Stopping... movieFileOutput.isRecording=false"), 1);
    EXPECT_EQ(count(log, "[RecordingEngine] Movie file output finished (delegate callback)"), 0);
    EXPECT_EQ(engine.state(), RecordingState::stopped);
}

TEST_F(RecordingEngineTest, StopThatNeverFinishesProceedsAfterTheTimeOutAndReportsIt)
{
    RecordingEngine::Options options = fast();
    // Stop waits at most 300 ms for the movie's finish before moving on.
    options.stopTimeoutMs = 300;
    RecordingEngine engine(nullptr, options);
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine.elapsedTime() >= 1.2; }, 10000));
    // The muxer's end of stream never reaches the file.
    GstElement* mux = gst_bin_get_by_name(GST_BIN(engine.movieOutputElement()), "mux");
    ASSERT_TRUE(mux);
    GstPad* src = gst_element_get_static_pad(mux, "src");
    // Dropping EOS on the muxer's src pad keeps end of stream from reaching the file sink, so the
    // finish callback never comes and stop has to time out.
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer) {
            return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP
                                                                                   : GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(src);
    gst_object_unref(mux);

    testing::internal::CaptureStdout();
    const std::optional<RecordingTrack> track = stop(engine);
    // A finish callback arriving late resumes nothing.
    engine.fileOutput(track ? track->videoURL : QString(), std::nullopt);
    // Spins the event loop so anything the late call queued runs before the log is read.
    testsupport::spin(100);
    const QStringList log = lines(testing::internal::GetCapturedStdout());

    ASSERT_TRUE(track);
    EXPECT_EQ(engine.state(), RecordingState::stopped);
    // A timed-out stop counts as failed: no success line, one error summary, and lastError starts
    // with "Writer failed: ".
    EXPECT_EQ(count(log, "[RecordingEngine] ⚠️ Movie file output delegate timeout — proceeding anyway"), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(count(log, "[RecordingEngine] Movie file output finished (delegate callback)"), 0);
    EXPECT_TRUE(log.filter("✅").isEmpty());
    EXPECT_EQ(log.filter("[RecordingEngine] ❌ Recording finished with errors: ").size(), 1);
    EXPECT_TRUE(engine.lastError().startsWith("Writer failed: ")) << engine.lastError().toStdString();
    // The movie was never finished, yet its fragments play; the audio file is complete.
    const MovieInfo movie = inspectMovie(track->videoURL);
    EXPECT_TRUE(movie.readable);
    EXPECT_EQ(movie.videoStreams, 1);
    EXPECT_GT(movie.videoPackets, 0);
    // The WAV keeps its full length even though the movie was cut off.
    EXPECT_NEAR(inspectWav(track->audioURL).seconds(), track->duration, 0.4);
}

TEST_F(RecordingEngineTest, MovieOutputErrorIsReportedNotCompleted)
{
    RecordingEngine engine(nullptr, fast());
    // The "disk" fills up and the movie cannot be written.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // The soft limit is 100000 bytes while the hard limit stays as it was, so the old limit can be
    // put back.
    const rlimit small{100000, limit.rlim_max};
    testing::internal::CaptureStdout();
    setrlimit(RLIMIT_FSIZE, &small);
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    // The engine drops its movie output element once the movie writer fails, so its absence marks
    // the failure.
    const bool failed = testsupport::waitUntil([&] { return !engine.movieOutputElement(); }, 10000);
    // The limit is lifted whatever the wait returned, before the stop and before any later test
    // writes a file.
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::optional<RecordingTrack> track = stop(engine);
    const QStringList log = lines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(failed);

    ASSERT_TRUE(track); // the files may still be partly usable
    const QStringList errors = log.filter("[RecordingEngine] Movie file output error: ");
    ASSERT_EQ(errors.size(), 1) << log.join('\n').toStdString();
    // The movie output is gone by the stop, so stop logs isRecording=false.
    EXPECT_EQ(count(log, "[RecordingEngine] Stopping... movieFileOutput.isRecording=false"), 1);
    EXPECT_TRUE(log.filter("✅").isEmpty());
    EXPECT_EQ(log.filter("[RecordingEngine] ❌ Recording finished with errors: ").size(), 1);
    // The movie could not be written: named as a folder that cannot be written is.
    const QString reason = errors.first().mid(QStringLiteral("[RecordingEngine] Movie file output error: ").size());
    // EFBIG is the error a write past RLIMIT_FSIZE fails with, so the message must be
    // folderWriteError's text for the participant folder with that errno.
    EXPECT_EQ(reason.toStdString(),
              AppPaths::folderWriteError(QFileInfo(track->videoURL).absolutePath(), EFBIG).toStdString());
    EXPECT_EQ(engine.lastError(), reason);
}

TEST_F(RecordingEngineTest, CameraFormatChangeEndsTheMovieWithoutLosingIt)
{
    RecordingEngine engine(nullptr, fast());
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine.elapsedTime() >= 1.2; }, 10000));
    // Someone switches the camera to another format mid-recording; its hub restarts.
    CaptureFormat other;
    // The last 720-line format the camera lists is the one taken.
    for (const CaptureFormat& format : camera->formats())
        if (format.height == 720)
            other = format;
    ASSERT_TRUE(other.isValid());
    testing::internal::CaptureStdout();
    // The format switch restarts the camera; 300 ms of spinning lets the error reach the engine
    // before stop is called.
    camera->setActiveFormat(other);
    testsupport::spin(300);
    const std::optional<RecordingTrack> track = stop(engine);
    const QStringList log = lines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(track);
    // The movie writer reports the change as an output error, and lastError wraps it as a writer
    // failure.
    EXPECT_EQ(count(log, "[RecordingEngine] Movie file output error: The camera's format changed during the recording."), 1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(engine.lastError().startsWith("Writer failed: "));
    // What was recorded before the change is still there.
    const MovieInfo movie = inspectMovie(track->videoURL);
    ASSERT_TRUE(movie.readable);
    // The file keeps the 640-wide picture and at least 20 frames from the 1.2 s before the switch.
    EXPECT_EQ(movie.width, 640);
    EXPECT_GE(movie.videoPackets, 20);
}

TEST_F(RecordingEngineTest, MarkersCarryTheTimeOfThePressAndCountFromOne)
{
    RecordingEngine::Options options = fast();
    // A one-second tick makes elapsedTime lag recordingTime, so a marker stamped from the last
    // tick would fall before "before".
    options.elapsedIntervalMs = 1000;
    RecordingEngine engine(nullptr, options);
    // A marker added while idle is dropped.
    engine.addMarker();
    EXPECT_TRUE(engine.markers().empty());

    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    // Between two ticks of the clock: the press's time, not the last tick's.
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine.recordingTime() - engine.elapsedTime() >= 0.05; }, 10000));
    const double before = engine.recordingTime();
    engine.addMarker();
    engine.addMarker(QStringLiteral("Intro"));
    engine.addMarker();
    const double after = engine.recordingTime();
    const std::vector<RecordingMarker> markers = engine.markers();
    ASSERT_EQ(markers.size(), 3);
    // Default labels count marker positions from one, so a labelled second marker leaves "Marker
    // 3" for the third.
    EXPECT_EQ(markers[0].label, "Marker 1");
    EXPECT_EQ(markers[1].label, "Intro");
    EXPECT_EQ(markers[2].label, "Marker 3");
    // Timestamps never go backwards and lie within the window between the readings taken before
    // and after the presses.
    for (size_t i = 0; i < markers.size(); ++i) {
        EXPECT_GE(markers[i].timestamp, i == 0 ? before : markers[i - 1].timestamp);
        EXPECT_LE(markers[i].timestamp, after);
    }
    EXPECT_NE(markers[0].id, markers[2].id);
    ASSERT_TRUE(stop(engine));
    // After the stop, addMarker changes nothing, and the take's markers are still readable.
    engine.addMarker();
    EXPECT_EQ(engine.markers().size(), 3);
}

TEST_F(RecordingEngineTest, DestroyingTheEngineMidRecordingFinishesBothFiles)
{
    auto engine = std::make_unique<RecordingEngine>(nullptr, fast());
    engine->startRecording(camera, microphone, "Studio", "Session", "host");
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine->elapsedTime() >= 1.2; }, 10000));
    const QString video = *engine->videoURL();
    const QString audio = *engine->audioURL();
    // A stop already under way is completed by the teardown as well.
    auto pending = engine->stopRecording();
    // The pending stop task is still held while the engine is destroyed; the destructor has to
    // finish both files even with a stop under way.
    engine.reset();

    const MovieInfo movie = inspectMovie(video);
    ASSERT_TRUE(movie.readable);
    EXPECT_EQ(movie.videoStreams, 1);
    EXPECT_EQ(movie.audioStreams, 1);
    EXPECT_GT(movie.duration, 1.0);
    const WavInfo wav = inspectWav(audio);
    ASSERT_TRUE(wav.readable);
    EXPECT_NEAR(wav.seconds(), movie.duration, 0.15);
}

TEST_F(RecordingEngineTest, WritesHevcWithTheMachinesHardwareEncoder)
{
    RecordingEngine::Options options = fast();
    // This machine has no HEVC hardware: the software encoder stands in for it.
    options.hardwareHevcEncoder = [] { return QStringLiteral("x265enc"); };
    RecordingEngine engine(nullptr, options);
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    // Records for 800 ms without waiting on the engine's clock.
    testsupport::spin(800);
    const std::optional<RecordingTrack> track = stop(engine);
    ASSERT_TRUE(track);
    const MovieInfo movie = inspectMovie(track->videoURL);
    EXPECT_EQ(movie.videoCodec, "hevc");
    EXPECT_EQ(movie.audioCodec, "aac");
}

TEST_F(RecordingEngineTest, FreeSpaceIsMeasuredOnTheRecordingsVolume)
{
    // Only telling when the recordings root lies on another volume than the home folder.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/velmarinth-test-XXXXXX"));
    // Skips when the folder under /dev/shm could not be made or shares a volume with home, since
    // the two free-space figures would then be the same.
    if (!elsewhere.isValid() || QStorageInfo(elsewhere.path()) == QStorageInfo(QDir::homePath()))
        GTEST_SKIP() << "no second volume";
    Settings::setValue("recordingsFolder", elsewhere.path());
    RecordingEngine engine(nullptr, fast());
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine.diskSpaceRemaining() > 0; }, 5000));
    const qint64 expected = QStorageInfo(elsewhere.path()).bytesAvailable();
    // 64 MB of slack covers other writes to the volume between the engine's reading and the
    // test's.
    EXPECT_NEAR(double(engine.diskSpaceRemaining()), double(expected), 64e6);
    ASSERT_TRUE(stop(engine));
}

TEST_F(RecordingEngineTest, FreeSpaceComesFromTheGivenSourceFromTheStartOn)
{
    // A source set by the owner replaces the volume's own figure, from the first moment of the recording.
    std::atomic<qint64> free{1999999999};
    RecordingEngine::Options options = fast();
    options.freeSpace = [&free] { return free.load(); };
    RecordingEngine engine(nullptr, options);
    // Before a start no figure is read, and the remaining space is 0.
    EXPECT_EQ(engine.diskSpaceRemaining(), 0);
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    // The source's figure is there right after startRecording returns, before any file-size tick.
    EXPECT_EQ(engine.diskSpaceRemaining(), 1999999999);
    // The atomic lets the value change while the engine may be reading it; a later tick picks up
    // the 5.
    free = 5;
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine.diskSpaceRemaining() == 5; }, 5000));
    ASSERT_TRUE(stop(engine));
}

TEST(RecordingEngineFolders, ParticipantFolderLayout)
{
    QTemporaryDir root;
    // The seconds of the start time do not appear in the folder name, which is year-month-day then
    // hour and minute.
    const QDateTime start(QDate(2025, 3, 7), QTime(14, 5, 30));
    Settings::setValue("recordingsFolder", root.path());
    const QString folder = RecordingEngine::createSessionDirectory("Morning Show", "Episode 12", "host", start);
    EXPECT_EQ(folder, root.path() + "/morning-show/2025-03-07-1405/host");
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Each space maps to one hyphen, so two spaces give two hyphens.
    EXPECT_EQ(RecordingEngine::createSessionDirectory("Two  Spaces", "x", "host", start),
              root.path() + "/two--spaces/2025-03-07-1405/host");

    // A folder without a recording is reused; one with either file is not.
    EXPECT_EQ(RecordingEngine::createSessionDirectory("Morning Show", "Other", "host", start), folder);
    // An empty audio-pcm.wav is enough to mark the folder as used, so the next call appends -2 to
    // the start-minute folder.
    QFile(folder + "/audio-pcm.wav").open(QIODevice::WriteOnly);
    const QString second = RecordingEngine::createSessionDirectory("Morning Show", "Other", "host", start);
    EXPECT_EQ(second, root.path() + "/morning-show/2025-03-07-1405-2/host");
    QFile(second + "/video.mp4").open(QIODevice::WriteOnly);
    // A video.mp4 in the -2 folder moves the next call on to -3; another participant is checked
    // against its own folder, so guest still goes into the unsuffixed one.
    EXPECT_EQ(RecordingEngine::createSessionDirectory("Morning Show", "Other", "host", start),
              root.path() + "/morning-show/2025-03-07-1405-3/host");
    // Another participant of the same minute still shares the start-time folder.
    EXPECT_EQ(RecordingEngine::createSessionDirectory("Morning Show", "Other", "guest", start),
              root.path() + "/morning-show/2025-03-07-1405/guest");

    // An empty setting falls back to Recordings under the app support folder, which is created if
    // needed.
    Settings::setValue("recordingsFolder", QString());
    EXPECT_EQ(RecordingEngine::recordingsDirectory(), testsupport::appSupportDir() + "/Recordings");
    EXPECT_TRUE(QFileInfo(RecordingEngine::recordingsDirectory()).isDir());
}

TEST_F(RecordingEngineTest, RecordsForAStudioWhoseNameIsTooLongForAFolderName)
{
    // Two bytes per character in UTF-8, 200 characters.
    const QString studio = QString(QChar(0x00E9)).repeated(200); // 400 bytes in UTF-8
    RecordingEngine engine(nullptr, fast());
    engine.startRecording(camera, microphone, studio, "Session", "host");
    ASSERT_EQ(engine.state(), RecordingState::recording);
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine.elapsedTime() >= 1.2; }, 10000));
    const std::optional<RecordingTrack> track = stop(engine);
    ASSERT_TRUE(track);

    // The studio folder sits directly in the root, and its name, from studioFolderName, is at most
    // 255 bytes, the usual limit on one file name.
    const QFileInfo studioFolder(QDir::cleanPath(QFileInfo(track->audioURL).absolutePath() + "/../.."));
    EXPECT_EQ(studioFolder.path(), root.path());
    EXPECT_EQ(studioFolder.fileName(), AppPaths::studioFolderName(studio));
    EXPECT_LE(studioFolder.fileName().toUtf8().size(), 255);
    const WavInfo wav = inspectWav(track->audioURL);
    ASSERT_TRUE(wav.readable);
    EXPECT_GT(wav.seconds(), 0.8);
    const MovieInfo movie = inspectMovie(track->videoURL);
    ASSERT_TRUE(movie.readable);
    EXPECT_EQ(movie.videoStreams, 1);
}

namespace {
// What a start throws, if anything.
std::optional<QString> startFailure(RecordingEngine& engine, const CaptureDevicePtr& camera,
                                    const CaptureDevicePtr& microphone)
{
    // Returns the AppError text, or nullopt when the start went through.
    try {
        engine.startRecording(camera, microphone, "Studio", "Session", "host");
    } catch (const AppError& error) {
        return error.description();
    }
    return std::nullopt;
}

// Builds the message for a folder that cannot be written: the path in quotes, then the system's
// reason.
std::string folderError(const QString& folder, const char* reason)
{
    return QStringLiteral("Could not write to the folder \"%1\": %2")
        .arg(folder, QString::fromUtf8(reason))
        .toStdString();
}

std::string text(const std::optional<QString>& failure) { return failure ? failure->toStdString() : std::string(); }
} // namespace

TEST_F(RecordingEngineTest, AFolderThatCannotBeWrittenIsNamedWithTheSystemsReason)
{
    QFile file(root.path() + "/notes.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The link points at a folder that does not exist yet, so resolving it fails.
    ASSERT_TRUE(QFile::link(root.path() + "/gone", root.path() + "/link"));
    const struct {
        QString recordings;
        QString refused;
        const char* reason;
    } cases[] = {
        {root.path() + "/notes.txt/Recordings", root.path() + "/notes.txt", "Not a directory"},
        {root.path() + "/link", root.path() + "/link", "No such file or directory"},
    };
    RecordingEngine engine(nullptr, fast());
    for (const auto& c : cases) {
        // Each refused start names the path that blocked it, the regular file for notes.txt or the
        // link itself when its target is missing, and leaves the engine idle.
        Settings::setValue("recordingsFolder", c.recordings);
        EXPECT_EQ(text(startFailure(engine, camera, microphone)), folderError(c.refused, c.reason))
            << c.recordings.toStdString();
        EXPECT_EQ(engine.state(), RecordingState::idle);
    }
    // The same engine records once the folder is there.
    ASSERT_TRUE(QDir().mkpath(root.path() + "/gone"));
    Settings::setValue("recordingsFolder", root.path() + "/link");
    EXPECT_EQ(text(startFailure(engine, camera, microphone)), "");
    EXPECT_EQ(engine.state(), RecordingState::recording);
    ASSERT_TRUE(stop(engine));
    // The canonical path resolves the link, showing the files went into gone/studio.
    EXPECT_TRUE(QFileInfo(*engine.audioURL()).canonicalFilePath().startsWith(root.path() + "/gone/studio/"));
}

TEST_F(RecordingEngineTest, AReadOnlyOrFullDiskIsNamedAndTheEngineRecordsOnceItIsFixed)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    const QString disk = root.path() + "/disk";
    ASSERT_TRUE(QDir().mkpath(disk));
    // An 8 MB tmpfs over the folder gives a disk that can be made read-only and filled up.
    testsupport::TmpfsMount mount(disk, 8 << 20);
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
    Settings::setValue("recordingsFolder", disk);
    RecordingEngine engine(nullptr, fast());

    ASSERT_TRUE(mount.setReadOnly(true)) << mount.error().toStdString();
    // On a read-only mount the recordings folder itself is named.
    EXPECT_EQ(text(startFailure(engine, camera, microphone)), folderError(disk, "Read-only file system"));
    EXPECT_EQ(engine.state(), RecordingState::idle);

    // Folders still fit on a full tmpfs; the WAV's header does not.
    ASSERT_TRUE(mount.setReadOnly(false)) << mount.error().toStdString();
    // Unbuffered 64 KB writes continue until one comes up short, which is when the tmpfs is full.
    QFile filler(disk + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(64 * 1024, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    const std::optional<QString> full = startFailure(engine, camera, microphone);
    ASSERT_TRUE(full);
    // The participant folder was made but the WAV header had no room, so that folder is named; the
    // start-minute part is matched loosely since it depends on the clock.
    const QRegularExpression participant(
        QStringLiteral("^Could not write to the folder \"%1/studio/[0-9-]+/host\": No space left on device$")
            .arg(QRegularExpression::escape(disk)));
    EXPECT_TRUE(participant.match(*full).hasMatch()) << full->toStdString();
    EXPECT_EQ(engine.state(), RecordingState::idle);

    // Removing the filler frees the space, and the same engine then starts without error.
    ASSERT_TRUE(filler.remove());
    EXPECT_EQ(text(startFailure(engine, camera, microphone)), "");
    ASSERT_EQ(engine.state(), RecordingState::recording);
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine.elapsedTime() >= 1.2; }, 10000));
    const std::optional<RecordingTrack> track = stop(engine);
    ASSERT_TRUE(track);
    EXPECT_TRUE(track->audioURL.startsWith(disk + "/studio/"));
    EXPECT_GT(inspectWav(track->audioURL).seconds(), 0.8);
}

TEST_F(RecordingEngineTest, AFullDiskEndsTheTakeNamingTheFolderAndTheTrackHoldsWhatTheFilesHold)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    // A few seconds of room, and room for hardly a second of the movie (its index never fits).
    for (const qint64 size : {qint64(6) << 20, qint64(1) << 20}) {
        // 6 MB leaves a few seconds of room; 1 MB is too small even for the movie's index.
        SCOPED_TRACE(size);
        const QString disk = root.path() + QStringLiteral("/disk-%1").arg(size);
        ASSERT_TRUE(QDir().mkpath(disk));
        testsupport::TmpfsMount mount(disk, size);
        ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
        Settings::setValue("recordingsFolder", disk);
        RecordingEngine engine(nullptr, fast());
        int endings = 0;
        // recordingCannotContinue must fire once per take, even though both writers fail.
        QObject::connect(&engine, &RecordingEngine::recordingCannotContinue, [&] { ++endings; });
        QStringList published;
        // Every lastError change is kept, so the order of the messages can be checked.
        QObject::connect(&engine, &RecordingEngine::lastErrorChanged, [&] { published << engine.lastError(); });
        testing::internal::CaptureStdout();
        engine.startRecording(camera, microphone, "Studio", "Session", "host");
        // Up to 60 s for the disk to fill.
        const bool ended = testsupport::waitUntil([&] { return endings > 0; }, 60000);
        const std::optional<RecordingTrack> track = stop(engine);
        const QStringList log = lines(testing::internal::GetCapturedStdout());
        ASSERT_TRUE(ended) << published.join('|').toStdString();
        EXPECT_EQ(endings, 1);
        ASSERT_TRUE(track);

        // Each writer's failure names the participant folder and the system's reason, and so
        // does the stop: once.
        const std::string full = folderError(QFileInfo(track->videoURL).absolutePath(), "No space left on device");
        // At least three changes are needed; the first is left unchecked, and every later one is
        // the same full-disk message naming the participant folder.
        ASSERT_GE(published.size(), 3) << published.join('|').toStdString();
        for (qsizetype i = 1; i < published.size(); ++i)
            EXPECT_EQ(published[i].toStdString(), full);
        EXPECT_EQ(engine.lastError().toStdString(), full);
        EXPECT_TRUE(log.filter("✅").isEmpty()) << log.join('\n').toStdString();
        EXPECT_EQ(log.filter("[RecordingEngine] ❌ Recording finished with errors: ").size(), 1);

        // The duration is what the files hold, not the clock.
        const WavInfo wav = inspectWav(track->audioURL);
        ASSERT_TRUE(wav.readable);
        const MovieInfo movie = inspectMovie(track->videoURL);
        // A movie that cannot be read counts as holding nothing, so the WAV alone sets the
        // expected duration.
        const double held = std::max(wav.seconds(), movie.readable ? movie.duration : 0.0);
        EXPECT_GT(held, 0.1);
        EXPECT_NEAR(track->duration, held, 0.1) << "wav " << wav.seconds() << " movie " << movie.duration;
        // The reported sizes equal the files' sizes even after a failed take.
        EXPECT_EQ(track->videoSize, QFileInfo(track->videoURL).size());
        EXPECT_EQ(track->audioSize, QFileInfo(track->audioURL).size());
    }
}

TEST_F(RecordingEngineTest, ATakesDurationIsWhatItsFilesHoldNotTheLastTick)
{
    RecordingEngine::Options options = fast();
    // One-second ticks make the engine's clock lag what the files hold.
    options.elapsedIntervalMs = 1000;
    RecordingEngine engine(nullptr, options);
    // Stopped between ticks: once the WAV (24-bit mono at 48 kHz) holds half a second, and a
    // second and a half, and the movie has frames.
    for (const double seconds : {0.5, 1.5}) {
        SCOPED_TRACE(seconds);
        engine.startRecording(camera, microphone, "Studio", "Session", "host");
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                // 44 bytes of header plus 3 bytes a sample at 48 kHz: for 0.5 s that is 44 + 72000
                // = 72044 bytes, and for 1.5 s 216044.
                return engine.audioFileSize() >= 44 + qint64(seconds * 48000 * 3)
                       && engine.movieCaptureTimes().lastFrame >= 0;
            },
            10000));
        const std::optional<RecordingTrack> track = stop(engine);
        ASSERT_TRUE(track);
        const WavInfo wav = inspectWav(track->audioURL);
        const MovieInfo movie = inspectMovie(track->videoURL);
        ASSERT_TRUE(wav.readable && movie.readable);
        EXPECT_NEAR(track->duration, std::max(wav.seconds(), movie.duration), 0.05)
            << "wav " << wav.seconds() << " movie " << movie.duration;
        // The duration reaches the waited length even when no tick came after it.
        EXPECT_GE(track->duration, seconds);
        EXPECT_TRUE(engine.lastError().isEmpty());
    }
}

TEST(RecordingEngineRules, CodecBitRateAndResolutionText)
{
    using Codec = RecordingSession::VideoCodec;
    struct Row {
        int width, height;
        bool hevc;
        Codec codec;
        qint64 bitRate;
    };
    // The bit rate follows the long side: up to 1920 it is 40 Mbit/s, and from 1921 on 100 Mbit/s;
    // portrait 1080x1920 is treated like landscape. The codec follows the hevc flag alone.
    const Row rows[] = {
        {1920, 1080, false, Codec::h264, 40000000}, {1080, 1920, false, Codec::h264, 40000000},
        {1921, 1080, false, Codec::h264, 100000000}, {2560, 1440, false, Codec::h264, 100000000},
        {3840, 2160, true, Codec::hevc, 100000000},  {1280, 720, true, Codec::hevc, 40000000},
    };
    for (const Row& row : rows) {
        const RecordingEngine::VideoSettings settings = RecordingEngine::videoSettings(row.width, row.height, row.hevc);
        EXPECT_EQ(settings.codec, row.codec) << row.width << "x" << row.height;
        EXPECT_EQ(settings.averageBitRate, row.bitRate) << row.width << "x" << row.height;
    }
    // The larger side comes first, with a multiplication sign between the two sides.
    EXPECT_EQ(RecordingEngine::resolutionText(1920, 1080), QString::fromUtf8("1920 × 1080"));
    EXPECT_EQ(RecordingEngine::resolutionText(1080, 1920), QString::fromUtf8("1920 × 1080"));
}

namespace {

// Stand-ins for VA-API elements, registered under their names: an encoder whose opening (READY)
// succeeds or fails, and a decoder.
extern "C" {
// A GstElement subclass with no state of its own; registering it under a chosen name lets an
// element search find something by that name.
struct FakeVaElement {
    GstElement parent;
};
struct FakeVaElementClass {
    GstElementClass parent_class;
};
}
// Read by the element's state change: false makes NULL to READY fail, as an encoder that cannot be
// opened does.
std::atomic<bool> fakeEncoderOpens{true};

// G_DEFINE_TYPE defines fake_va_element_get_type and the fake_va_element_parent_class pointer used
// below, and expects the class_init and init functions.
G_DEFINE_TYPE(FakeVaElement, fake_va_element, GST_TYPE_ELEMENT)

GstStateChangeReturn fakeVaChangeState(GstElement* element, GstStateChange transition)
{
    // Only the opening step can fail; every other transition goes to the parent class.
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !fakeEncoderOpens)
        return GST_STATE_CHANGE_FAILURE;
    return GST_ELEMENT_CLASS(fake_va_element_parent_class)->change_state(element, transition);
}

// Installs the state-change hook and the static metadata an element class needs before it can be
// registered.
void fake_va_element_class_init(FakeVaElementClass* klass)
{
    GST_ELEMENT_CLASS(klass)->change_state = fakeVaChangeState;
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Fake VA element", "Codec/Video",
                                          "Stands in for VA-API in tests", "Velmarinth");
}

void fake_va_element_init(FakeVaElement*) {}

// Removes any feature of that name from the default registry, then registers the FakeVaElement
// type under it when present is true, so each row starts from a known registry.
void setRegistered(const char* name, bool present)
{
    GstRegistry* registry = gst_registry_get();
    if (GstPluginFeature* existing = gst_registry_lookup_feature(registry, name)) {
        gst_registry_remove_feature(registry, existing);
        gst_object_unref(existing);
    }
    if (present)
        gst_element_register(nullptr, name, GST_RANK_NONE, fake_va_element_get_type());
}

} // namespace

TEST(RecordingEngineRules, HevcOnlyWhereAHardwareEncoderIsPresentAndOpens)
{
    // GStreamer must be initialized before the registry is used.
    GstSupport::ensureInitialized();
    using Codec = RecordingSession::VideoCodec;
    enum class Encoder { absent, opens, failsToOpen };
    struct Row {
        Encoder encoder;
        bool decoder;
        Codec codec;
    };
    const Row rows[] = {
        {Encoder::absent, false, Codec::h264},      {Encoder::absent, true, Codec::h264},
        {Encoder::opens, false, Codec::hevc},       {Encoder::opens, true, Codec::hevc},
        {Encoder::failsToOpen, false, Codec::h264}, {Encoder::failsToOpen, true, Codec::h264},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "encoder " << int(row.encoder) << ", decoder " << row.decoder);
        setRegistered("vah265enc", row.encoder != Encoder::absent);
        setRegistered("vah265dec", row.decoder);
        // Set before any search, since the search decides by trying to open the encoder.
        fakeEncoderOpens = row.encoder == Encoder::opens;
        const QString encoder = HevcEncodeSupport::findEncoder();
        // Only an encoder that is registered and opens is found; whether the decoder exists never
        // changes the result.
        EXPECT_EQ(encoder, row.codec == Codec::hevc ? "vah265enc" : "");
        RecordingEngine::Options options;
        options.hardwareHevcEncoder = [] { return HevcEncodeSupport::findEncoder(); };
        // The engine picks its codec through the options' finder, which gives the same answer as
        // the direct search.
        EXPECT_EQ(RecordingEngine(nullptr, options).videoCodecToRecord(), row.codec);
        EXPECT_EQ(RecordingEngine::videoSettings(1920, 1080, !encoder.isEmpty()).codec, row.codec);
    }
    // Both names are unregistered afterwards, so later tests see the registry without them.
    setRegistered("vah265enc", false);
    setRegistered("vah265dec", false);
}

TEST(RecordingEngineRules, MicrophoneFormatAndWavRate)
{
    const auto audio = [](double rate, int bits, int channels = 1, bool isFloat = false) {
        CaptureFormat f;
        f.mediaType = CaptureFormat::MediaType::audio;
        f.mediaSubtype = "audio/x-raw";
        f.sampleRate = rate;
        f.bitsPerChannel = bits;
        f.channelCount = channels;
        f.isFloat = isFloat;
        return f;
    };
    // At the same rate, more bits win.
    EXPECT_EQ(RecordingEngine::bestMicrophoneFormat({audio(48000, 16), audio(48000, 24)})->bitsPerChannel, 24);
    // A higher rate beats more bits.
    EXPECT_EQ(RecordingEngine::bestMicrophoneFormat({audio(48000, 24), audio(96000, 16)})->sampleRate, 96000);
    // At equal rate and bits, one channel is preferred over two.
    EXPECT_EQ(RecordingEngine::bestMicrophoneFormat({audio(48000, 24, 1), audio(48000, 24, 2)})->channelCount, 1);
    // An empty list gives no format.
    EXPECT_FALSE(RecordingEngine::bestMicrophoneFormat({}));

    struct Row {
        CaptureFormat format;
        double wavRate;
        const char* log;
    };
    // Only 96 kHz is kept as the WAV rate among these rows; 44.1 kHz is written at 48 kHz, and an
    // invalid format falls back to 48 kHz with its own log line.
    const Row rows[] = {
        {audio(96000, 24), 96000, "[RecordingEngine] Mic format: 96000.0Hz, 1ch, 24bit, float=false"},
        {audio(44100, 16), 48000, "[RecordingEngine] Mic format: 44100.0Hz, 1ch, 16bit, float=false"},
        {audio(48000, 32, 2, true), 48000, "[RecordingEngine] Mic format: 48000.0Hz, 2ch, 32bit, float=true"},
        {CaptureFormat(), 48000, "[RecordingEngine] Mic format: using defaults (48kHz, 1ch)"},
    };
    for (const Row& row : rows) {
        QString line;
        // The log line comes back through the out pointer, not stdout.
        EXPECT_EQ(RecordingEngine::wavSampleRate(row.format, &line), row.wavRate);
        EXPECT_EQ(line, QString::fromUtf8(row.log));
    }
}

TEST(RecordingEngineRules, AudioLevelOfABuffer)
{
    // Passes the buffer's byte count, not its element count, so the count tells the function how
    // much to read.
    const auto level = [](const auto& samples, qsizetype bytes, bool isFloat, int bits) {
        return RecordingEngine::extractAudioLevel(samples.data(), bytes, isFloat, bits);
    };
    std::vector<float> ones(512, 1.0f);
    // 2048 bytes of 32-bit float are 512 samples of 1.0: RMS 1, and the level stays at 1 rather
    // than 3 × RMS.
    EXPECT_FLOAT_EQ(*level(ones, 2048, true, 32), 1.0f);

    std::vector<float> sine(960);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.1f * std::sin(2.0f * float(M_PI) * 440.0f * float(i) / 48000.0f);
    // A sine of amplitude 0.1 has RMS 0.0707, and three times that is 0.212.
    EXPECT_NEAR(*level(sine, qsizetype(sine.size() * 4), true, 32), 0.212, 0.002);

    // Only the first 1024 samples count.
    std::vector<float> longer(2048, 0.1f);
    std::fill(longer.begin() + 1024, longer.end(), 1.0f);
    // The first 1024 samples are 0.1, so RMS is 0.1 and the level 0.3; the 1.0 samples beyond them
    // are ignored.
    EXPECT_NEAR(*level(longer, 8192, true, 32), 0.3, 1e-4);

    // A 16-bit buffer of 100 bytes is 50 samples.
    std::vector<qint16> shorts(100, 0);
    // 3277 / 32768 is about 0.1 of full scale, giving about 0.3; the 50 zeros after them lie past
    // the 100 bytes passed in.
    std::fill(shorts.begin(), shorts.begin() + 50, qint16(3277));
    EXPECT_NEAR(*level(shorts, 100, false, 16), 0.3, 1e-3);
    // One byte is less than one 16-bit sample, so there is no level.
    EXPECT_FALSE(level(shorts, 1, false, 16));

    // 214748365 / 2^31 is about 0.1, giving about 0.3 for 64 samples of 32-bit integers.
    std::vector<qint32> ints(64, 214748365); // 0.1 of full scale
    EXPECT_NEAR(*level(ints, 256, false, 32), 0.3, 1e-4);

    std::vector<unsigned char> bytes(300, 0x40);
    // These three calls get no level: 24-bit integer, 64-bit float and an empty buffer.
    EXPECT_FALSE(level(bytes, 300, false, 24));
    EXPECT_FALSE(level(bytes, 296, true, 64));
    EXPECT_FALSE(level(bytes, 0, true, 32));
}

namespace {

// An error from `element`, as a failing encoder or file writer posts one.
void postError(GstElement* element, const char* text)
{
    // The error is posted from the element itself, so the bus shows it as that element's failure;
    // the message takes a copy of the GError, which is freed here.
    GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, text);
    gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, "injected"));
    g_error_free(error);
}

// Size of the file at the path, or 0 when the engine has no path.
qint64 sizeOf(const std::optional<QString>& path) { return path ? QFileInfo(*path).size() : 0; }

// The movie's encoder fails as a real one would: an error on the bus.
void failEncoder(RecordingEngine& engine, const char* text)
{
    // The encoder is the element named videoenc inside the movie output bin; the reference from
    // the lookup is released after posting.
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(engine.movieOutputElement()), "videoenc");
    postError(encoder, text);
    gst_object_unref(encoder);
}

} // namespace

TEST_F(RecordingEngineTest, ACameraThatStopsLeavesTheWavRecordingAndSaysSoAtOnce)
{
    struct Way {
        const char* name;
        bool unplug; // else an error on the recorder's branch
        const char* notice;
        const char* failure;
    };
    const Way ways[] = {
        {"encoder error", false, "Writer failed: Injected encoder fault", "Injected encoder fault"},
        {"camera unplugged", true, "Camera stopped: recording continues with audio only", "The device was removed."},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Each way gets its own synthetic camera, so removing it leaves the fixture's camera
        // alone.
        const QString id = SyntheticDevices::addCamera(QStringLiteral("Failing Camera"), SyntheticDevices::defaultCameraCaps());
        const CaptureDevicePtr failing = device(CaptureDevice::Kind::camera, id.toUtf8().constData());
        ASSERT_TRUE(failing);
        RecordingEngine engine(nullptr, fast());
        QStringList published;
        QObject::connect(&engine, &RecordingEngine::lastErrorChanged, [&] { published << engine.lastError(); });
        engine.startRecording(failing, microphone, "Studio", "Session", "host");
        // Past the movie's first fragment (one a second), so some picture is in the file: two
        // seconds of frames handed to the encoder, however late the movie started.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const RecordingSession::CaptureTimes times = engine.movieCaptureTimes();
                // zero is negative until the first frame is captured; the take goes on until two
                // seconds of frames past it have been handed over.
                return times.zero >= 0 && times.lastFrame - times.zero >= qint64(2 * GST_SECOND);
            },
            10000));

        testing::internal::CaptureStdout();
        // Unplugging removes the device; otherwise an error is posted on the movie's encoder.
        if (way.unplug) {
            SyntheticDevices::remove(id);
        } else {
            failEncoder(engine, "Injected encoder fault");
        }
        const bool told = testsupport::waitUntil([&] { return !engine.lastError().isEmpty(); }, 5000);
        // The sizes at the failure and after 1.5 s more show which file keeps growing.
        const qint64 videoAtFailure = sizeOf(engine.videoURL());
        const qint64 wavAtFailure = sizeOf(engine.audioURL());
        testsupport::spin(1500);
        const qint64 wavLater = sizeOf(engine.audioURL());
        const bool stillRecording = engine.state() == RecordingState::recording;
        const std::optional<RecordingTrack> track = stop(engine);
        const QStringList log = lines(testing::internal::GetCapturedStdout());
        // In the encoder way the camera is removed after the stop, so each way leaves no extra
        // device behind.
        if (!way.unplug)
            SyntheticDevices::remove(id);

        ASSERT_TRUE(told);
        // The first notice after the failure is published[1]; for an unplug it differs from the
        // error logged and later left in lastError.
        EXPECT_EQ(published.value(1), QString::fromUtf8(way.notice)) << published.join('|').toStdString();
        // The REC clock goes on after the camera fails; the WAV must then grow by more than 48000
        // × 3 / 2 = 72000 bytes, half a second of 24-bit mono.
        EXPECT_TRUE(stillRecording) << "the REC clock goes on: the microphone still records";
        // The WAV grows on (24-bit mono at 48 kHz: 144 KB a second; its header is rewritten every 2 s).
        EXPECT_GT(wavLater, wavAtFailure + 48000 * 3 / 2) << wavAtFailure << " → " << wavLater;
        ASSERT_TRUE(track);
        EXPECT_EQ(count(log, QStringLiteral("[RecordingEngine] Movie file output error: ") + way.failure), 1)
            << log.join('\n').toStdString();
        // By the stop, lastError holds the writer failure in place of the earlier notice.
        EXPECT_EQ(engine.lastError(), QStringLiteral("Writer failed: ") + way.failure);

        // The audio file runs to the stop, whole and readable; the movie ends where the camera did.
        const WavInfo wav = inspectWav(track->audioURL);
        ASSERT_TRUE(wav.readable);
        EXPECT_TRUE(wav.pcm24);
        EXPECT_NEAR(wav.seconds(), track->duration, 0.4);
        EXPECT_GT(wav.seconds(), 3.3);
        const MovieInfo movie = inspectMovie(track->videoURL);
        ASSERT_TRUE(movie.readable);
        EXPECT_GE(movie.videoPackets, 20);
        // The movie is at least a second shorter than the take.
        EXPECT_LT(movie.duration, track->duration - 1.0);
        // 200000 bytes allow for data still buffered when the camera failed.
        EXPECT_LE(QFileInfo(track->videoURL).size(), videoAtFailure + 200000) << "the movie stopped growing";
    }
}

TEST_F(RecordingEngineTest, AWavThatCannotBeWrittenIsToldAtOnce)
{
    RecordingEngine engine(nullptr, fast());
    QStringList published;
    QObject::connect(&engine, &RecordingEngine::lastErrorChanged, [&] { published << engine.lastError(); });
    int endings = 0;
    QObject::connect(&engine, &RecordingEngine::recordingCannotContinue, [&] { ++endings; });
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine.elapsedTime() >= 1.2; }, 10000));
    // The movie fails first, then the disk has no room left for the WAV.
    testing::internal::CaptureStdout();
    failEncoder(engine, "Injected encoder fault");
    // The movie's failure is waited for before the limit is set, so the two errors come in a known
    // order.
    const bool movieTold = testsupport::waitUntil([&] { return !engine.lastError().isEmpty(); }, 5000);
    // The cap is the WAV's current size plus 100000 bytes, about 0.7 s of 24-bit mono at 48 kHz.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit full{rlim_t(sizeOf(engine.audioURL()) + 100000), limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &full);
    // A third published error is the WAV's.
    const bool wavTold = testsupport::waitUntil([&] { return published.size() >= 3; }, 5000);
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::optional<RecordingTrack> track = stop(engine);
    // The captured output is fetched only to end the capture.
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(movieTold);
    ASSERT_TRUE(wavTold) << published.join('|').toStdString();
    EXPECT_EQ(published[1], "Writer failed: Injected encoder fault");
    ASSERT_TRUE(track);
    EXPECT_EQ(published[2].toStdString(), folderError(QFileInfo(track->audioURL).absolutePath(), "File too large"));
    // Both files have stopped, so recordingCannotContinue fired exactly once.
    EXPECT_EQ(endings, 1) << "with neither file going on, the caller is asked to stop";
    // The WAV holds what was written before the disk filled up.
    EXPECT_TRUE(inspectWav(track->audioURL).readable);
}

TEST_F(RecordingEngineTest, AMicrophoneThatFailsLeavesThePictureRecording)
{
    const QString id = SyntheticDevices::addMicrophone(QStringLiteral("Failing Microphone"));
    const CaptureDevicePtr failing = device(CaptureDevice::Kind::microphone, id.toUtf8().constData());
    ASSERT_TRUE(failing);
    RecordingEngine engine(nullptr, fast());
    engine.startRecording(camera, failing, "Studio", "Session", "host");
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine.elapsedTime() >= 1.2; }, 10000));

    testing::internal::CaptureStdout();
    // The microphone is removed while the camera keeps recording.
    SyntheticDevices::remove(id);
    const bool told = testsupport::waitUntil([&] { return !engine.lastError().isEmpty(); }, 5000);
    const QString notice = engine.lastError();
    // Video sizes now and after two more seconds show whether the movie keeps growing.
    const qint64 videoAtFailure = sizeOf(engine.videoURL());
    testsupport::spin(2000);
    const qint64 videoLater = sizeOf(engine.videoURL());
    const bool stillRecording = engine.state() == RecordingState::recording;
    const std::optional<RecordingTrack> track = stop(engine);
    const QStringList log = lines(testing::internal::GetCapturedStdout());

    ASSERT_TRUE(told);
    // The notice names the device removal as a writer failure.
    EXPECT_EQ(notice, "Writer failed: The device was removed.");
    EXPECT_TRUE(stillRecording);
    EXPECT_GT(videoLater, videoAtFailure) << "the movie goes on growing";
    ASSERT_TRUE(track);
    EXPECT_EQ(count(log, "[RecordingEngine] Microphone error: The device was removed."), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(engine.lastError().startsWith("Writer failed: "));

    // The picture runs to the stop; its sound and the WAV end where the microphone did.
    const MovieInfo movie = inspectMovie(track->videoURL);
    ASSERT_TRUE(movie.readable);
    EXPECT_EQ(movie.videoStreams, 1);
    EXPECT_EQ(movie.audioStreams, 1);
    EXPECT_NEAR(movie.duration, track->duration, 0.4);
    // Frames still match 30 a second, within five, after the microphone fails.
    EXPECT_NEAR(double(movie.videoPackets), (movie.duration - movie.videoStart) * 30, 5);
    const WavInfo wav = inspectWav(track->audioURL);
    ASSERT_TRUE(wav.readable);
    EXPECT_GT(wav.seconds(), 1.0);
    // The WAV ends at least 1.5 s before the take does.
    EXPECT_LT(wav.seconds(), track->duration - 1.5);
}

TEST_F(RecordingEngineTest, FramesTheRecorderCouldNotTakeAreCountedAtTheStop)
{
    RecordingEngine engine(nullptr, fast());
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    // The encoder takes 60 ms a frame: it keeps up with half of the camera's 30 a second.
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(engine.movieOutputElement()), "videoenc");
    ASSERT_TRUE(encoder);
    GstPad* sink = gst_element_get_static_pad(encoder, "sink");
    // Sleeping 60 ms in a buffer probe on the encoder's sink pad holds up each frame, so frames
    // pile up in front of the recorder.
    gst_pad_add_probe(
        sink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer) {
            g_usleep(60000);
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(sink);
    gst_object_unref(encoder);
    // About three seconds of the slow encoder before the stop.
    testsupport::spin(3000);
    testing::internal::CaptureStdout();
    const std::optional<RecordingTrack> track = stop(engine);
    const QStringList log = lines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(track);

    const QStringList dropped = log.filter("Dropped");
    // The dropped frames are reported once, in one summary line at the stop.
    ASSERT_EQ(dropped.size(), 1) << log.join('\n').toStdString();
    const QRegularExpressionMatch match = QRegularExpression(
        QStringLiteral("^\\[RecordingEngine\\] ⚠️ Dropped (\\d+) camera frames: the recorder fell behind$")).match(dropped.first());
    ASSERT_TRUE(match.hasMatch()) << dropped.first().toStdString();
    // About 3 s at 30 frames a second offered, about half of them taken.
    EXPECT_GE(match.captured(1).toInt(), 20);
    EXPECT_LE(match.captured(1).toInt(), 75);
}

// Runs only as the child process of the next test, which kills it mid-recording.
TEST_F(RecordingEngineTest, ChildRecordsUntilKilled)
{
    // Set only by the parent test; without it this test skips, so an ordinary run records nothing.
    const QString folder = qEnvironmentVariable("VELMARINTH_TEST_KILL_ROOT");
    if (folder.isEmpty())
        GTEST_SKIP() << "only run by KilledMidRecordingLeavesReadableFiles";
    Settings::setValue("recordingsFolder", folder);
    RecordingEngine engine(nullptr, fast());
    engine.startRecording(camera, microphone, "Studio", "Session", "host");
    // Records for up to 60 s; the parent kills the process well before that.
    testsupport::spin(60000);
}

TEST_F(RecordingEngineTest, KilledMidRecordingLeavesReadableFiles)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELMARINTH_TEST_KILL_ROOT", root.path());
    // The killed child cannot clean up its temporary folders: keep them below ours.
    QDir().mkpath(root.path() + "/tmp");
    environment.insert("TMPDIR", root.path() + "/tmp");
    child.setProcessEnvironment(environment);
    // The same test binary is started with a filter that runs only the child test.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=RecordingEngineTest.ChildRecordsUntilKilled"});
    ASSERT_TRUE(child.waitForStarted());
    // The first file of that name anywhere below the root, or an empty string.
    const auto findFile = [&](const QString& name) {
        QDirIterator it(root.path(), {name}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    };
    // Three and a half seconds of 24-bit mono at 48 kHz.
    const bool recorded = testsupport::waitUntil(
        [&] { return QFileInfo(findFile("audio-pcm.wav")).size() > 3.5 * 48000 * 3; }, 20000);
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    // The wait wanted more than 3.5 × 48000 × 3 = 504000 bytes of WAV before the kill; the child's
    // output is shown if that never happened.
    ASSERT_TRUE(recorded) << child.readAllStandardOutput().toStdString();

    // Readable up to the last header update (every 2 s) and the last fragment (every second).
    const WavInfo wav = inspectWav(findFile("audio-pcm.wav"));
    ASSERT_TRUE(wav.readable);
    EXPECT_TRUE(wav.pcm24);
    // The header is updated every 2 s, so at least about two seconds are readable; 1.9 allows for
    // rounding.
    EXPECT_GE(wav.seconds(), 1.9);
    const MovieInfo movie = inspectMovie(findFile("video.mp4"));
    ASSERT_TRUE(movie.readable);
    EXPECT_EQ(movie.videoStreams, 1);
    EXPECT_EQ(movie.audioStreams, 1);
    // Fragments written once a second leave at least two seconds of frames, 60 at 30 a second.
    EXPECT_GE(movie.videoPackets, 2 * 30);
}
