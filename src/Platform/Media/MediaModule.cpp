#include "Platform/Media/MediaModule.h"

#include "Utilities/Log.h"

#include <QFileInfo>
#include <QLibrary>

namespace {

// Stands in when the library is missing: nothing can be read, so every request fails.
class UnavailableModule final : public MediaModule {
public:
    explicit UnavailableModule(QString reason) : m_reason(std::move(reason)) {}

    std::optional<MediaProbe> probe(const QString&) override { return std::nullopt; }
    std::unique_ptr<FrameGrabber::Engine> openFrameGrabber(const QString&) override { throw FFmpeg::Error(m_reason); }
    std::unique_ptr<ClipRenderer::Engine> openClipRenderer(const QString&, const QString&) override
    {
        throw FFmpeg::Error(m_reason);
    }
    std::unique_ptr<PictureScaler> makePictureScaler() override
    {
        struct NoScaler final : PictureScaler {
            // Returning false leaves the image untouched, the interface's case for a conversion
            // that cannot be set up.
            bool i420ToRGB32(const uint8_t* const[3], const int[3], QSize, QSize, QImage&) override { return false; }
        };
        return std::make_unique<NoScaler>();
    }
    std::vector<QRectF> detectFaces(const QImage&) override { return {}; }
    double centreSharpness(const QImage&) override { return 0; }

private:
    QString m_reason;
};

// Beside the executable, in ../lib from it (an installed layout), else where this build put it.
QStringList candidatePaths()
{
    const QString name = QStringLiteral("libvelmarinth_media.so");
    // Canonical path of the running executable with symlinks followed; when it cannot be resolved
    // it is empty and only the build-time path is tried.
    const QString exeDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    QStringList paths;
    if (!exeDir.isEmpty())
        paths << exeDir + QLatin1Char('/') + name << exeDir + QStringLiteral("/../lib/") + name;
    paths << QStringLiteral(VELMARINTH_MEDIA_MODULE_PATH);
    return paths;
}

MediaModule* load()
{
    QString reason = QStringLiteral("The media library was not found");
    for (const QString& path : candidatePaths()) {
        if (!QFileInfo::exists(path))
            continue;
        QLibrary library(path);
        // The QLibrary object goes out of scope after this iteration; the hint keeps the code
        // loaded so the returned module stays valid.
        library.setLoadHints(QLibrary::PreventUnloadHint);
        auto entry = reinterpret_cast<MediaModuleEntry>(library.resolve(VELMARINTH_MEDIA_MODULE_ENTRY));
        if (entry) {
            if (MediaModule* module = entry())
                return module;
        }
        // Reached both when the entry is not found and when it returns no module.
        reason = QStringLiteral("The media library could not be loaded: %1").arg(library.errorString());
    }
    Log::line(reason);
    return new UnavailableModule(reason);
}

} // namespace

MediaModule& MediaModule::get()
{
    // Loaded once, by whichever thread asks first; never unloaded.
    static MediaModule* const module = load();
    return *module;
}
