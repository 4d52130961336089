#pragma once

#include "Platform/Media/MediaError.h"

#include <QSize>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

// Renders stretches of a recording (the first video stream of one file, the first
// audio stream of another) back to back into an MPEG-4 file: HEVC tagged "hvc1"
// and AAC, optionally with an ASS script burned into the picture.
class ClipRenderer {
public:
    // One kept stretch, in seconds on the recording's timeline (both streams start at 0).
    struct Range {
        double start = 0;
        double duration = 0;
        double end() const { return start + duration; }
    };

    struct Settings {
        QString subtitlesPath; // ASS script drawn over the picture when not empty
        QString fontsDir;      // fonts the script may use
        double frameRate = 0;  // output frame rate; 0 keeps the source's frame timing
        double crf = 18;
        QString preset = QStringLiteral("medium");
        QString x265Params; // extra "key=value:…" for x265, e.g. "pools=2"
    };

    // The movie has no video stream or the audio file no audio stream.
    class MissingTrackError : public FFmpeg::Error {
    public:
        using FFmpeg::Error::Error;
    };
    // The output file could not be opened or written; errorNumber() is the system's reason.
    class OutputError : public FFmpeg::Error {
    public:
        OutputError(const QString& description, int errorNumber) : FFmpeg::Error(description), m_errorNumber(errorNumber)
        {
        }
        int errorNumber() const { return m_errorNumber; }

    private:
        int m_errorNumber;
    };
    // The encoders or the MPEG-4 writer could not be set up.
    class SetupError : public FFmpeg::Error {
    public:
        using FFmpeg::Error::Error;
    };

    // What does the work; made by the media module.
    class Engine {
    public:
        virtual ~Engine() = default;
        virtual QSize displaySize() const = 0;
        virtual void render(const std::vector<Range>& ranges, const QString& outputPath, const Settings& settings,
                            std::atomic<double>* progress, const std::atomic<bool>* cancel) = 0;
    };

    // Opens both files; throws FFmpeg::Error or MissingTrackError.
    ClipRenderer(const QString& videoPath, const QString& audioPath);
    ~ClipRenderer();
    ClipRenderer(const ClipRenderer&) = delete;
    ClipRenderer& operator=(const ClipRenderer&) = delete;

    // Picture size after the stream's display rotation is applied.
    QSize displaySize() const;

    // Writes outputPath (replacing it); a run that fails or is cancelled removes it.
    // progress receives the encoded fraction 0…1; setting cancel stops the run with an
    // error. Throws SetupError, OutputError or FFmpeg::Error.
    void render(const std::vector<Range>& ranges, const QString& outputPath, const Settings& settings,
                std::atomic<double>* progress = nullptr, const std::atomic<bool>* cancel = nullptr);

private:
    std::unique_ptr<Engine> m_engine;
};
