#pragma once

#include <QSize>
#include <cstdint>
#include <memory>

typedef struct _GstSample GstSample;

// The pixels of one video frame. Only planar I420 is made by this layer; other kinds exist
// so a renderer can tell them apart.
class RTCVideoFrameBuffer {
public:
    virtual ~RTCVideoFrameBuffer() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// Planar Y, U, V with chroma at half resolution in both directions (rounded up).
class RTCI420Buffer : public RTCVideoFrameBuffer {
public:
    // A black frame with its own tightly packed planes (strides width and (width + 1) / 2).
    RTCI420Buffer(int width, int height);
    // Maps the frame held by an I420 sample (nullptr when the sample is not raw I420 video).
    static std::shared_ptr<RTCI420Buffer> fromSample(GstSample* sample);

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    const uint8_t* dataY() const { return m_planes[0]; }
    const uint8_t* dataU() const { return m_planes[1]; }
    const uint8_t* dataV() const { return m_planes[2]; }
    int strideY() const { return m_strides[0]; }
    int strideU() const { return m_strides[1]; }
    int strideV() const { return m_strides[2]; }
    // Writable planes of a buffer made with the (width, height) constructor; nullptr otherwise.
    uint8_t* mutableDataY() { return m_writable ? m_planes[0] : nullptr; }
    uint8_t* mutableDataU() { return m_writable ? m_planes[1] : nullptr; }
    uint8_t* mutableDataV() { return m_writable ? m_planes[2] : nullptr; }

private:
    RTCI420Buffer() = default;
    int m_width = 0;
    int m_height = 0;
    uint8_t* m_planes[3] = {};
    int m_strides[3] = {};
    bool m_writable = false;
    std::shared_ptr<void> m_storage; // owned planes or the mapped sample
};

struct RTCVideoFrame {
    std::shared_ptr<RTCVideoFrameBuffer> buffer;
    int rotation = 0;
    int64_t timeStampNs = 0;
    // Decoded after a packet of the stream was lost and before a whole key frame came: the
    // picture is built on something missing.
    bool isDamaged = false;
    int width() const { return buffer ? buffer->width() : 0; }
    int height() const { return buffer ? buffer->height() : 0; }
};

// Receives a video track's frames on the framework's rendering thread.
class RTCVideoRenderer {
public:
    virtual ~RTCVideoRenderer() = default;
    // The size of the frames that follow (called when it changes).
    virtual void setSize(QSize size) = 0;
    virtual void renderFrame(const RTCVideoFrame* frame) = 0;
};
