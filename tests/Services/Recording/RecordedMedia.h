#pragma once

#include <QString>
#include <QStringList>

// What a written media file holds, read back with FFmpeg's libavformat and libsndfile.
struct MovieInfo {
    bool readable = false;
    int videoStreams = 0;
    int audioStreams = 0;
    QString videoCodec;
    QString audioCodec;
    int width = 0;
    int height = 0;
    int audioChannels = 0;
    int audioSampleRate = 0;
    double duration = 0;       // seconds
    double videoStart = 0;     // seconds
    qint64 videoPackets = 0;   // frames that can be read
    qint64 audioPackets = 0;
};
MovieInfo inspectMovie(const QString& path);

struct WavInfo {
    bool readable = false;
    int sampleRate = 0;
    int channels = 0;
    bool pcm24 = false;
    bool pcm16 = false;
    qint64 frames = 0;
    double seconds() const { return sampleRate > 0 ? double(frames) / sampleRate : 0; }
};
WavInfo inspectWav(const QString& path);
