/*
 * Shares one camera among many consumers. Each camera gets one hub, which runs a single pipeline:
 * source, input caps filter, an optional JPEG decoder, a converter to I420, and a tee. Every
 * attached branch hangs off its own tee pad through a leaky queue. A probe on each tee pad
 * forwards buffers into the queue by hand and swallows their flow result, so a failing branch is
 * removed on the hub's thread and the camera keeps running. Guard objects, reference-counted
 * between the hub and its probes, carry each branch's failed, unlinked and drain state across
 * threads.
 */
#include "Platform/Capture/CameraHub.h"

#include "Platform/Capture/GstSupport.h"
#include "Utilities/Log.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <vector>

namespace {

QHash<QString, std::weak_ptr<CameraHub>>& hubs()
{
    // Weak pointers, so the registry never keeps a hub alive; forCamera reuses a live hub under
    // the camera's unique ID.
    static QHash<QString, std::weak_ptr<CameraHub>> registry;
    return registry;
}

// The sink elements inside a branch (the branch itself when it is a sink).
QList<GstElement*> sinksOf(GstElement* element)
{
    QList<GstElement*> sinks;
    if (GST_IS_BIN(element)) {
        GstIterator* it = gst_bin_iterate_sinks(GST_BIN(element));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            // g_value_reset drops the reference that the iterator put in item, so the returned
            // pointers carry no reference of their own.
            sinks.append(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    } else if (GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK)) {
        sinks.append(element);
    }
    return sinks;
}

// Runs `work` on the hub's thread if the hub still exists by then.
void onHub(const QPointer<CameraHub>& hub, std::function<void(CameraHub*)> work)
{
    // The QPointer is checked twice: here to find the object to post to, and again inside the
    // queued call, because the hub may be deleted before that call runs.
    if (CameraHub* target = hub.data())
        QMetaObject::invokeMethod(
            target,
            [hub, work] {
                if (hub)
                    work(hub.data());
            },
            Qt::QueuedConnection);
}

template <typename T>
void deleteShared(gpointer data)
{
    // Each probe or callback receives a heap copy of a shared_ptr, and this frees that copy when
    // GStreamer lets go of the data.
    delete static_cast<std::shared_ptr<T>*>(data);
}

} // namespace

struct CameraHub::Guard {
    QPointer<CameraHub> hub;
    GstElement* element = nullptr;
    GstPad* queueSink = nullptr; // owned
    bool drain = false;
    std::atomic<bool> failed{false};
    std::atomic<bool> unlinked{false};
    // The number of sinks in the branch still waiting to see EOS during a drain; the last one to
    // see it finishes the detach.
    std::atomic<int> pendingEos{0};
    std::shared_ptr<FrameCounts> counts = std::make_shared<FrameCounts>();
    ~Guard()
    {
        if (queueSink)
            gst_object_unref(queueSink);
    }
};

std::shared_ptr<CameraHub> CameraHub::forCamera(const CaptureDevicePtr& camera)
{
    if (!camera)
        return nullptr;
    // A second consumer of the same camera gets the hub that already exists instead of opening the
    // device a second time.
    if (auto existing = hubs().value(camera->uniqueID()).lock())
        return existing;
    std::shared_ptr<CameraHub> hub(new CameraHub(camera));
    hubs().insert(camera->uniqueID(), hub);
    GstSupport::onApplicationEnd(&CameraHub::releaseAll);
    return hub;
}

CameraHub::CameraHub(CaptureDevicePtr camera)
    : m_camera(std::move(camera))
{
    GstSupport::ensureInitialized();
    m_pipeline = gst_pipeline_new(nullptr);
    gst_object_ref_sink(m_pipeline);
    m_tee = gst_element_factory_make("tee", "tee");
    g_object_set(m_tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add(GST_BIN(m_pipeline), m_tee);
    GstBus* bus = gst_element_get_bus(m_pipeline);
    GstSupport::setBusHandler(bus, this, [this](GstMessage* message) { handleMessage(message); });
    gst_object_unref(bus);
    connect(m_camera.get(), &CaptureDevice::activeFormatChanged, this, [this] {
        // Deferred, so a consumer that re-attaches in the same turn restarts the hub only once.
        if (m_restartQueued)
            return;
        m_restartQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_restartQueued = false;
            restartIfFormatChanged();
        });
    });
}

CameraHub::~CameraHub()
{
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(m_pipeline);
    GstSupport::clearBusHandler(bus);
    gst_object_unref(bus);
    for (Branch& branch : m_branches)
        if (branch.teePad)
            gst_object_unref(branch.teePad);
    gst_object_unref(m_pipeline);
    const QString id = m_camera->uniqueID();
    // A new hub for the same camera may already have replaced this entry, and that entry must
    // stay.
    if (hubs().value(id).expired())
        hubs().remove(id);
}

void CameraHub::releaseAll()
{
    std::vector<std::shared_ptr<CameraHub>> live;
    // Strong references are taken first so that every hub stays alive while shutDown runs on it.
    for (const std::weak_ptr<CameraHub>& weak : std::as_const(hubs()))
        if (std::shared_ptr<CameraHub> hub = weak.lock())
            live.push_back(std::move(hub));
    for (const std::shared_ptr<CameraHub>& hub : live)
        hub->shutDown();
    // Hubs that nobody else holds go here, while posting is still safe.
}

void CameraHub::shutDown()
{
    m_running = false;
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    // The held done calls are moved out and destroyed when this function returns, releasing
    // whatever they captured.
    const std::vector<std::function<void()>> late = std::exchange(m_lateDone, {});
    const QList<Branch> branches = std::exchange(m_branches, {});
    for (const Branch& branch : branches) {
        // Marking each guard makes any probe still holding it drop buffers instead of chaining
        // them into the queue.
        branch.guard->unlinked = true;
        if (branch.teePad) {
            gst_element_release_request_pad(m_tee, branch.teePad);
            gst_object_unref(branch.teePad);
        }
    }
}

// ---- the camera side -----------------------------------------------------------------

bool CameraHub::buildHead()
{
    const CaptureFormat format = m_camera->activeFormat();
    if (!format.isValid()) {
        m_lastError = QStringLiteral("The camera offers no usable format.");
        return false;
    }
    GstElement* source = m_camera->createSourceElement();
    if (!source) {
        m_lastError = QStringLiteral("The camera is not connected.");
        return false;
    }
    GstElement* inCaps = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* caps = format.toCaps();
    g_object_set(inCaps, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // m_head lists the camera-side elements in link order: source, input caps, jpegdec only for
    // image/jpeg, videoconvert, and the I420 filter. The tee is appended only for the linking
    // loop.
    m_head = {source, inCaps};
    if (format.mediaSubtype == QLatin1String("image/jpeg"))
        m_head.append(gst_element_factory_make("jpegdec", nullptr));
    m_head.append(gst_element_factory_make("videoconvert", nullptr));
    GstElement* outCaps = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* i420 = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
    g_object_set(outCaps, "caps", i420, nullptr);
    gst_caps_unref(i420);
    m_head.append(outCaps);
    m_head.append(m_tee);
    bool linked = true;
    // Every element is added even after a link fails, so removeHead can take out the whole list;
    // the tee already lives in the pipeline and is skipped.
    for (qsizetype i = 0; i < m_head.size(); ++i) {
        if (m_head[i] != m_tee)
            gst_bin_add(GST_BIN(m_pipeline), m_head[i]);
        if (i > 0)
            linked = linked && gst_element_link(m_head[i - 1], m_head[i]);
    }
    // Dropping the tee from the list keeps removeHead from ever taking it out with the head.
    m_head.removeLast();
    if (!linked) {
        m_lastError = QStringLiteral("The camera's format cannot be captured.");
        removeHead();
        return false;
    }
    // Remembered so that attach and restartIfFormatChanged can tell whether the running pipeline
    // still matches the camera's active format.
    m_runningFormat = format;
    return true;
}

void CameraHub::removeHead()
{
    for (GstElement* element : std::as_const(m_head)) {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), element);
    }
    m_head.clear();
}

bool CameraHub::start()
{
    // Setting NULL and clearing the old head first lets start also serve as a restart with a new
    // format.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    removeHead();
    if (!buildHead())
        return false;
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_lastError = QStringLiteral("The camera cannot be opened.");
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        removeHead();
        return false;
    }
    m_lastError.clear();
    m_running = true;
    emit started();
    return true;
}

void CameraHub::stop()
{
    // stopped is emitted only on a real transition, so repeated stop calls stay silent.
    const bool wasRunning = m_running;
    m_running = false;
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    removeHead();
    if (wasRunning)
        emit stopped();
}

void CameraHub::restartIfFormatChanged()
{
    // Does nothing while stopped or when the format is unchanged; a restart that fails stops the
    // hub and reports the error.
    if (!m_running || m_camera->activeFormat() == m_runningFormat)
        return;
    if (!start()) {
        stop();
        emit failed(m_lastError);
    }
}

// ---- branches ------------------------------------------------------------------------

GstPadProbeReturn CameraHub::forwardToBranch(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    Guard& guard = **static_cast<std::shared_ptr<Guard>*>(data);
    if (guard.failed || guard.unlinked)
        return GST_PAD_PROBE_DROP;
    // The tee's buffers are handed to the branch here, so that an error flow of one branch
    // reaches neither the tee nor the camera.
    GstFlowReturn ret;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        // received counts every buffer the tee offered, including those the leaky queue later
        // drops.
        guard.counts->received += 1;
        ret = gst_pad_chain(guard.queueSink, gst_buffer_ref(GST_PAD_PROBE_INFO_BUFFER(info)));
    } else {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        guard.counts->received += gst_buffer_list_length(list);
        ret = gst_pad_chain_list(guard.queueSink, gst_buffer_list_ref(list));
    }
    // Only codes below EOS count, such as NOT_NEGOTIATED (-4) or ERROR (-5); NOT_LINKED, FLUSHING
    // and EOS do not. The exchange makes the first such error the only one that queues failBranch.
    if (ret < GST_FLOW_EOS && ret != GST_FLOW_FLUSHING && !guard.failed.exchange(true)) {
        const QString reason = QStringLiteral("flow ") + QString::fromUtf8(gst_flow_get_name(ret));
        GstElement* element = guard.element;
        onHub(guard.hub, [element, reason](CameraHub* hub) { hub->failBranch(element, reason); });
    }
    return GST_PAD_PROBE_DROP; // the tee sees OK
}

GstPadProbeReturn CameraHub::unlinkWhenIdle(GstPad* teePad, GstPadProbeInfo*, gpointer data)
{
    Guard& guard = **static_cast<std::shared_ptr<Guard>*>(data);
    // If shutDown or finishDetach already marked the guard, nothing is left to do except remove
    // the probe.
    if (guard.unlinked.exchange(true))
        return GST_PAD_PROBE_REMOVE;
    gst_pad_unlink(teePad, guard.queueSink);
    GstElement* element = guard.element;
    if (guard.drain)
        gst_pad_send_event(guard.queueSink, gst_event_new_eos());
    // In drain mode the EOS pushed into the queue travels to the sinks, and watchEos finishes the
    // detach. The detach is queued here only without a drain, or when no sink pad is being
    // watched.
    if (!guard.drain || guard.pendingEos == 0)
        onHub(guard.hub, [element](CameraHub* hub) { hub->finishDetach(element); });
    return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn CameraHub::countDelivered(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    FrameCounts& counts = **static_cast<std::shared_ptr<FrameCounts>*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER)
        counts.delivered += 1;
    else
        counts.delivered += gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn CameraHub::watchEos(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
        return GST_PAD_PROBE_OK;
    Guard& guard = **static_cast<std::shared_ptr<Guard>*>(data);
    // The decrement and the test are one atomic step, so with two sinks only the second EOS queues
    // finishDetach.
    if (--guard.pendingEos == 0) {
        GstElement* element = guard.element;
        onHub(guard.hub, [element](CameraHub* hub) { hub->finishDetach(element); });
    }
    return GST_PAD_PROBE_REMOVE;
}

bool CameraHub::linkToTee(Branch& branch)
{
    // A pad that is requested but fails to link stays in branch.teePad, so the caller's undo
    // releases it.
    branch.teePad = gst_element_request_pad_simple(m_tee, "src_%u");
    if (!branch.teePad)
        return false;
    if (gst_pad_link(branch.teePad, branch.guard->queueSink) != GST_PAD_LINK_OK)
        return false;
    // The probe gets its own copy of the guard pointer, which deleteShared frees when the probe is
    // removed.
    gst_pad_add_probe(branch.teePad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      forwardToBranch, new std::shared_ptr<Guard>(branch.guard), deleteShared<Guard>);
    return true;
}

bool CameraHub::attach(GstElement* element)
{
    if (!element || find(element))
        return false;
    // Refuse branches that cannot take raw I420 video: a refusal at run time would stop the camera.
    if (GstPad* sink = gst_element_get_static_pad(element, "sink")) {
        GstCaps* wanted = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
        GstCaps* allowed = gst_pad_query_caps(sink, nullptr);
        const bool fits = gst_caps_can_intersect(wanted, allowed);
        gst_caps_unref(wanted);
        gst_caps_unref(allowed);
        gst_object_unref(sink);
        if (!fits) {
            m_lastError = QStringLiteral("The branch cannot take the camera's frames.");
            // Takes a floating reference the way adding to the pipeline would have, and then
            // releases it.
            gst_object_ref_sink(element);
            gst_object_unref(element);
            return false;
        }
    }

    Branch branch;
    branch.element = element;
    branch.queue = gst_element_factory_make("queue", nullptr);
    // Bounded only by time, up to 500 ms of frames. Leaky downstream drops the oldest frames when
    // the queue is full, so a slow branch loses frames instead of holding back the tee.
    g_object_set(branch.queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                 guint64(500 * GST_MSECOND), nullptr);
    gst_util_set_object_arg(G_OBJECT(branch.queue), "leaky", "downstream");
    branch.guard = std::make_shared<Guard>();
    branch.guard->hub = this;
    branch.guard->element = element;
    branch.guard->queueSink = gst_element_get_static_pad(branch.queue, "sink");
    // What leaves the queue reached the branch; the rest of what came in was dropped by it.
    GstPad* queueSource = gst_element_get_static_pad(branch.queue, "src");
    gst_pad_add_probe(queueSource, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      countDelivered, new std::shared_ptr<FrameCounts>(branch.guard->counts),
                      deleteShared<FrameCounts>);
    gst_object_unref(queueSource);
    gst_bin_add_many(GST_BIN(m_pipeline), branch.queue, element, nullptr);

    // Takes the branch back out of the pipeline at any step below, releasing the tee pad only when
    // one was requested.
    auto undo = [&] {
        if (branch.teePad) {
            gst_pad_unlink(branch.teePad, branch.guard->queueSink);
            gst_element_release_request_pad(m_tee, branch.teePad);
            gst_object_unref(branch.teePad);
        }
        gst_element_set_state(element, GST_STATE_NULL);
        gst_element_set_state(branch.queue, GST_STATE_NULL);
        gst_bin_remove_many(GST_BIN(m_pipeline), branch.queue, element, nullptr);
    };
    if (!gst_element_link_pads(branch.queue, "src", element, "sink")) {
        m_lastError = QStringLiteral("The branch cannot take the camera's frames.");
        undo();
        return false;
    }

    // Joining needs a running hub whose format is unchanged; otherwise the branch is put in place
    // before a start or restart.
    if (m_running && m_camera->activeFormat() == m_runningFormat) {
        // Join the running pipeline: playing first, then linked, so the tee never pushes into a stopped branch.
        gst_element_sync_state_with_parent(element);
        gst_element_sync_state_with_parent(branch.queue);
        if (!linkToTee(branch)) {
            undo();
            return false;
        }
        m_branches.append(branch);
        return true;
    }

    // Idle, or the camera's format changed: (re)start with this branch in place.
    const bool othersWaiting = !m_branches.isEmpty();
    if (!linkToTee(branch)) {
        undo();
        return false;
    }
    m_branches.append(branch);
    if (!start()) {
        const QString error = m_lastError;
        m_branches.removeLast();
        undo();
        stop();
        // The start error is put back after undo and stop, so the caller can still read it.
        m_lastError = error;
        if (othersWaiting)
            emit failed(m_lastError);
        return false;
    }
    return true;
}

void CameraHub::detach(GstElement* element, DetachMode mode, std::function<void()> done)
{
    Branch* branch = find(element);
    // Immediate mode cancels a drain already under way by finishing it now; the new done then goes
    // through the late path below.
    if (branch && branch->detaching && mode == DetachMode::immediate) {
        // Stop waiting for a drain: out at once.
        finishDetach(element);
        branch = nullptr;
    }
    // For an unknown element, or one already detaching, done still runs, but on a later turn of
    // the event loop instead of inside detach.
    if (!branch || branch->detaching) {
        if (done) {
            // Kept here, not in the queued call: `done` may hold this hub, and a call discarded
            // unrun at the application's end must not be what destroys it.
            m_lateDone.push_back(std::move(done));
            QTimer::singleShot(0, this, [this] {
                const std::vector<std::function<void()>> late = std::exchange(m_lateDone, {});
                for (const std::function<void()>& call : late)
                    call();
            });
        }
        return;
    }
    branch->detaching = true;
    branch->done = std::move(done);
    // With the pipeline stopped no data flows, so the branch can come out at once without any
    // probe.
    if (!m_running) {
        finishDetach(element);
        return;
    }
    const std::shared_ptr<Guard> guard = branch->guard;
    if (mode == DetachMode::drain) {
        guard->drain = true;
        const QList<GstElement*> sinks = sinksOf(element);
        // Every sink in the branch must see EOS before the detach ends; a sink without a static
        // sink pad is counted out at once.
        guard->pendingEos = int(sinks.size());
        for (GstElement* sink : sinks) {
            GstPad* pad = gst_element_get_static_pad(sink, "sink");
            if (!pad) {
                --guard->pendingEos;
                continue;
            }
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, watchEos, new std::shared_ptr<Guard>(guard),
                              deleteShared<Guard>);
            gst_object_unref(pad);
        }
    }
    // Unlinking waits until the tee pad is idle, so that no buffer is inside forwardToBranch while
    // the link is cut.
    gst_pad_add_probe(branch->teePad, GST_PAD_PROBE_TYPE_IDLE, unlinkWhenIdle, new std::shared_ptr<Guard>(guard),
                      deleteShared<Guard>);
}

void CameraHub::finishDetach(GstElement* element)
{
    Branch* branch = find(element);
    if (!branch)
        return;
    // Copied first, because the pointer into m_branches dangles after removeIf.
    const Branch gone = *branch;
    m_branches.removeIf([&](const Branch& b) { return b.element == element; });
    // Set before the unlink, so a probe still running on the streaming thread drops buffers
    // instead of chaining them.
    gone.guard->unlinked = true;
    if (gone.teePad) {
        gst_pad_unlink(gone.teePad, gone.guard->queueSink);
        gst_element_release_request_pad(m_tee, gone.teePad);
        gst_object_unref(gone.teePad);
    }
    // A drained queue is empty; frames left in any other were cut off, not dropped.
    guint queued = 0;
    // For example, 3 buffers still queued when an immediate detach lands add 3 to cutOff.
    g_object_get(gone.queue, "current-level-buffers", &queued, nullptr);
    gone.guard->counts->cutOff += queued;
    gst_element_set_state(gone.element, GST_STATE_NULL);
    gst_element_set_state(gone.queue, GST_STATE_NULL);
    gst_bin_remove_many(GST_BIN(m_pipeline), gone.queue, gone.element, nullptr);
    // Removing the last branch stops the camera.
    if (m_branches.isEmpty())
        stop();
    // done runs last, after the branch is out of the pipeline and the hub may already have
    // stopped.
    if (gone.done)
        gone.done();
}

void CameraHub::failBranch(GstElement* element, const QString& message, const QString& writeFailure)
{
    Branch* branch = find(element);
    if (!branch)
        return;
    // Marked first, so forwardToBranch drops everything for this branch from now on.
    branch->guard->failed = true;
    Log::line(QStringLiteral("⚠️ Camera \"%1\": a consumer failed and was detached: %2")
                  .arg(m_camera->localizedName(), message));
    branch->detaching = true;
    finishDetach(element);
    // Emitted after removal, so listeners already find the branch gone.
    emit branchFailed(element, message, writeFailure);
}

bool CameraHub::isAttached(GstElement* element) const
{
    for (const Branch& b : m_branches)
        if (b.element == element && !b.detaching)
            return true;
    return false;
}

std::shared_ptr<const CameraHub::FrameCounts> CameraHub::frameCounts(GstElement* element) const
{
    for (const Branch& b : m_branches)
        if (b.element == element)
            return b.guard->counts;
    return nullptr;
}

int CameraHub::branchCount() const
{
    int count = 0;
    for (const Branch& b : m_branches)
        count += b.detaching ? 0 : 1;
    return count;
}

CameraHub::Branch* CameraHub::find(GstElement* element)
{
    for (Branch& b : m_branches)
        if (b.element == element)
            return &b;
    return nullptr;
}

CameraHub::Branch* CameraHub::branchContaining(GstObject* object)
{
    for (Branch& b : m_branches)
        if (object == GST_OBJECT(b.element) || object == GST_OBJECT(b.queue)
            || gst_object_has_as_ancestor(object, GST_OBJECT(b.element)))
            return &b;
    return nullptr;
}

void CameraHub::handleMessage(GstMessage* message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return;
    const QString text = GstSupport::messageText(message);
    GstObject* source = GST_MESSAGE_SRC(message);
    if (Branch* branch = branchContaining(source)) {
        failBranch(branch->element, text, GstSupport::writeFailureReason(message));
        return;
    }
    // A branch already taken out (a failed one) may still have errors on their way: not the camera's.
    if (source != GST_OBJECT(m_pipeline) && !gst_object_has_as_ancestor(source, GST_OBJECT(m_pipeline)))
        return;
    // Errors that arrive while the hub is stopped are ignored.
    if (!m_running)
        return;
    m_lastError = text;
    Log::line(QStringLiteral("⚠️ Camera \"%1\" stopped: %2").arg(m_camera->localizedName(), m_lastError));
    // Draining branches cannot drain any more; the others stay attached for the next start.
    QList<GstElement*> draining;
    for (const Branch& b : std::as_const(m_branches))
        if (b.detaching)
            draining.append(b.element);
    // stop runs before the draining branches are finished, so stopped is emitted only once even
    // when finishDetach empties the hub and calls stop again.
    stop();
    for (GstElement* element : draining)
        finishDetach(element);
    emit failed(m_lastError);
}
