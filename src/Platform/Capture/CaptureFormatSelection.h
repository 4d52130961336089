#pragma once

#include "Platform/Capture/CaptureDevice.h"

#include <QString>
#include <optional>

// Turns the stored resolution key ("1920x1080", the value of "DeviceManager.lastResolutionID")
// into the camera format the preview and the recorder capture at, so both use the same size.
namespace CaptureFormatSelection {

// The camera's video format of exactly that size with the highest frame rate; the first one
// wins a tie, and a format without any frame-rate range is never chosen. An empty key gives none.
std::optional<CaptureFormat> findFormat(const QString& resolutionKey, const CaptureDevicePtr& camera);

// Called while a capture of `camera` is being set up, before it starts. Captures here always take
// their frame size from the camera's active format, so this makes the exact format for the key
// the active one; without a match the camera keeps its current format. A camera that cannot be
// configured (unplugged) keeps its format and the reason is logged.
void configureSessionPreset(const CaptureDevicePtr& camera, const QString& resolutionKey);

} // namespace CaptureFormatSelection
