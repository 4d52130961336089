/*
 * Declares an engine that renders chosen time ranges of a video file, with a separate audio file's
 * sound, keeping all decoding and encoding state in a privately owned RenderJob.
 */
#pragma once

#include "Platform/Media/ClipRenderer.h"

struct RenderJob;

class ClipRenderEngine final : public ClipRenderer::Engine {
public:
    using Range = ClipRenderer::Range;
    using Settings = ClipRenderer::Settings;

    ClipRenderEngine(const QString& videoPath, const QString& audioPath);
    ~ClipRenderEngine() override;

    QSize displaySize() const override;
    void render(const std::vector<Range>& ranges, const QString& outputPath, const Settings& settings,
                std::atomic<double>* progress, const std::atomic<bool>* cancel) override;

private:
    std::unique_ptr<RenderJob> d;
};
