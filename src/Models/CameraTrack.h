#pragma once

#include "Platform/Capture/CaptureDevice.h"

#include <QString>
#include <QUuid>
#include <optional>

// One camera of a multi-camera layout, identified by its id.
struct CameraTrack {
    QUuid id;
    CaptureDevicePtr camera;
    QString label;
    bool isPrimary = false;
    std::optional<QString> videoURL;
    std::optional<QString> audioURL;
    qint64 fileSize = 0;
};
