#pragma once

#include "Models/Transcript.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <utility>
#include <vector>

// Media made and read back for the clip-export tests: a movie whose frames carry their
// own number as a bar code, a 24-bit WAV with tone bursts at known times, and readers
// for what an export wrote.
namespace clipmedia {

inline TranscriptWord word(const QString& text, double start, double end, WordTag tag = WordTag::content)
{
    return TranscriptWord{QUuid::createUuid(), text, start, end, 0.9f, std::nullopt, tag};
}

// A transcript of one segment holding the words.
inline Transcript transcriptOf(std::vector<TranscriptWord> words)
{
    Transcript transcript;
    transcript.id = QUuid::createUuid();
    TranscriptSegment segment;
    segment.id = QUuid::createUuid();
    if (!words.empty()) {
        segment.startTime = words.front().startTime;
        segment.endTime = words.back().endTime;
    }
    segment.words = std::move(words);
    transcript.segments.push_back(segment);
    transcript.language = QStringLiteral("en");
    return transcript;
}

// Runs the ffmpeg command line quietly; true when it succeeded.
bool ffmpeg(const QStringList& args);

// H.264 MPEG-4 at `fps` with a mid-grey picture; the top 40 rows hold the frame number
// as 16 black/white bars of width/16 pixels each, least significant bit on the left.
bool makeCounterVideo(const QString& path, double seconds, int width = 320, int height = 240, int fps = 30);
// The same counter picture with a sound track of its own (a steady 440 Hz AAC tone). With
// `kbps` the picture carries moving grain so the file runs at about that rate.
bool makeCounterMovie(const QString& path, double seconds, int width, int height, int fps = 30, int kbps = 0);
// The counter picture and the tone as the recorder writes a take: in 1-second fragments, the
// sound running `soundPastPicture` seconds past the last frame. Not `finished`, the header is as
// the recorder leaves it when the disk fills before the end: it gives no length of the fragments
// that follow it. (The path must hold no space.)
bool makeCounterTake(const QString& path, double seconds, double soundPastPicture, bool finished, int width = 320,
                     int height = 240, int fps = 30);
// 24-bit PCM WAV, silent except for 1 kHz bursts over the given [start, end] seconds.
bool makeToneWav(const QString& path, double seconds, const std::vector<std::pair<double, double>>& bursts,
                 int rate = 48000, int channels = 1);
// Copies a movie, marking its video stream to be shown turned `degrees` counterclockwise.
bool copyWithRotation(const QString& from, const QString& to, int degrees);

struct StreamInfo {
    QString type; // "video" or "audio"
    QString codec;
    uint32_t codecTag = 0;
    double duration = 0; // seconds, from the stream's own header
    int width = 0;
    int height = 0;
    int sampleRate = 0;
};
struct FileInfo {
    QString format; // demuxer name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    QString majorBrand;
    std::vector<StreamInfo> streams;
};
FileInfo probe(const QString& path);

struct Frame {
    double time = 0; // seconds from the start of the file
    QImage gray;     // luma, Format_Grayscale8
};
std::vector<Frame> decodeFrames(const QString& path);
// The frame number drawn by makeCounterVideo, or -1 when the bars cannot be read.
int readCounter(const QImage& gray);

// The file's first audio stream as mono float samples at its own rate.
std::vector<float> decodeAudio(const QString& path, int* rate);
// Times at which the signal's 5 ms RMS rises above `level` after having been below it.
std::vector<double> burstOnsets(const std::vector<float>& samples, int rate, double level = 0.1);

} // namespace clipmedia
