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
// Once the application object is going, messages are dropped unforwarded: a teardown that runs
// while it discards its pending calls must not post to it.
void setBusHandler(GstBus* bus, QObject* receiver, std::function<void(GstMessage*)> handler);
void clearBusHandler(GstBus* bus);

// Whether the application object is being destroyed (or is gone): nothing may be posted to it.
bool applicationGoing();

// Keeps `owner` until the event loop's next turn and drops it there, outside the caller's own
// call. What is still held when the application object starts to go is dropped then, before it
// discards its pending calls, so no pipeline is torn down from inside that discard. GUI thread.
void releaseLater(std::shared_ptr<void> owner);

// Calls `shutdown` when the application object starts to go, before it discards its pending
// calls (each function once per application object). GUI thread.
void onApplicationEnd(void (*shutdown)());

// The text of an error or warning message ("" for other messages).
QString messageText(GstMessage* message);
// For an error of writing a resource (a full disk, a file system gone read-only): the system's
// reason ("No space left on device"); "" for other messages.
QString writeFailureReason(GstMessage* message);

} // namespace GstSupport
