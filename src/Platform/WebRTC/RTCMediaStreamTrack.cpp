/*
 * Video sources fan each captured sample out to their registered consumers under a mutex. A video
 * track registers itself as one of those consumers in its constructor and removes itself in its
 * destructor. The track maps a sample into an I420 frame only when it has renderers and is
 * enabled, and then hands the frame to each renderer, telling them the new size first whenever it
 * changed. Frame counters are atomics, so they can be read without taking the locks.
 */
#include "Platform/WebRTC/RTCMediaStreamTrack.h"

#include <gst/gst.h>

RTCAudioSource::RTCAudioSource(const RTCMediaConstraints& constraints)
    : m_echoCancellation(constraints.isTrue(QStringLiteral("googEchoCancellation"))),
      m_noiseSuppression(constraints.isTrue(QStringLiteral("googNoiseSuppression"))),
      m_autoGainControl(constraints.isTrue(QStringLiteral("googAutoGainControl")))
{
}

void RTCVideoSource::deliverSample(GstSample* sample)
{
    // Counted before the lock, so framesCaptured counts every sample even when no consumer is
    // registered.
    ++m_frames;
    std::lock_guard lock(m_mutex);
    for (auto& [id, consumer] : m_consumers)
        consumer(sample);
}

quint64 RTCVideoSource::addConsumer(Consumer consumer)
{
    std::lock_guard lock(m_mutex);
    // Ids start at 1 and are never reused, so a track that registered nothing still holds 0.
    const quint64 id = m_nextId++;
    m_consumers.emplace(id, std::move(consumer));
    return id;
}

void RTCVideoSource::removeConsumer(quint64 id)
{
    std::lock_guard lock(m_mutex);
    m_consumers.erase(id);
}

RTCAudioTrack::RTCAudioTrack(QString trackId, std::shared_ptr<RTCAudioSource> source)
    : RTCMediaStreamTrack(std::move(trackId)), m_source(std::move(source))
{
}

RTCVideoTrack::RTCVideoTrack(QString trackId, std::shared_ptr<RTCVideoSource> source)
    : RTCMediaStreamTrack(std::move(trackId)), m_source(std::move(source))
{
    if (m_source)
        m_consumer = m_source->addConsumer([this](GstSample* sample) { deliverSample(sample); });
}

RTCVideoTrack::~RTCVideoTrack()
{
    if (m_source)
        m_source->removeConsumer(m_consumer);
}

void RTCVideoTrack::addRenderer(RTCVideoRenderer* renderer)
{
    std::lock_guard lock(m_mutex);
    // Null and duplicate renderers are ignored, so each renderer gets each frame once.
    if (renderer && !m_renderers.contains(renderer)) {
        m_renderers.append(renderer);
        m_lastSize = QSize(); // the newcomer learns the size with the next frame
    }
}

void RTCVideoTrack::removeRenderer(RTCVideoRenderer* renderer)
{
    std::lock_guard lock(m_mutex);
    m_renderers.removeAll(renderer);
}

int RTCVideoTrack::rendererCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_renderers.size());
}

void RTCVideoTrack::deliverFrame(const RTCVideoFrame& frame)
{
    ++m_frames;
    if (frame.isDamaged)
        ++m_damagedFrames;
    std::lock_guard lock(m_mutex);
    const QSize size(frame.width(), frame.height());
    // The first frame after construction, or after a renderer joined, compares against an empty
    // size, so setSize always comes before a renderer's first frame.
    const bool resized = size != m_lastSize;
    m_lastSize = size;
    for (RTCVideoRenderer* renderer : std::as_const(m_renderers)) {
        if (resized)
            renderer->setSize(size);
        renderer->renderFrame(&frame);
    }
}

void RTCVideoTrack::deliverSample(GstSample* sample)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const bool damaged = buffer && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
    {
        // Mapping the frame is only worth it when someone looks at it.
        std::lock_guard lock(m_mutex);
        // Counted here as well, so framesDelivered counts every sample whether or not it was
        // mapped and shown.
        if (m_renderers.isEmpty() || !isEnabled()) {
            ++m_frames;
            if (damaged)
                ++m_damagedFrames;
            return;
        }
    }
    RTCVideoFrame frame;
    frame.buffer = RTCI420Buffer::fromSample(sample);
    frame.isDamaged = damaged;
    if (buffer && GST_BUFFER_PTS_IS_VALID(buffer))
        frame.timeStampNs = int64_t(GST_BUFFER_PTS(buffer));
    // A sample that cannot be mapped into an I420 buffer is neither delivered nor counted.
    if (frame.buffer)
        deliverFrame(frame);
}
