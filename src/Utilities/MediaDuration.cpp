#include "Utilities/MediaDuration.h"

#include <cmath>
extern "C" {
#include <libavformat/avformat.h>
}

double mediaDurationSeconds(const QString& path)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return 0;
    double seconds = 0;
    if (avformat_find_stream_info(context, nullptr) >= 0 && context->duration != AV_NOPTS_VALUE)
        seconds = double(context->duration) / AV_TIME_BASE;
    avformat_close_input(&context);
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}
