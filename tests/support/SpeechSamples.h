#pragma once

#include <QString>
#include <QStringList>

// Audio files for the speech tests, made on the spot.
namespace SpeechSamples {
// A sine tone (amplitude 0 gives silence) as 24-bit PCM WAV, like a recording's
// "audio-pcm.wav". Returns false when the file cannot be written.
bool writeTone(const QString& path, double seconds, int sampleRate = 48000, int channels = 1,
               double frequency = 440.0, double amplitude = 0.5);

// Speech synthesised by espeak-ng, converted by sox to 24-bit mono WAV at sampleRate;
// each entry of `phrases` is spoken in turn with `pauseSeconds` of silence between them.
bool speak(const QString& path, const QStringList& phrases, double pauseSeconds = 0.0, int sampleRate = 48000);
} // namespace SpeechSamples
