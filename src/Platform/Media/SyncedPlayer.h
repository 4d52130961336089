#pragma once

#include "Platform/Media/PlaybackPlan.h"

#include <QImage>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <gst/gst.h>

// Plays a recording's picture and its sound in one GStreamer pipeline on one clock (the audio
// sink's), so picture and sound cannot drift apart. Frames arrive as QImage when they are due.
// GUI thread only; streaming-thread callbacks hop back with queued calls.
class SyncedPlayer : public QObject {
    Q_OBJECT
public:
    explicit SyncedPlayer(QObject* parent = nullptr);
    ~SyncedPlayer() override;

    // Builds the pipeline and shows the first frame, paused at 0. Nothing starts playback.
    void load(const PlaybackPlan& plan);
    const PlaybackPlan& plan() const { return m_plan; }

    void play();
    void pause();
    void togglePlayPause() { isPlaying() ? pause() : play(); }
    // Seconds on the playback timeline, clamped to 0…duration().
    void seek(double seconds);

    bool isReady() const { return m_ready; }
    bool isPlaying() const { return m_playing; }
    // Where playback is, as heard: the sound's place while sound plays, else the picture's.
    double position() const;
    double duration() const { return m_plan.length; }
    // The audio sink's current output delay in seconds (0 without sound).
    double audioLatency() const;
    // Name of the audio sink in use ("" without sound).
    QString audioSinkName() const { return m_audioSinkName; }

    // Linear gain of the sound, 0…1, and muting; both hold across load().
    void setVolume(double volume);
    double volume() const { return m_volume; }
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }

signals:
    // A frame is due now; `time` is its place on the playback timeline.
    void frameReady(const QImage& frame, double time);
    void readyChanged();
    void playingChanged(bool playing);
    void positionChanged(double seconds);
    void ended();
    void failed(const QString& message);

private:
    void teardown();
    void onBusMessage(GstMessage* message);
    void finish();
    void deliver(GstSample* sample);
    void onPadAdded(GstPad* pad, bool fromMovie);
    void applySeek(double seconds);
    void start(double from);
    void applyVolume();
    double sinkPosition(GstElement* sink, double offset, const std::atomic<guint32>& segment) const;
    static GstPadProbeReturn shiftSeek(GstPad* pad, GstPadProbeInfo* info, gpointer offset);
    static GstPadProbeReturn watchSoundEnd(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn noteSegment(GstPad* pad, GstPadProbeInfo* info, gpointer seqnum);

    PlaybackPlan m_plan;
    GstElement* m_pipeline = nullptr;
    GstElement* m_videoIn = nullptr; // first element of the picture chain
    GstElement* m_audioIn = nullptr; // first element of the sound chain
    GstElement* m_videoSink = nullptr;
    GstElement* m_audioSink = nullptr;
    GstElement* m_gain = nullptr;
    QString m_audioSinkName;
    double m_volume = 1;
    bool m_muted = false;
    bool m_ready = false;
    bool m_playing = false;
    bool m_atEnd = false;
    std::atomic<bool> m_videoLinked{false};
    std::atomic<bool> m_audioLinked{false};
    // The sound has run out before the picture (a shorter WAV): time then comes from the picture.
    std::atomic<bool> m_soundEnded{false};
    // A sink knows where playback is only once the latest seek's segment has reached it; until
    // then (it would answer 0, or nothing) that seek's target is where playback is.
    std::atomic<guint32> m_seekSeqnum{GST_SEQNUM_INVALID};
    double m_seekTarget = 0;
    std::atomic<guint32> m_videoSegment{GST_SEQNUM_INVALID};
    std::atomic<guint32> m_audioSegment{GST_SEQNUM_INVALID};
    QTimer m_tick;
};
