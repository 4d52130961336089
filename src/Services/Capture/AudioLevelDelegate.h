#pragma once

#include <QtGlobal>
#include <functional>
#include <gst/gst.h>
#include <optional>

// Turns each microphone buffer into a level from 0 to 1 (three times its RMS, capped) for the
// device manager's level monitor. Runs on the capture's streaming thread.
class AudioLevelDelegate {
public:
    using OnLevel = std::function<void(float)>;

    // How a buffer's samples are stored.
    struct StreamDescription {
        bool isFloat = false;
        int bitsPerChannel = 0;
    };

    explicit AudioLevelDelegate(OnLevel onLevel);

    // One buffer arrived: its level goes to onLevel, unless it yields no RMS.
    void captureOutput(GstSample* sample) const;

    // RMS of one buffer, read in storage order whatever the channel count:
    // float 32 → every sample; signed 16 → the first 1024 samples ÷ 32767; signed 32 → the first
    // 1024 × 2^−31; anything else → read as signed 16. Nothing for a buffer shorter than one sample.
    static std::optional<float> extractRMS(const void* data, qsizetype length, StreamDescription description);
    // The same for a GStreamer sample (description from its caps); nothing without data or caps.
    static std::optional<float> extractRMS(GstSample* sample);
    // Square root of the mean square; 0 for no samples.
    static float rmsFromFloats(const float* samples, qsizetype count);
    // 3 × RMS, 0 when not above 0 (or not a number), 1 when above 1.
    static float levelFromRMS(float rms);

private:
    OnLevel m_onLevel;
};
