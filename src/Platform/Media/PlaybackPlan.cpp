/*
 * Builds a PlaybackPlan by probing the movie and, when one is given or found beside it, a separate
 * sound file. When the movie's duration is unusable, each track's own start is kept; otherwise
 * tracks play from 0. The plan always ends at the video track's length, and sound is clamped to
 * it.
 */
#include "Platform/Media/PlaybackPlan.h"

#include "Platform/Media/MediaModule.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

std::optional<QString> PlaybackPlan::companionAudioURL(const QString& moviePath)
{
    const QDir folder = QFileInfo(moviePath).dir();
    // Tried in this order, so the first one that exists wins.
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
    const std::optional<MediaProbe> movie = MediaModule::get().probe(moviePath);
    if (!movie) {
        plan.sound = Sound::movie; // played as it is; whatever it holds
        return plan;
    }
    const double duration = movie->duration;
    // Not finite, zero or less, or a day or longer all count as unusable.
    const bool unusable = !std::isfinite(duration) || duration <= 0 || duration >= 86400;
    double videoLength = movie->video ? movie->video->duration : std::nan("");
    // A video track without its own length borrows the movie's duration, but only when that
    // duration is usable.
    if (movie->video && !std::isfinite(videoLength) && !unusable)
        videoLength = duration;
    if (!movie->video || !std::isfinite(videoLength) || videoLength <= 0) {
        // No usable video track: the movie plays as it is.
        plan.sound = Sound::movie;
        plan.length = std::isfinite(duration) ? std::max(duration, 0.0) : 0;
        plan.audioLength = plan.length;
        return plan;
    }
    plan.hasVideo = true;
    plan.length = videoLength;
    plan.videoStart = unusable ? movie->video->start : 0;

    // A given audioURL that does not exist skips the companions and falls through to the movie's
    // own sound.
    const std::optional<QString> source = audioURL ? audioURL : companionAudioURL(moviePath);
    if (source && QFileInfo::exists(*source)) {
        // Separate sound: from its own time 0, at most as long as the picture; a file without
        // an audio track leaves the picture silent.
        const std::optional<MediaProbe> audio = MediaModule::get().probe(*source);
        if (audio && audio->audio) {
            double audioDuration = audio->duration;
            // An audio file of unknown length is taken to run as long as the picture.
            if (!std::isfinite(audioDuration))
                audioDuration = videoLength;
            plan.sound = Sound::separate;
            plan.audioPath = *source;
            // Example: 12.5 s of sound against 10 s of video gives audioLength 10.
            plan.audioLength = std::clamp(audioDuration, 0.0, videoLength);
        }
        return plan;
    }
    if (!movie->audio)
        return plan;
    const double audioTrack = movie->audio->duration;
    if (!std::isfinite(audioTrack))
        return plan;
    plan.sound = Sound::movie;
    plan.movieAudioStart = unusable ? movie->audio->start : 0;
    plan.audioLength = std::clamp(audioTrack, 0.0, videoLength);
    return plan;
}
