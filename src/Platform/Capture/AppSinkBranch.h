#pragma once

#include <QtGlobal>
#include <functional>
#include <gst/gst.h>
#include <memory>

// A consumer branch that ends in an appsink: every sample reaches the handler on the
// streaming thread. Attach element() to a camera hub (or link it into any pipeline).
//
//   AppSinkBranch frames([](GstSample* s) { … });   // keep it alive while attached
//   hub->attach(frames.element());
//   …
//   hub->detach(frames.element());
class AppSinkBranch {
public:
    using Handler = std::function<void(GstSample*)>;

    // `caps` (may be nullptr, not taken) restricts what the appsink accepts.
    explicit AppSinkBranch(Handler handler, GstCaps* caps = nullptr);
    // Disconnects the handler; the element lives on in whatever pipeline still holds it.
    ~AppSinkBranch();
    AppSinkBranch(const AppSinkBranch&) = delete;
    AppSinkBranch& operator=(const AppSinkBranch&) = delete;

    GstElement* element() const { return m_sink; }
    // After this returns the handler is never called again (a call in progress finishes first).
    void disconnect();
    // Samples delivered to the handler so far.
    quint64 sampleCount() const;

    struct State;

private:
    GstElement* m_sink = nullptr;
    std::shared_ptr<State> m_state;
};
