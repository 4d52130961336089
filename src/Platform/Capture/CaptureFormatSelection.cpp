/*
 * Picks, among a camera's video formats, the one whose size matches a "WxH" key and has the
 * highest frame rate. It then makes that format the camera's active format inside its
 * configuration lock, or logs why the lock was refused.
 */
#include "Platform/Capture/CaptureFormatSelection.h"

#include "Utilities/Log.h"

namespace CaptureFormatSelection {

std::optional<CaptureFormat> findFormat(const QString& resolutionKey, const CaptureDevicePtr& camera)
{
    if (resolutionKey.isEmpty() || !camera)
        return std::nullopt;
    double bestRate = 0;
    std::optional<CaptureFormat> best;
    for (const CaptureFormat& format : camera->formats()) {
        if (format.mediaType != CaptureFormat::MediaType::video)
            continue;
        if (QStringLiteral("%1x%2").arg(format.width).arg(format.height) != resolutionKey)
            continue;
        const double rate = format.maxFrameRate();
        // Strict greater-than with bestRate starting at 0 means a format whose maxFrameRate is 0
        // never wins, and of two formats at 60 fps the earlier one stays.
        if (rate > bestRate) {
            bestRate = rate;
            best = format;
        }
    }
    return best;
}

void configureSessionPreset(const CaptureDevicePtr& camera, const QString& resolutionKey)
{
    if (!camera)
        return;
    const std::optional<CaptureFormat> format = findFormat(resolutionKey, camera);
    if (!format)
        return;
    QString error;
    if (!camera->lockForConfiguration(&error)) {
        Log::line(QStringLiteral("⚠️ Could not set camera format: ") + error);
        return;
    }
    camera->setActiveFormat(*format);
    camera->unlockForConfiguration();
}

} // namespace CaptureFormatSelection
