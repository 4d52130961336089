/*
 * Holds the multi-camera engine's construction, teardown and movie-finish callback. Its recording
 * operations are empty, and stopRecording completes at once with no tracks.
 */
#include "Services/Recording/MultiCameraEngine.h"

#include "Services/Recording/PcmAudioWriter.h"
#include "Services/Recording/SerialQueue.h"
#include "Utilities/Log.h"

void MultiCameraEngine::MovieFileDelegate::fileOutputDidFinish(const std::optional<QString>& error) const
{
    if (error)
        Log::line(QStringLiteral("[MultiCameraEngine] Movie output error: ") + *error);
    // A delegate built without a callback only logs.
    if (m_onFinish)
        m_onFinish();
}

MultiCameraEngine::MultiCameraEngine(QObject* parent)
    : QObject(parent)
    , m_writerQueue(std::make_unique<SerialQueue>("velmarinth.mcw"))
{
}

MultiCameraEngine::~MultiCameraEngine()
{
    if (m_elapsedTimer)
        m_elapsedTimer->stop();
    if (m_fileSizeTimer)
        m_fileSizeTimer->stop();
    for (GstElement* pipeline : std::as_const(m_captureSessions)) {
        // Each pipeline is brought to NULL before its reference is dropped, as GStreamer requires
        // of an element that may be running.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}

void MultiCameraEngine::addCamera(const CaptureDevicePtr&, const QString&, bool) {}
void MultiCameraEngine::removeCamera(const QUuid&) {}
void MultiCameraEngine::setPrimaryCamera(const QUuid&) {}
void MultiCameraEngine::startRecording(const CaptureDevicePtr&, const QString&, const QString&) {}
QCoro::Task<QList<CameraTrack>> MultiCameraEngine::stopRecording() { co_return QList<CameraTrack>{}; }
void MultiCameraEngine::addMarker(const std::optional<QString>&) {}
void MultiCameraEngine::reset() {}
