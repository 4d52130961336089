#pragma once

#include <QString>
#include <QUuid>

// The result of one local recording.
struct RecordingTrack {
    QString videoURL;
    QString audioURL;
    double duration = 0; // seconds: the longer of what the two files hold
    qint64 videoSize = 0;
    qint64 audioSize = 0;
    // The take's own identity, made with the result and kept by its copies: a folder is used
    // again once its files are deleted, so the path cannot tell two takes apart.
    QUuid id = QUuid::createUuid();

    bool operator==(const RecordingTrack&) const = default;
};
