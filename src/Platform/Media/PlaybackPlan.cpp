#include "Platform/Media/PlaybackPlan.h"

#include "Platform/Media/FFmpeg.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {
// Seconds of a stream's own header, or NaN.
double streamSeconds(const AVStream* stream)
{
    if (stream->duration == AV_NOPTS_VALUE)
        return std::nan("");
    return double(stream->duration) * av_q2d(stream->time_base);
}

double containerSeconds(const AVFormatContext* input)
{
    if (input->duration == AV_NOPTS_VALUE)
        return std::nan("");
    return double(input->duration) / AV_TIME_BASE;
}
} // namespace

std::optional<QString> PlaybackPlan::companionAudioURL(const QString& moviePath)
{
    const QDir folder = QFileInfo(moviePath).dir();
    for (const char* name : {"audio-pcm.wav", "audio-pcm-48k.wav"}) {
        const QString candidate = folder.filePath(QString::fromLatin1(name));
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

PlaybackPlan PlaybackPlan::make(const QString& moviePath, const std::optional<QString>& audioURL)
{
    PlaybackPlan plan;
    plan.moviePath = moviePath;
    FFmpeg::InputPtr movie;
    try {
        movie = FFmpeg::openInput(moviePath);
    } catch (const FFmpeg::Error&) {
        plan.sound = Sound::movie; // played as it is; whatever it holds
        return plan;
    }
    const double duration = containerSeconds(movie.get());
    const bool unusable = !std::isfinite(duration) || duration <= 0 || duration >= 86400;
    const int videoIndex = FFmpeg::firstStream(movie.get(), AVMEDIA_TYPE_VIDEO);
    double videoLength = videoIndex >= 0 ? streamSeconds(movie->streams[videoIndex]) : std::nan("");
    if (videoIndex >= 0 && !std::isfinite(videoLength) && !unusable)
        videoLength = duration;
    if (videoIndex < 0 || !std::isfinite(videoLength) || videoLength <= 0) {
        // No usable video track: the movie plays as it is.
        plan.sound = Sound::movie;
        plan.length = std::isfinite(duration) ? std::max(duration, 0.0) : 0;
        plan.audioLength = plan.length;
        return plan;
    }
    plan.hasVideo = true;
    plan.length = videoLength;
    plan.videoStart = unusable ? FFmpeg::startSeconds(movie->streams[videoIndex]) : 0;

    const std::optional<QString> source = audioURL ? audioURL : companionAudioURL(moviePath);
    if (source && QFileInfo::exists(*source)) {
        // Separate sound: from its own time 0, at most as long as the picture; a file without
        // an audio track leaves the picture silent.
        try {
            FFmpeg::InputPtr audio = FFmpeg::openInput(*source);
            const int audioIndex = FFmpeg::firstStream(audio.get(), AVMEDIA_TYPE_AUDIO);
            if (audioIndex >= 0) {
                double audioDuration = containerSeconds(audio.get());
                if (!std::isfinite(audioDuration))
                    audioDuration = videoLength;
                plan.sound = Sound::separate;
                plan.audioPath = *source;
                plan.audioLength = std::clamp(audioDuration, 0.0, videoLength);
            }
        } catch (const FFmpeg::Error&) {
        }
        return plan;
    }
    const int audioIndex = FFmpeg::firstStream(movie.get(), AVMEDIA_TYPE_AUDIO);
    if (audioIndex < 0)
        return plan;
    const double audioTrack = streamSeconds(movie->streams[audioIndex]);
    if (!std::isfinite(audioTrack))
        return plan;
    plan.sound = Sound::movie;
    plan.movieAudioStart = unusable ? FFmpeg::startSeconds(movie->streams[audioIndex]) : 0;
    plan.audioLength = std::clamp(audioTrack, 0.0, videoLength);
    return plan;
}
