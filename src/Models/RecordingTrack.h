#pragma once

#include <QString>

// The result of one local recording.
struct RecordingTrack {
    QString videoURL;
    QString audioURL;
    double duration = 0; // seconds: the longer of what the two files hold
    qint64 videoSize = 0;
    qint64 audioSize = 0;

    bool operator==(const RecordingTrack&) const = default;
};
