/*
 * Holds I420 pixels in one of two ways. The sized constructor allocates its own black planes.
 * fromSample instead maps a GStreamer sample's frame in place, without copying. Either way,
 * m_planes points into memory owned through m_storage, so the planes stay valid for as long as any
 * copy of the buffer lives. Only the allocated kind hands out writable planes.
 */
#include "Platform/WebRTC/RTCVideoFrame.h"

#include <algorithm>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <vector>

RTCI420Buffer::RTCI420Buffer(int width, int height)
    : m_width(width), m_height(height), m_writable(true)
{
    // Rounds up, so an odd width of 5 gives a chroma width of 3.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    // Negative sizes are clamped to zero bytes.
    const size_t lumaBytes = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    const size_t chromaBytes = size_t(std::max(chromaWidth, 0)) * size_t(std::max(chromaHeight, 0));
    // All three planes share one block. Every byte starts at 128, the neutral chroma, and then
    // luma is zeroed to give black. A 4x2 frame takes 8 luma bytes plus 2 bytes for each chroma
    // plane, 12 in all.
    auto storage = std::make_shared<std::vector<uint8_t>>(lumaBytes + 2 * chromaBytes, uint8_t(128));
    std::fill_n(storage->begin(), lumaBytes, uint8_t(0));
    m_planes[0] = storage->data();
    m_planes[1] = storage->data() + lumaBytes;
    m_planes[2] = storage->data() + lumaBytes + chromaBytes;
    m_strides[0] = width;
    m_strides[1] = chromaWidth;
    m_strides[2] = chromaWidth;
    m_storage = storage;
}

std::shared_ptr<RTCI420Buffer> RTCI420Buffer::fromSample(GstSample* sample)
{
    GstCaps* caps = sample ? gst_sample_get_caps(sample) : nullptr;
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    GstVideoInfo info;
    // Rejects a null sample, missing caps or buffer, and any format other than I420.
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
        return nullptr;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return nullptr;
    // Keeps the sample and its mapping as long as any copy of the buffer lives.
    struct Mapped {
        GstSample* sample;
        GstVideoFrame frame;
        ~Mapped()
        {
            gst_video_frame_unmap(&frame);
            gst_sample_unref(sample);
        }
    };
    // Takes its own sample reference and copies the mapping into Mapped. When the last holder goes
    // away, Mapped unmaps the frame and then releases the sample.
    std::shared_ptr<Mapped> mapped(new Mapped{gst_sample_ref(sample), frame});
    std::shared_ptr<RTCI420Buffer> result(new RTCI420Buffer());
    result->m_width = GST_VIDEO_INFO_WIDTH(&info);
    result->m_height = GST_VIDEO_INFO_HEIGHT(&info);
    for (int i = 0; i < 3; ++i) {
        // The strides come from the mapping and can be wider than the visible width.
        result->m_planes[i] = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, i));
        result->m_strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, i);
    }
    // m_writable stays false from the private constructor, so the mutableData accessors return
    // nullptr for mapped frames.
    result->m_storage = mapped;
    return result;
}
