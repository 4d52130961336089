/*
 * Reads a file's duration through the media module's probe, turning a failed probe or a NaN,
 * infinite or non-positive value into 0.
 */
#include "Utilities/MediaDuration.h"

#include "Platform/Media/MediaModule.h"

#include <cmath>

double mediaDurationSeconds(const QString& path)
{
    const std::optional<MediaProbe> probe = MediaModule::get().probe(path);
    const double seconds = probe ? probe->duration : 0;
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}
