/*
 * Measures how loud each captured audio buffer is and passes a level from 0 to 1 to a callback.
 * captureOutput hands the GStreamer sample to extractRMS, which reads the sample layout from its
 * caps, maps the buffer and computes the RMS from the raw bytes. levelFromRMS then scales and
 * clamps that value before m_onLevel receives it.
 */
#include "Services/Capture/AudioLevelDelegate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gst/audio/audio.h>
#include <vector>

AudioLevelDelegate::AudioLevelDelegate(OnLevel onLevel)
    : m_onLevel(std::move(onLevel))
{
}

void AudioLevelDelegate::captureOutput(GstSample* sample) const
{
    const std::optional<float> rms = extractRMS(sample);
    if (!rms)
        return;
    // A delegate built with an empty callback still measures each buffer but reports nothing.
    if (m_onLevel)
        m_onLevel(levelFromRMS(*rms));
}

float AudioLevelDelegate::levelFromRMS(float rms)
{
    const float level = rms * 3.0f;
    // Written as !(level > 0) so NaN also gives 0; RMS 0.2 gives 0.6, RMS 0.5 gives 1.5, capped to
    // 1.
    if (!(level > 0.0f))
        return 0.0f;
    return level > 1.0f ? 1.0f : level;
}

float AudioLevelDelegate::rmsFromFloats(const float* samples, qsizetype count)
{
    if (count <= 0)
        return 0.0f;
    float sum = 0.0f;
    for (qsizetype i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / float(count));
}

namespace {
template <typename T>
float integerRMS(const unsigned char* bytes, qsizetype count, float divisor)
{
    float sum = 0.0f;
    for (qsizetype i = 0; i < count; ++i) {
        T value;
        // Copied out byte by byte because the mapped data need not be aligned for T.
        std::memcpy(&value, bytes + i * qsizetype(sizeof(T)), sizeof(T));
        const float s = float(value) / divisor;
        sum += s * s;
    }
    return std::sqrt(sum / float(count));
}
} // namespace

std::optional<float> AudioLevelDelegate::extractRMS(const void* data, qsizetype length, StreamDescription description)
{
    if (!data || length <= 0)
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (description.isFloat && description.bitsPerChannel == 32) {
        if (length < 4)
            return std::nullopt;
        // Copied into a vector because the mapped bytes need not be float-aligned; trailing bytes
        // short of a sample are ignored, so 10 bytes give 2 samples.
        std::vector<float> samples(size_t(length / 4));
        std::memcpy(samples.data(), bytes, samples.size() * 4);
        return rmsFromFloats(samples.data(), qsizetype(samples.size()));
    }
    if (!description.isFloat && description.bitsPerChannel == 32) {
        if (length < 4)
            return std::nullopt;
        return integerRMS<qint32>(bytes, std::min<qsizetype>(length / 4, 1024), 2147483648.0f);
    }
    // Signed 16-bit, and every other layout read as if it were.
    if (length < 2)
        return std::nullopt;
    // At most 1024 samples are read: a 4096-byte 16-bit buffer holds 2048 samples, of which only
    // the first 1024 count.
    return integerRMS<qint16>(bytes, std::min<qsizetype>(length / 2, 1024), 32767.0f);
}

std::optional<float> AudioLevelDelegate::extractRMS(GstSample* sample)
{
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    GstCaps* caps = sample ? gst_sample_get_caps(sample) : nullptr;
    if (!buffer || !caps)
        return std::nullopt;
    GstAudioInfo info;
    if (!gst_audio_info_from_caps(&info, caps))
        return std::nullopt;
    StreamDescription description{GST_AUDIO_INFO_IS_FLOAT(&info) != 0, GST_AUDIO_INFO_WIDTH(&info)};
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return std::nullopt;
    std::optional<float> rms = extractRMS(map.data, qsizetype(map.size), description);
    // Unmapped before returning on both the success and the no-RMS paths.
    gst_buffer_unmap(buffer, &map);
    return rms;
}
