#pragma once

#include "Platform/Speech/WhisperModelMaker.h"

// The tests' model: real file format, tiny width (see WhisperModelMaker).
namespace TinyWhisperModel {
inline bool write(const QString& path, unsigned seed = 1)
{
    return WhisperModelMaker::write(path, WhisperModelMaker::testDimensions(), seed);
}
} // namespace TinyWhisperModel
