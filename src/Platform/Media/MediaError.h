#pragma once

#include "Utilities/AppError.h"

namespace FFmpeg {

// A failure reported by one of the FFmpeg libraries; description() is its text.
class Error : public AppError {
public:
    using AppError::AppError;
};

} // namespace FFmpeg
