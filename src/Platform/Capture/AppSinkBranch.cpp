/*
 * Builds an appsink element and routes its samples to a handler through a State block. The appsink
 * callback holds its own reference to State, so the callback's data stays valid after the branch
 * object is destroyed. disconnect clears the handler under the same mutex that the callback takes,
 * and sampleCount reads the atomic counter without locking.
 */
#include "Platform/Capture/AppSinkBranch.h"

#include "Platform/Capture/GstSupport.h"

#include <QtGlobal>
#include <atomic>
#include <gst/app/gstappsink.h>
#include <mutex>

struct AppSinkBranch::State {
    std::mutex mutex;
    Handler handler;
    std::atomic<quint64> count{0};
};

namespace {
GstFlowReturn newSample(GstAppSink* sink, gpointer data)
{
    // data is the heap shared_ptr handed over in the constructor; the destroy lambda frees it when
    // the appsink drops its callbacks.
    auto& state = **static_cast<std::shared_ptr<AppSinkBranch::State>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    {
        std::lock_guard guard(state.mutex);
        if (state.handler) {
            state.handler(sample);
            // A sample is counted only when a handler ran, so samples pulled after disconnect are
            // released without being counted.
            ++state.count;
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
} // namespace

AppSinkBranch::AppSinkBranch(Handler handler, GstCaps* caps)
    : m_state(std::make_shared<State>())
{
    GstSupport::ensureInitialized();
    m_state->handler = std::move(handler);
    m_sink = gst_element_factory_make("appsink", nullptr);
    gst_object_ref_sink(m_sink);
    // With drop off and max-buffers 2, the appsink holds back upstream instead of discarding
    // samples when the handler falls behind.
    g_object_set(m_sink, "sync", FALSE, "enable-last-sample", FALSE, "max-buffers", 2u, "drop", FALSE, nullptr);
    if (caps)
        g_object_set(m_sink, "caps", caps, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = newSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(m_sink), &callbacks, new std::shared_ptr<State>(m_state),
                               [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

AppSinkBranch::~AppSinkBranch()
{
    disconnect();
    gst_object_unref(m_sink);
}

void AppSinkBranch::disconnect()
{
    std::lock_guard guard(m_state->mutex);
    m_state->handler = nullptr;
}

quint64 AppSinkBranch::sampleCount() const { return m_state->count; }
