/*
 * Builds and runs one microphone pipeline whose appsink branch delivers audio to the caller's
 * handler. A Control block, shared with the start task, keeps stopped and running under one mutex.
 * Because of that, a start still waiting in the thread pool sees a stop that came first and does
 * nothing.
 */
#include "Platform/Capture/AudioCaptureSession.h"

#include "Platform/Capture/GstSupport.h"

#include <QThreadPool>
#include <mutex>

struct AudioCaptureSession::Control {
    std::mutex mutex;
    bool stopped = false;
    bool running = false;
};

AudioCaptureSession::AudioCaptureSession(const CaptureDevicePtr& microphone, GstCaps* outputCaps,
                                         AppSinkBranch::Handler handler)
    : m_control(std::make_shared<Control>())
{
    GstSupport::ensureInitialized();
    GstElement* source = microphone ? microphone->createSourceElement() : nullptr;
    // With no source the pipeline stays null, so isValid reports false and start and stop do
    // nothing.
    if (!source)
        return;
    m_sink = std::make_unique<AppSinkBranch>(std::move(handler), outputCaps);
    m_pipeline = gst_pipeline_new(nullptr);
    gst_object_ref_sink(m_pipeline);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    gst_bin_add_many(GST_BIN(m_pipeline), source, convert, resample, m_sink->element(), nullptr);
    // On a link failure, dropping the pipeline's reference releases every element added to it;
    // m_sink keeps its own reference to the appsink.
    if (!gst_element_link_many(source, convert, resample, m_sink->element(), nullptr)) {
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        return;
    }
    // Nobody reads this bus; without a handler its messages would pile up for the session's life.
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, [](GstBus*, GstMessage*, gpointer) { return GST_BUS_DROP; }, nullptr, nullptr);
    gst_object_unref(bus);
}

AudioCaptureSession::~AudioCaptureSession()
{
    stopRunning();
    if (m_pipeline)
        gst_object_unref(m_pipeline);
}

void AudioCaptureSession::startRunning()
{
    if (!m_pipeline)
        return;
    // The task holds its own pipeline reference and a copy of the Control pointer, so neither is
    // freed under it if the session is destroyed first.
    GstElement* pipeline = GST_ELEMENT(gst_object_ref(m_pipeline));
    std::shared_ptr<Control> control = m_control;
    QThreadPool::globalInstance()->start([pipeline, control] {
        {
            std::lock_guard guard(control->mutex);
            if (!control->stopped)
                control->running = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        }
        gst_object_unref(pipeline);
    });
}

void AudioCaptureSession::stopRunning()
{
    if (!m_pipeline)
        return;
    // The lock is held across the switch to NULL so that a start task cannot set PLAYING in
    // between.
    std::lock_guard guard(m_control->mutex);
    m_control->stopped = true;
    m_control->running = false;
    if (m_sink)
        m_sink->disconnect();
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
}

bool AudioCaptureSession::isRunning() const
{
    std::lock_guard guard(m_control->mutex);
    return m_control->running;
}
