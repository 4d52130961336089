/*
 * Defines the error for a failed local recording. It pairs a kind that callers can switch on with
 * a readable message held by AppError. The constructor is private, so every error is made through
 * a named factory that fixes both its kind and its message.
 */
#pragma once

#include "Utilities/AppError.h"

// Why a local recording could not start (or, for writerFailed, why its files may be incomplete).
class RecordingError : public AppError {
public:
    enum class Kind { writerFailed, noCamera, noMicrophone, cannotAddInput, cannotAddOutput };

    // The caller's message follows a fixed prefix, so the text always begins by saying that the
    // writer failed.
    static RecordingError writerFailed(const QString& message)
    {
        return RecordingError(Kind::writerFailed, QStringLiteral("Writer failed: ") + message);
    }
    static RecordingError noCamera() { return RecordingError(Kind::noCamera, QStringLiteral("No camera available")); }
    static RecordingError noMicrophone()
    {
        return RecordingError(Kind::noMicrophone, QStringLiteral("No microphone available"));
    }
    static RecordingError cannotAddInput()
    {
        return RecordingError(Kind::cannotAddInput, QStringLiteral("Cannot add capture input"));
    }
    static RecordingError cannotAddOutput()
    {
        return RecordingError(Kind::cannotAddOutput, QStringLiteral("Cannot add capture output"));
    }

    Kind kind() const { return m_kind; }

private:
    RecordingError(Kind kind, QString description) : AppError(std::move(description)), m_kind(kind) {}
    Kind m_kind;
};
