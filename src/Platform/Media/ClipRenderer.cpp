/*
 * Asks the loaded media module for an engine for both files at construction and passes displaySize
 * and render straight to it; errors the module throws propagate unchanged.
 */
#include "Platform/Media/ClipRenderer.h"

#include "Platform/Media/MediaModule.h"

ClipRenderer::ClipRenderer(const QString& videoPath, const QString& audioPath)
    : m_engine(MediaModule::get().openClipRenderer(videoPath, audioPath))
{
}

ClipRenderer::~ClipRenderer() = default;

QSize ClipRenderer::displaySize() const { return m_engine->displaySize(); }

void ClipRenderer::render(const std::vector<Range>& ranges, const QString& outputPath, const Settings& settings,
                          std::atomic<double>* progress, const std::atomic<bool>* cancel)
{
    m_engine->render(ranges, outputPath, settings, progress, cancel);
}
