#pragma once

#include <QString>
#include <vector>

// Audio as the speech recogniser takes it: 16 kHz, mono, float samples in [-1, 1].
namespace SpeechAudio {
constexpr int sampleRate = 16000;

// Reads any file libsndfile reads (the recordings' 24-bit WAV included), averages
// the channels and resamples to 16 kHz, block by block so a long recording is
// never held at its own rate. Blocking; throws AppError with libsndfile's or
// libsamplerate's reason, or when the file holds no sample at all.
std::vector<float> load(const QString& path);
// The length of the sound in the file, in seconds, from its header; 0 when it cannot be read.
double duration(const QString& path);
} // namespace SpeechAudio
