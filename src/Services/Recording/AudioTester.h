#pragma once

#include "Platform/Capture/CaptureDevice.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <gst/gst.h>
#include <memory>

class AudioCaptureSession;
class PcmAudioWriter;

// What the microphone test is doing, and what its button shows.
struct AudioTestState {
    enum class Phase { recording, playing, idle };

    Phase phase = Phase::idle;
    int secondsLeft = 0; // recording and playing only

    static AudioTestState recording(int seconds) { return {Phase::recording, seconds}; }
    static AudioTestState playing(int seconds) { return {Phase::playing, seconds}; }
    static AudioTestState idle() { return {}; }

    // "Recording... 3s", "Playing back... 2s", "Test Audio".
    QString label() const;
    // Asset name of the button's icon.
    QString icon() const;
    bool operator==(const AudioTestState&) const = default;
};
Q_DECLARE_METATYPE(AudioTestState)

// The green room's microphone test: three seconds are recorded into a temporary file (16-bit
// mono, 48 kHz), played back and deleted. The file lives in a private folder of the user's.
// A test cannot be restarted or stopped while it runs; destroying the tester ends it silently.
// Use from the GUI thread only.
class AudioTester : public QObject {
    Q_OBJECT
    Q_PROPERTY(AudioTestState state READ state NOTIFY stateChanged)

public:
    struct Options {
        // One second of the countdown.
        int tickMs = 1000;
        // The pause between the end of the recording and the playback.
        int playbackDelayMs = 100;
        // Where the test file goes; empty: defaultFolder().
        QString folder;
        // The playback's sink; by default the system's audio output.
        std::function<GstElement*()> makePlaybackSink;
    };

    explicit AudioTester(QObject* parent = nullptr);
    AudioTester(QObject* parent, Options options);
    ~AudioTester() override;

    AudioTestState state() const { return m_state; }
    // The test file: "velmarinth_audio_test.wav" in the tester's folder.
    QString tempURL() const;
    // A private per-user folder: the runtime folder, else the app's cache folder (created, 0700).
    static QString defaultFolder();
    // The playback countdown for a file of `seconds`: whole seconds, rounded up.
    static int playbackSeconds(double seconds);

    // Starts a test when idle (otherwise does nothing). Records from `microphone`, or from the
    // first microphone when none is given; without any, the test ends at once.
    void startTest(const CaptureDevicePtr& microphone);

signals:
    void changed();
    void stateChanged();

private:
    void setState(const AudioTestState& state);
    void startCountdown(int from, std::function<void()> completion);
    void stopRecordingAndPlayBack();
    void playBack();
    void finishTest();
    void stopPlayer();

    Options m_options;
    AudioTestState m_state;
    std::unique_ptr<PcmAudioWriter> m_recorderFile;
    std::unique_ptr<AudioCaptureSession> m_recorder;
    GstElement* m_player = nullptr;
    QTimer m_timer;
    int m_counter = 0;
    std::function<void()> m_completion;
};
