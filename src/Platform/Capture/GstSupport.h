#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <gst/gst.h>
#include <memory>

// Small helpers shared by everything that runs GStreamer pipelines.
namespace GstSupport {

// Initialises GStreamer once per process (safe to call from anywhere, any number of times).
void ensureInitialized();

struct ObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
// Owns one reference of a GstObject (element, pad, bus, device, …).
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct CapsUnref {
    void operator()(GstCaps* caps) const
    {
        if (caps)
            gst_caps_unref(caps);
    }
};
using CapsRef = std::unique_ptr<GstCaps, CapsUnref>;

// Forwards every message of `bus` to `handler` on the thread of `receiver` (queued), and drops it
// from the bus. The handler is never called after `receiver` is destroyed. Owners stop their
// pipeline (state NULL) before destroying the receiver, so no poster races the destruction.
void setBusHandler(GstBus* bus, QObject* receiver, std::function<void(GstMessage*)> handler);
void clearBusHandler(GstBus* bus);

// The text of an error or warning message ("" for other messages).
QString messageText(GstMessage* message);

} // namespace GstSupport
