#pragma once

#include <QString>

// Duration of a media file in seconds; 0 when it cannot be read or is not finite.
double mediaDurationSeconds(const QString& path);
