/*
 * Registers a static GStreamer plugin whose device provider offers a test camera (videotestsrc)
 * and a test microphone (audiotestsrc) as ordinary capture devices, and lets tests add and remove
 * such devices at run time. The Description list is what probe and start turn into GstDevices;
 * add() and remove() edit it and, while the provider is started, announce the change through the
 * provider so device monitors see a hot-plug. Each source element made for a device is tracked by
 * its id, so remove() can stop its buffers and post a resource error. One mutex guards the
 * descriptions, the tracked sources and the started flag.
 */
#include "Platform/Capture/SyntheticDevices.h"

#include "Platform/Capture/GstSupport.h"

#include <QByteArray>
#include <QUuid>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A device to offer: uniqueID goes into the device properties under velmarinth.unique-id, caps is
// parsed as caps text when the device is made, and volume matters only for microphones.
struct Description {
    QString uniqueID;
    QString name;
    bool camera = true;
    QString caps;
    double volume = 0.2;
};

// The same settings vel_synthetic_device_create_element gives the camera element, written as a
// launch description.
const char* const kCameraSource = "videotestsrc is-live=true pattern=smpte horizontal-speed=2";
const char* const kMicrophoneCaps = "audio/x-raw, format=(string){ S16LE, S24LE, F32LE }, rate=(int)48000, "
                                    "channels=(int)1, layout=(string)interleaved";

// A function-local static, so the mutex exists from its first use on whichever thread gets there
// first.
std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

// A source element made for a device: unplugging the device fails it, as a vanished device does
// to its real source (an error on the bus, nothing more from it).
struct LiveSource {
    QString uniqueID;
    // A weak reference, so tracking never keeps an element alive; once it reads back as nullptr
    // the entry is dead.
    GWeakRef element;
    // Shared with the pad probe, which can outlive this entry: once set, the probe drops every
    // buffer.
    std::shared_ptr<std::atomic<bool>> gone;
};

std::vector<std::unique_ptr<LiveSource>>& liveSources() // guarded by lock()
{
    static std::vector<std::unique_ptr<LiveSource>> list;
    return list;
}

// Runs with lock() held and drops the entries whose element is finalized; g_weak_ref_get returns a
// strong reference, which is released at once for live elements.
void forgetDeadSources()
{
    auto& list = liveSources();
    for (auto it = list.begin(); it != list.end();) {
        GObject* element = static_cast<GObject*>(g_weak_ref_get(&(*it)->element));
        if (element) {
            g_object_unref(element);
            ++it;
        } else {
            g_weak_ref_clear(&(*it)->element);
            it = list.erase(it);
        }
    }
}

// Returns an empty string when the device has no properties or no id property.
QString uniqueIdOf(GstDevice* device)
{
    GstStructure* props = gst_device_get_properties(device);
    const gchar* id = props ? gst_structure_get_string(props, "velmarinth.unique-id") : nullptr;
    const QString text = id ? QString::fromUtf8(id) : QString();
    if (props)
        gst_structure_free(props);
    return text;
}

void watchSource(GstDevice* device, GstElement* element)
{
    auto source = std::make_unique<LiveSource>();
    source->uniqueID = uniqueIdOf(device);
    g_weak_ref_init(&source->element, element);
    source->gone = std::make_shared<std::atomic<bool>>(false);
    // The probe gets its own heap copy of the shared flag, deleted by the destroy notify when the
    // probe goes away.
    GstPad* pad = gst_element_get_static_pad(element, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            return static_cast<std::shared_ptr<std::atomic<bool>>*>(data)->get()->load() ? GST_PAD_PROBE_DROP
                                                                                          : GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<std::atomic<bool>>(source->gone),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); });
    gst_object_unref(pad);
    std::lock_guard guard(lock());
    // Dead entries are pruned on each new watch, so the list grows only with elements that are
    // still alive.
    forgetDeadSources();
    liveSources().push_back(std::move(source));
}

// Fails every source still running for the device `uniqueID`.
void failSources(const QString& uniqueID)
{
    // Elements are collected under the lock and their errors are posted after it is released, so
    // nothing the post triggers runs while lock() is held.
    std::vector<GstElement*> failing;
    {
        std::lock_guard guard(lock());
        auto& list = liveSources();
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->uniqueID != uniqueID) {
                ++it;
                continue;
            }
            (*it)->gone->store(true);
            if (auto* element = static_cast<GstElement*>(g_weak_ref_get(&(*it)->element)))
                failing.push_back(element);
            // The entry is removed even when its element is already gone.
            g_weak_ref_clear(&(*it)->element);
            it = list.erase(it);
        }
    }
    for (GstElement* element : failing) {
        GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "The device was removed.");
        // The message takes its own copy of the error, so the error is freed right after; the
        // reference from g_weak_ref_get is released once posting is done.
        gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, "unplugged"));
        g_error_free(error);
        gst_object_unref(element);
    }
}

std::vector<Description>& descriptions()
{
    // Starts with the two default devices; add() and remove() edit this list and probe and start
    // read it, all under lock().
    static std::vector<Description> list{
        {SyntheticDevices::cameraID, QStringLiteral("Test Camera"), true, SyntheticDevices::defaultCameraCaps()},
        {SyntheticDevices::microphoneID, QStringLiteral("Test Microphone"), false, QString::fromLatin1(kMicrophoneCaps)},
    };
    return list;
}

} // namespace

// ---- the GStreamer device and provider types --------------------------------------------

extern "C" {

// GstDevice must come first for the casts between the two structs to be valid.
struct VelSyntheticDevice {
    GstDevice parent;
    gboolean camera;
    gdouble volume;
};
struct VelSyntheticDeviceClass {
    GstDeviceClass parent_class;
};
G_DEFINE_TYPE(VelSyntheticDevice, vel_synthetic_device, GST_TYPE_DEVICE)

static GstElement* vel_synthetic_device_create_element(GstDevice* device, const gchar* name)
{
    // The camera flag and volume were copied into the device by makeDevice, so no lookup in
    // descriptions() is needed here.
    auto* self = reinterpret_cast<VelSyntheticDevice*>(device);
    GstElement* element = nullptr;
    if (self->camera) {
        element = gst_element_factory_make("videotestsrc", name);
        gst_util_set_object_arg(G_OBJECT(element), "pattern", "smpte");
        g_object_set(element, "is-live", TRUE, "horizontal-speed", 2, nullptr);
    } else {
        element = gst_element_factory_make("audiotestsrc", name);
        gst_util_set_object_arg(G_OBJECT(element), "wave", "sine");
        g_object_set(element, "is-live", TRUE, "freq", 440.0, "volume", self->volume, nullptr);
    }
    // If the test-source plugin is missing the factory gives nullptr; that element is neither
    // tracked nor returned as usable.
    if (element)
        watchSource(device, element);
    return element;
}

static void vel_synthetic_device_class_init(VelSyntheticDeviceClass* klass)
{
    GST_DEVICE_CLASS(klass)->create_element = vel_synthetic_device_create_element;
}

static void vel_synthetic_device_init(VelSyntheticDevice*) {}

struct VelSyntheticProvider {
    GstDeviceProvider parent;
};
struct VelSyntheticProviderClass {
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(VelSyntheticProvider, vel_synthetic_provider, GST_TYPE_DEVICE_PROVIDER)

} // extern "C"

namespace {

// True between the provider's start and stop; add() and remove() announce changes to the provider
// only while it is set.
bool providerStarted = false; // guarded by lock()

GstDevice* makeDevice(const Description& d)
{
    GstCaps* caps = gst_caps_from_string(d.caps.toUtf8().constData());
    GstStructure* props = gst_structure_new("properties", "velmarinth.unique-id", G_TYPE_STRING,
                                            d.uniqueID.toUtf8().constData(), nullptr);
    auto* device = static_cast<VelSyntheticDevice*>(
        g_object_new(vel_synthetic_device_get_type(), "display-name", d.name.toUtf8().constData(), "caps", caps,
                     "device-class", d.camera ? "Video/Source" : "Audio/Source", "properties", props, nullptr));
    device->camera = d.camera;
    device->volume = d.volume;
    gst_caps_unref(caps);
    gst_structure_free(props);
    // The floating reference is returned as is: device_add takes it over, while probe sinks it
    // itself.
    return GST_DEVICE(device);
}

GstDeviceProvider* provider()
{
    // Found only after registerIfEnabled has registered the plugin; otherwise add() and remove()
    // change the descriptions alone.
    GstDeviceProviderFactory* factory = gst_device_provider_factory_find("velmarinthsyntheticprovider");
    if (!factory)
        return nullptr;
    GstDeviceProvider* p = gst_device_provider_factory_get(factory);
    gst_object_unref(factory);
    return p; // a reference on the singleton provider
}

GstDevice* findAdded(GstDeviceProvider* p, const QString& uniqueID)
{
    GstDevice* found = nullptr;
    GList* list = gst_device_provider_get_devices(p);
    for (GList* item = list; item && !found; item = item->next) {
        GstStructure* props = gst_device_get_properties(GST_DEVICE(item->data));
        const gchar* id = props ? gst_structure_get_string(props, "velmarinth.unique-id") : nullptr;
        if (id && uniqueID == QString::fromUtf8(id))
            found = GST_DEVICE(gst_object_ref(item->data));
        if (props)
            gst_structure_free(props);
    }
    g_list_free_full(list, gst_object_unref);
    return found;
}

} // namespace

extern "C" {

// Answers from the current descriptions without announcing anything; ref_sink turns each floating
// device into a reference the list owns.
static GList* vel_synthetic_provider_probe(GstDeviceProvider*)
{
    std::lock_guard guard(lock());
    GList* list = nullptr;
    for (const Description& d : descriptions())
        list = g_list_append(list, gst_object_ref_sink(makeDevice(d)));
    return list;
}

static gboolean vel_synthetic_provider_start(GstDeviceProvider* self)
{
    std::lock_guard guard(lock());
    // Announcing under lock() keeps add() and remove() from changing the list or the flag between
    // this loop and setting providerStarted.
    for (const Description& d : descriptions())
        gst_device_provider_device_add(self, makeDevice(d));
    providerStarted = true;
    return TRUE;
}

static void vel_synthetic_provider_stop(GstDeviceProvider*)
{
    std::lock_guard guard(lock());
    providerStarted = false;
}

static void vel_synthetic_provider_class_init(VelSyntheticProviderClass* klass)
{
    GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
    provider->probe = vel_synthetic_provider_probe;
    provider->start = vel_synthetic_provider_start;
    provider->stop = vel_synthetic_provider_stop;
    gst_device_provider_class_set_static_metadata(provider, "Synthetic capture devices", "Video/Audio/Source",
                                                  "Test camera and microphone", "Velmarinth");
}

static void vel_synthetic_provider_init(VelSyntheticProvider*) {}

static gboolean vel_synthetic_plugin_init(GstPlugin* plugin)
{
    // Registered under the name provider() looks the factory up by.
    return gst_device_provider_register(plugin, "velmarinthsyntheticprovider", GST_RANK_PRIMARY,
                                        vel_synthetic_provider_get_type());
}

} // extern "C"

namespace SyntheticDevices {

// Only the exact value "1" enables the devices.
bool enabled() { return qgetenv("VELMARINTH_SYNTHETIC_DEVICES") == "1"; }

void registerIfEnabled()
{
    // The variable is checked on every call, before the once_flag, so a process that sets it to
    // "1" later still registers on its next call.
    static std::once_flag once;
    if (!enabled())
        return;
    std::call_once(once, [] {
        GstSupport::ensureInitialized();
        gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "velmarinthsynthetic",
                                   "Synthetic capture devices", vel_synthetic_plugin_init, "1.0", "Proprietary",
                                   "velmarinth", "velmarinth", "local");
    });
}

QString defaultCameraCaps()
{
    // Four structures with fixed rates; 1920x1080 appears at 30 and at 60 fps as separate
    // structures, so findFormat with "1920x1080" picks the 60 fps format.
    return QStringLiteral("video/x-raw, format=(string)I420, width=(int)1920, height=(int)1080, framerate=(fraction)30/1; "
                          "video/x-raw, format=(string)I420, width=(int)1920, height=(int)1080, framerate=(fraction)60/1; "
                          "video/x-raw, format=(string)I420, width=(int)1280, height=(int)720, framerate=(fraction)30/1; "
                          "video/x-raw, format=(string)I420, width=(int)640, height=(int)480, framerate=(fraction)30/1");
}

QString cameraSourceDescription() { return QString::fromLatin1(kCameraSource); }

namespace {
QString add(Description d)
{
    registerIfEnabled();
    // An empty id gets a fresh random one with a "synthetic:" prefix, so each call without an id
    // adds a new device; a given id is not checked against existing entries.
    if (d.uniqueID.isEmpty())
        d.uniqueID = QStringLiteral("synthetic:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    GstDeviceProvider* p = provider();
    std::lock_guard guard(lock());
    descriptions().push_back(d);
    // Before the provider starts, storing the description is enough, because start announces it
    // together with the rest.
    if (p && providerStarted)
        gst_device_provider_device_add(p, makeDevice(d));
    if (p)
        gst_object_unref(p);
    return d.uniqueID;
}
} // namespace

QString addCamera(const QString& name, const QString& caps, const QString& uniqueID)
{
    return add({uniqueID, name, true, caps});
}

QString addMicrophone(const QString& name, const QString& uniqueID, double volume)
{
    // All microphones share the fixed caps; only the name, id and volume differ.
    return add({uniqueID, name, false, QString::fromLatin1(kMicrophoneCaps), volume});
}

bool remove(const QString& uniqueID)
{
    GstDeviceProvider* p = provider();
    bool removed = false;
    bool started = false;
    {
        std::lock_guard guard(lock());
        started = providerStarted;
        auto& list = descriptions();
        // Only the first description with the id is removed, so an id added twice needs two calls.
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->uniqueID == uniqueID) {
                list.erase(it);
                removed = true;
                break;
            }
        }
    }
    // Sources are failed whether or not the provider is started, since elements made earlier may
    // still be running.
    if (removed)
        failSources(uniqueID);
    // The error reaches the pipelines before the device is withdrawn from the provider, and a
    // device never announced is not looked for.
    if (removed && p && started) {
        if (GstDevice* device = findAdded(p, uniqueID)) {
            gst_device_provider_device_remove(p, device);
            gst_object_unref(device);
        }
    }
    if (p)
        gst_object_unref(p);
    return removed;
}

} // namespace SyntheticDevices
