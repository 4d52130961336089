#pragma once

#include "Platform/Speech/WhisperModelMaker.h"
#include "Platform/Speech/WhisperModelStore.h"
#include "Platform/Speech/WhisperRecognizer.h"

// The tests' model: real file format, tiny width (see WhisperModelMaker).
namespace TinyWhisperModel {
inline bool write(const QString& path, unsigned seed = 1)
{
    return WhisperModelMaker::write(path, WhisperModelMaker::testDimensions(), seed);
}

// Writes the model at `path` and has transcription use it, on one thread: threads only add
// waiting for so small a model when tests run side by side.
inline bool install(const QString& path)
{
    qputenv(WhisperRecognizer::threadsVariable, "1");
    if (!write(path))
        return false;
    qputenv(WhisperModelStore::modelPathVariable, path.toUtf8());
    return true;
}
} // namespace TinyWhisperModel
