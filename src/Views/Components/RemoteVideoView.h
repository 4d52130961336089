#pragma once

#include "Platform/WebRTC/RTCMediaStreamTrack.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>

// Draws a remote video track's frames: each I420 frame is converted to RGBA on the rendering
// thread (full-range JFIF coefficients) and shown on the GUI thread, filling the view with its
// aspect ratio kept (what overflows is cropped), on black until the first frame.
class WebRTCVideoNSView : public QWidget, public RTCVideoRenderer {
    Q_OBJECT
public:
    explicit WebRTCVideoNSView(QWidget* parent = nullptr);
    ~WebRTCVideoNSView() override;

    // The frame size the track last announced.
    QSize videoSize() const;
    // The image on screen (null before the first frame).
    QImage image() const { return m_image; }
    // Frames converted and frames shown so far.
    quint64 framesRendered() const { return m_rendered; }
    quint64 framesShown() const { return m_shown; }
    // Of the frames shown, those the track marked damaged (a picture built on lost packets).
    quint64 damagedFramesShown() const { return m_damagedShown; }

    // RTCVideoRenderer (rendering thread).
    void setSize(QSize size) override;
    void renderFrame(const RTCVideoFrame* frame) override;

    // The frame as RGBA bytes (alpha 255): R = Y + 1.402 V, G = Y − 0.344136 U − 0.714136 V,
    // B = Y + 1.772 U with U and V centred on 128 and Y not offset, each truncated and clamped.
    static QImage convertI420(const RTCI420Buffer& buffer);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable std::mutex m_sizeMutex;
    QSize m_videoSize;
    QImage m_image;
    QPointer<WebRTCVideoNSView> m_self;
    std::atomic<quint64> m_rendered{0};
    quint64 m_shown = 0;
    quint64 m_damagedShown = 0;
};

// The view the screens put where a remote track is shown. The track it is made with is attached
// once; handing it another one later changes nothing. Destroying it detaches the view from
// that track.
class RemoteVideoView : public QWidget {
    Q_OBJECT
public:
    struct Coordinator {
        std::shared_ptr<RTCVideoTrack> track;
        WebRTCVideoNSView* view = nullptr;
    };

    explicit RemoteVideoView(std::shared_ptr<RTCVideoTrack> videoTrack, QWidget* parent = nullptr);
    ~RemoteVideoView() override;

    std::shared_ptr<RTCVideoTrack> videoTrack() const { return m_videoTrack; }
    // Keeps the new value; the view stays attached to the track it was made with.
    void setVideoTrack(std::shared_ptr<RTCVideoTrack> videoTrack) { m_videoTrack = std::move(videoTrack); }
    WebRTCVideoNSView* videoView() const { return m_view; }
    const Coordinator& coordinator() const { return m_coordinator; }

private:
    std::shared_ptr<RTCVideoTrack> m_videoTrack;
    WebRTCVideoNSView* m_view;
    Coordinator m_coordinator;
};
