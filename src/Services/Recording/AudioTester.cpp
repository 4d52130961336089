/*
 * The microphone test runs in three phases. startTest opens a PCM writer on the test file and a
 * capture session whose callback appends each sample to it, and a countdown ends the recording.
 * stopRecordingAndPlayBack then closes both, which finishes the file, and after a short delay
 * playBack reads the file's length and plays it through a GStreamer pipeline while a second
 * countdown runs. finishTest stops the player and deletes the file. Both countdowns share m_timer,
 * m_counter and m_completion, so starting one replaces the other, and each failure path returns
 * the state to idle.
 */
#include "Services/Recording/AudioTester.h"

#include "Platform/Capture/AudioCaptureSession.h"
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/GstSupport.h"
#include "Services/Recording/PcmAudioWriter.h"
#include "Utilities/AppError.h"
#include "Utilities/AppPaths.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <sndfile.h>

QString AudioTestState::label() const
{
    switch (phase) {
    case Phase::recording:
        return QStringLiteral("Recording... %1s").arg(secondsLeft);
    case Phase::playing:
        return QStringLiteral("Playing back... %1s").arg(secondsLeft);
    case Phase::idle:
        break;
    }
    return QStringLiteral("Test Audio");
}

QString AudioTestState::icon() const
{
    switch (phase) {
    case Phase::recording:
        return QStringLiteral("Microphone01");
    case Phase::playing:
        return QStringLiteral("VolumeMax");
    case Phase::idle:
        break;
    }
    return QStringLiteral("SearchSm");
}

AudioTester::AudioTester(QObject* parent)
    : AudioTester(parent, Options())
{
}

AudioTester::AudioTester(QObject* parent, Options options)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_timer.setInterval(m_options.tickMs);
    // Each tick lowers the counter. Starting from 3, the label shows 2, then 1, and the completion
    // runs at 0. The completion is moved into a local first, so a completion that calls
    // startCountdown can replace m_completion without destroying the function that is running.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        --m_counter;
        if (m_counter <= 0) {
            m_timer.stop();
            if (auto completion = std::move(m_completion))
                completion();
            return;
        }
        if (m_state.phase == AudioTestState::Phase::recording)
            setState(AudioTestState::recording(m_counter));
        else if (m_state.phase == AudioTestState::Phase::playing)
            setState(AudioTestState::playing(m_counter));
    });
}

AudioTester::~AudioTester()
{
    // Stopping the timer first keeps a pending completion from running during destruction.
    m_timer.stop();
    if (m_recorder)
        m_recorder->stopRunning();
    stopPlayer();
}

QString AudioTester::defaultFolder()
{
    // The shared /tmp would let another user plant a link under the fixed file name.
    return AppPaths::privateTempDir();
}

QString AudioTester::tempURL() const
{
    const QString folder = m_options.folder.isEmpty() ? defaultFolder() : m_options.folder;
    return folder + QStringLiteral("/velmarinth_audio_test.wav");
}

int AudioTester::playbackSeconds(double seconds) { return int(std::ceil(seconds)); }

// There is no equality check, so both signals fire even when the state is unchanged; changed is
// emitted before the new state is stored.
void AudioTester::setState(const AudioTestState& state)
{
    emit changed();
    m_state = state;
    emit stateChanged();
}

void AudioTester::startTest(const CaptureDevicePtr& microphone)
{
    // A running test cannot be restarted.
    if (m_state.phase != AudioTestState::Phase::idle)
        return;
    const QString file = tempURL();
    // Any test file left from an earlier run is removed before recording starts.
    QFile::remove(file);

    CaptureDevicePtr source = microphone;
    if (!source) {
        const QList<CaptureDevicePtr> microphones = DeviceMonitor::shared().devices(CaptureDevice::Kind::microphone);
        source = microphones.isEmpty() ? nullptr : microphones.first();
    }
    try {
        // The writer must exist before the session, because the session's callback holds a raw
        // pointer to it.
        m_recorderFile = std::make_unique<PcmAudioWriter>(file, 48000, 16);
    } catch (const AppError&) {
        setState(AudioTestState::idle());
        return;
    }
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                        "interleaved", "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, 1, nullptr);
    PcmAudioWriter* writer = m_recorderFile.get();
    m_recorder = std::make_unique<AudioCaptureSession>(source, caps, [writer](GstSample* sample) { writer->append(sample); });
    gst_caps_unref(caps);
    // On failure the session is released before the writer its callback points at.
    if (!m_recorder->isValid()) {
        m_recorder.reset();
        m_recorderFile.reset();
        setState(AudioTestState::idle());
        return;
    }
    m_recorder->startRunning();
    setState(AudioTestState::recording(3));
    startCountdown(3, [this] { stopRecordingAndPlayBack(); });
}

void AudioTester::startCountdown(int from, std::function<void()> completion)
{
    m_timer.stop();
    m_counter = from;
    m_completion = std::move(completion);
    m_timer.start();
}

void AudioTester::stopRecordingAndPlayBack()
{
    if (m_recorder)
        m_recorder->stopRunning();
    // The same order applies here: the capture callback must be gone before the writer it writes
    // to is destroyed.
    m_recorder.reset();
    m_recorderFile.reset(); // finishes the file
    // The delayed call is tied to this object, so it is dropped if the tester is destroyed first.
    QTimer::singleShot(m_options.playbackDelayMs, this, [this] { playBack(); });
}

void AudioTester::playBack()
{
    const QString file = tempURL();
    SF_INFO info{};
    // The file is opened only to read its frame count and sample rate. For example, 144000 frames
    // at 48000 Hz gives 3.0 s.
    SNDFILE* sound = sf_open(file.toUtf8().constData(), SFM_READ, &info);
    if (!sound) {
        setState(AudioTestState::idle());
        return;
    }
    sf_close(sound);
    // A zero sample rate yields 0 seconds rather than a division by zero.
    const double seconds = info.samplerate > 0 ? double(info.frames) / info.samplerate : 0;

    GstSupport::ensureInitialized();
    GstElement* sink = m_options.makePlaybackSink ? m_options.makePlaybackSink()
                                                  : gst_element_factory_make("autoaudiosink", nullptr);
    m_player = gst_pipeline_new(nullptr);
    // This takes ownership of the pipeline's floating reference, which stopPlayer later releases.
    gst_object_ref_sink(m_player);
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* parse = gst_element_factory_make("wavparse", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    bool built = source && parse && convert && resample && sink;
    // The elements that were created are added even when some failed, so the pipeline frees them
    // when stopPlayer unrefs it.
    for (GstElement* element : {source, parse, convert, resample, sink})
        if (element)
            gst_bin_add(GST_BIN(m_player), element);
    if (built) {
        g_object_set(source, "location", file.toUtf8().constData(), nullptr);
        built = gst_element_link_many(source, parse, convert, resample, sink, nullptr);
    }
    if (built) {
        GstBus* bus = gst_element_get_bus(m_player);
        // Every bus message is dropped, because the end of playback is timed by the countdown
        // rather than by an end-of-stream message.
        gst_bus_set_sync_handler(bus, [](GstBus*, GstMessage*, gpointer) { return GST_BUS_DROP; }, nullptr, nullptr);
        gst_object_unref(bus);
        built = gst_element_set_state(m_player, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    if (!built) {
        stopPlayer();
        setState(AudioTestState::idle());
        return;
    }
    // The length is rounded up, so a 3.02 s file counts down from 4.
    const int d = playbackSeconds(seconds);
    setState(AudioTestState::playing(d));
    startCountdown(d, [this] { finishTest(); });
}

void AudioTester::finishTest()
{
    stopPlayer();
    QFile::remove(tempURL());
    setState(AudioTestState::idle());
}

void AudioTester::stopPlayer()
{
    // Returns at once when nothing is playing, so the destructor and the failure paths can call it
    // unconditionally.
    if (!m_player)
        return;
    gst_element_set_state(m_player, GST_STATE_NULL);
    gst_object_unref(m_player);
    m_player = nullptr;
}
