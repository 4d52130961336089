#pragma once

#include "Platform/Capture/CaptureDevice.h"

#include <QList>
#include <QObject>
#include <atomic>
#include <functional>
#include <gst/gst.h>
#include <memory>
#include <vector>

// One shared capture pipeline per camera. A V4L2 camera streams to a single opener, yet the
// preview, the recorder and WebRTC all want the selected camera at once, so every consumer
// attaches a branch to the camera's hub instead of opening the device itself:
//
//   source → caps of the camera's active format → jpegdec (MJPEG only) → videoconvert
//          → video/x-raw,format=I420 → tee ─┬→ queue → branch 1 (e.g. preview appsink)
//                                           ├→ queue → branch 2 (e.g. encoder → mp4mux → filesink)
//                                           └→ queue → branch 3 (e.g. videoscale/videorate → WebRTC)
//
// How to use it (GUI thread only):
//   auto hub = CameraHub::forCamera(camera);     // keep the shared_ptr while you consume
//   hub->attach(branch);                         // starts the pipeline if it was idle
//   …
//   hub->detach(branch);                         // the others keep running; the last one stops it
//
// A branch is any element with a static "sink" pad: a single sink (appsink, fakesink) or a bin
// with a ghost "sink" pad. It receives raw I420 frames at the size and rate of the camera's
// active format. The hub puts a leaky queue (drops the oldest frames after 0.5 s of backlog) in
// front of every branch, so a slow branch never stalls the camera or the other branches; what it
// drops is counted (frameCounts()).
// A branch whose elements fail (an error message, or an error flow such as a full disk) is
// detached on its own and reported with branchFailed(); the camera and the others keep running,
// also through the errors its other elements still post.
// Buffers carry the hub pipeline's running time: a branch attached later does not start at 0
// (use a pad offset, or re-stamp, if the consumer needs that).
//
// Changing the camera's active format restarts the hub with the new caps: every branch then
// goes to NULL and back to PLAYING and sees new caps, so do not change it while a branch must
// keep its state (a recording in progress).
class CameraHub : public QObject {
    Q_OBJECT
public:
    // What became of the frames handed to one branch's queue: passed on to the branch, still
    // queued when the branch was taken out without a drain, or dropped because the branch fell
    // behind (final once the branch is out of the pipeline).
    struct FrameCounts {
        std::atomic<quint64> received{0};
        std::atomic<quint64> delivered{0};
        std::atomic<quint64> cutOff{0};
        quint64 dropped() const
        {
            const quint64 in = received;
            const quint64 gone = delivered + cutOff;
            return in > gone ? in - gone : 0;
        }
    };

    enum class DetachMode {
        immediate, // unlinked and removed at once
        drain      // an EOS runs through the branch first (finalises muxers); removed when every sink in it saw the EOS
    };

    // The hub of `camera`, made on first use and shared while anyone holds it.
    static std::shared_ptr<CameraHub> forCamera(const CaptureDevicePtr& camera);
    ~CameraHub() override;

    CaptureDevicePtr camera() const { return m_camera; }

    // Adds `branch` (the hub takes a floating reference, or adds its own) and starts the pipeline
    // when it was idle, or restarts it when the camera's active format changed. Returns false,
    // leaving nothing attached, when the branch cannot be linked or the camera cannot be opened;
    // errors that come up later (device busy, unplugged) stop the hub and emit failed().
    bool attach(GstElement* branch);
    // Removes `branch`; `done` runs on the GUI thread once it is out of the pipeline. Detaching
    // the last branch stops the pipeline and releases the camera. An immediate detach of a branch
    // that is still draining removes it at once (its first `done` runs then).
    void detach(GstElement* branch, DetachMode mode = DetachMode::immediate, std::function<void()> done = {});
    bool isAttached(GstElement* branch) const;
    // The counts of an attached branch, held as long as the caller likes (also after the detach);
    // nullptr when `branch` is not attached.
    std::shared_ptr<const FrameCounts> frameCounts(GstElement* branch) const;
    int branchCount() const;

    // True from a successful start until it stops or fails.
    bool isRunning() const { return m_running; }
    // The format the pipeline runs at (the camera's active format at the last start).
    CaptureFormat runningFormat() const { return m_runningFormat; }
    QString lastError() const { return m_lastError; }
    // The hub's pipeline (its clock and base time), for consumers that need them.
    GstElement* pipeline() const { return m_pipeline; }

signals:
    void started();
    void stopped();
    // The camera stopped (device busy, unplugged, …); attached branches stay attached and the next
    // attach starts it again.
    void failed(const QString& message);
    // One branch failed and was detached; `branch` is the element that was attached. When it
    // failed writing (a file on a full disk), `writeFailure` holds the system's reason.
    void branchFailed(GstElement* branch, const QString& message, const QString& writeFailure);

private:
    struct Guard; // what the streaming threads know of a branch
    struct Branch {
        GstElement* element = nullptr;
        GstElement* queue = nullptr;
        GstPad* teePad = nullptr;
        bool detaching = false;
        std::function<void()> done;
        std::shared_ptr<Guard> guard;
    };

    explicit CameraHub(CaptureDevicePtr camera);
    // At the end of the application, before it discards its pending calls: every hub releases
    // its camera and drops what its branches still wait for (a done callback may hold its hub).
    static void releaseAll();
    void shutDown();
    bool start();
    void stop();
    bool buildHead();
    void removeHead();
    void restartIfFormatChanged();
    bool linkToTee(Branch& branch);
    void finishDetach(GstElement* element);
    void failBranch(GstElement* element, const QString& message, const QString& writeFailure = {});
    void handleMessage(GstMessage* message);
    Branch* find(GstElement* element);
    Branch* branchContaining(GstObject* object);
    static GstPadProbeReturn forwardToBranch(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn unlinkWhenIdle(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn countDelivered(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn watchEos(GstPad* pad, GstPadProbeInfo* info, gpointer data);

    CaptureDevicePtr m_camera;
    GstElement* m_pipeline = nullptr;
    GstElement* m_tee = nullptr;
    QList<GstElement*> m_head;
    QList<Branch> m_branches;
    std::vector<std::function<void()>> m_lateDone; // done callbacks of detaches that had nothing left to do
    CaptureFormat m_runningFormat;
    QString m_lastError;
    bool m_running = false;
    bool m_restartQueued = false;
};
