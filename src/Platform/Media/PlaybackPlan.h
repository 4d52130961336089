#pragma once

#include <QString>
#include <optional>

// What a recording player plays: the movie's first video track joined with a sound source, as
// read from the files before playback starts. Times are seconds.
struct PlaybackPlan {
    enum class Sound { none, separate, movie };

    QString moviePath;
    // False when the movie has no usable video track: it is then played as it is.
    bool hasVideo = false;
    Sound sound = Sound::none;
    QString audioPath; // the separate audio file when sound is separate
    // Movie time shown at playback time 0 for the picture and for the movie's own sound
    // (a track's own start when the movie's duration is unusable, else 0).
    double videoStart = 0;
    double movieAudioStart = 0;
    // Playback ends here: the video track's length (or the movie's duration without video).
    double length = 0;
    // How much sound plays: never longer than the picture.
    double audioLength = 0;

    // "audio-pcm.wav", else "audio-pcm-48k.wav" beside the movie, when one exists.
    static std::optional<QString> companionAudioURL(const QString& moviePath);
    // Reads both files. `audioURL` given: that file when it exists, else the movie's own sound
    // (the companions are not tried). Not given: the companions, else the movie's own sound.
    static PlaybackPlan make(const QString& moviePath, const std::optional<QString>& audioURL);
};
