#pragma once

#include "Platform/Capture/CaptureDevice.h"
#include "Platform/WebRTC/RTCTypes.h"
#include "Platform/WebRTC/RTCVideoFrame.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

typedef struct _GstSample GstSample;

// Where a local audio track's sound comes from: a microphone (silence without one), with the
// voice processing its constraints ask for.
class RTCAudioSource {
public:
    explicit RTCAudioSource(const RTCMediaConstraints& constraints);
    bool echoCancellation() const { return m_echoCancellation; }
    bool noiseSuppression() const { return m_noiseSuppression; }
    bool autoGainControl() const { return m_autoGainControl; }
    // Read when a peer connection starts sending the track.
    void setInputDevice(const CaptureDevicePtr& microphone) { m_input = microphone; }
    CaptureDevicePtr inputDevice() const { return m_input; }

private:
    bool m_echoCancellation = false;
    bool m_noiseSuppression = false;
    bool m_autoGainControl = false;
    CaptureDevicePtr m_input;
};

// Raw I420 frames from a capturer, handed on to whoever consumes them (the tracks' renderers,
// the encoders of the peer connections that send them). Thread-safe.
class RTCVideoSource {
public:
    using Consumer = std::function<void(GstSample*)>;

    // Called by the capturer on its streaming thread.
    void deliverSample(GstSample* sample);
    // Consumers run on the capturer's thread; removing one waits for a call in progress.
    quint64 addConsumer(Consumer consumer);
    void removeConsumer(quint64 id);
    quint64 framesCaptured() const { return m_frames; }

private:
    std::mutex m_mutex;
    std::map<quint64, Consumer> m_consumers;
    quint64 m_nextId = 1;
    std::atomic<quint64> m_frames{0};
};

class RTCMediaStreamTrack {
public:
    virtual ~RTCMediaStreamTrack() = default;
    QString trackId() const { return m_trackId; }
    virtual QString kind() const = 0;
    // A disabled local track sends silence (audio) or no new frames (video).
    bool isEnabled() const { return m_enabled; }
    void setIsEnabled(bool enabled) { m_enabled = enabled; }

protected:
    explicit RTCMediaStreamTrack(QString trackId) : m_trackId(std::move(trackId)) {}

private:
    QString m_trackId;
    std::atomic<bool> m_enabled{true};
};

class RTCAudioTrack : public RTCMediaStreamTrack {
public:
    // A local track on `source`, or a remote one (no source).
    RTCAudioTrack(QString trackId, std::shared_ptr<RTCAudioSource> source);
    QString kind() const override { return QStringLiteral("audio"); }
    std::shared_ptr<RTCAudioSource> source() const { return m_source; }
    // Decoded buffers of a remote track handed to the audio output so far.
    quint64 buffersReceived() const { return m_buffers; }
    void noteBufferReceived() { ++m_buffers; }

private:
    std::shared_ptr<RTCAudioSource> m_source;
    std::atomic<quint64> m_buffers{0};
};

class RTCVideoTrack : public RTCMediaStreamTrack {
public:
    // A local track shows the frames of `source`; a remote one (no source) those its peer
    // connection decodes.
    RTCVideoTrack(QString trackId, std::shared_ptr<RTCVideoSource> source);
    ~RTCVideoTrack() override;
    QString kind() const override { return QStringLiteral("video"); }
    std::shared_ptr<RTCVideoSource> source() const { return m_source; }

    // Renderers are called on the rendering thread; removing one waits for a call in progress,
    // so a renderer may be destroyed right after it was removed.
    void addRenderer(RTCVideoRenderer* renderer);
    void removeRenderer(RTCVideoRenderer* renderer);
    int rendererCount() const;

    // Hands a frame to every renderer (the framework's rendering thread).
    void deliverFrame(const RTCVideoFrame& frame);
    void deliverSample(GstSample* sample);
    quint64 framesDelivered() const { return m_frames; }
    // Of those, frames marked damaged.
    quint64 damagedFramesDelivered() const { return m_damagedFrames; }

private:
    std::shared_ptr<RTCVideoSource> m_source;
    quint64 m_consumer = 0;
    mutable std::mutex m_mutex;
    QList<RTCVideoRenderer*> m_renderers;
    QSize m_lastSize;
    std::atomic<quint64> m_frames{0};
    std::atomic<quint64> m_damagedFrames{0};
};

struct RTCMediaStream {
    QString streamId;
};

// What a peer connection received: the remote track (absent once it ended) and its streams.
struct RTCRtpReceiver {
    QString receiverId;
    std::shared_ptr<RTCMediaStreamTrack> track;
};

struct RTCRtpSender {
    QString senderId;
    std::shared_ptr<RTCMediaStreamTrack> track;
    QStringList streamIds;
};

Q_DECLARE_METATYPE(std::shared_ptr<RTCVideoTrack>)
Q_DECLARE_METATYPE(std::shared_ptr<RTCAudioTrack>)
