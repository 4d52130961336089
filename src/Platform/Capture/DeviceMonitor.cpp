/*
 * Keeps one shared CaptureDevice object per unique id for the whole run, fed by GStreamer's device
 * monitor filtered to video and audio sources. canonical() is the single place where a GstDevice
 * becomes that object: both the listing in devices() and the hot-plug messages in handleMessage()
 * go through it, so a re-plugged device refreshes the object callers already hold. devices() also
 * marks every known device missing from the current listing as disconnected.
 */
#include "Platform/Capture/DeviceMonitor.h"

#include "Platform/Capture/GstSupport.h"
#include "Platform/Capture/SyntheticDevices.h"

#include <QSet>
#include <algorithm>

DeviceMonitor& DeviceMonitor::shared()
{
    // Deliberately never destroyed: devices are shared with pipelines that may outlive any owner.
    static DeviceMonitor* monitor = new DeviceMonitor;
    return *monitor;
}

DeviceMonitor::DeviceMonitor()
{
    GstSupport::ensureInitialized();
    SyntheticDevices::registerIfEnabled();
    m_monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(m_monitor, "Video/Source", nullptr);
    gst_device_monitor_add_filter(m_monitor, "Audio/Source", nullptr);
    GstBus* bus = gst_device_monitor_get_bus(m_monitor);
    // Messages are queued to this object's thread and handled in handleMessage; the handler is
    // installed before the monitor starts.
    GstSupport::setBusHandler(bus, this, [this](GstMessage* message) { handleMessage(message); });
    gst_object_unref(bus);
    // Providers without a daemon behind them (no sound server, no PipeWire) fail to start; the others still list.
    gst_device_monitor_start(m_monitor);
}

DeviceMonitor::~DeviceMonitor()
{
    // Stopped before the handler is cleared and the monitor released.
    gst_device_monitor_stop(m_monitor);
    GstBus* bus = gst_device_monitor_get_bus(m_monitor);
    GstSupport::clearBusHandler(bus);
    gst_object_unref(bus);
    gst_object_unref(m_monitor);
}

bool DeviceMonitor::kindOf(GstDevice* device, CaptureDevice::Kind* kind)
{
    if (gst_device_has_classes(device, "Video/Source")) {
        *kind = CaptureDevice::Kind::camera;
        return true;
    }
    if (!gst_device_has_classes(device, "Audio/Source"))
        return false;
    // A sound server's "monitor" of an output is not a microphone.
    bool isMonitor = false;
    if (GstStructure* props = gst_device_get_properties(device)) {
        const gchar* deviceClass = gst_structure_get_string(props, "device.class");
        isMonitor = deviceClass && g_str_equal(deviceClass, "monitor");
        gst_structure_free(props);
    }
    *kind = CaptureDevice::Kind::microphone;
    // kind is set to microphone even for a monitor; callers act only on the false return.
    return !isMonitor;
}

CaptureDevicePtr DeviceMonitor::canonical(GstDevice* device)
{
    CaptureDevice::Kind kind;
    if (!kindOf(device, &kind))
        return nullptr;
    const QString id = CaptureDevice::uniqueIdOf(device);
    CaptureDevicePtr known = m_known.value(id);
    // An id seen again with a different kind gets a new object that replaces the old one in
    // m_known; holders of the old object keep it.
    if (known && known->kind() == kind) {
        known->update(device);
        return known;
    }
    known = std::make_shared<CaptureDevice>(device, kind, id);
    m_known.insert(id, known);
    return known;
}

QList<CaptureDevicePtr> DeviceMonitor::devices(CaptureDevice::Kind kind)
{
    QList<CaptureDevicePtr> result;
    QSet<QString> present;
    GList* list = gst_device_monitor_get_devices(m_monitor);
    for (GList* item = list; item; item = item->next) {
        CaptureDevicePtr device = canonical(GST_DEVICE(item->data));
        // A device listed twice under one id still passes through canonical() and updates the
        // object, but only its first entry counts in the result.
        if (!device || present.contains(device->uniqueID()))
            continue;
        present.insert(device->uniqueID());
        if (device->kind() == kind)
            result.append(device);
    }
    g_list_free_full(list, gst_object_unref);
    // Every known device absent from this listing, of either kind, is marked disconnected, so
    // asking for cameras also updates the microphones' state.
    for (const CaptureDevicePtr& device : std::as_const(m_known))
        if (!present.contains(device->uniqueID()))
            device->setConnected(false);
    std::sort(result.begin(), result.end(), [](const CaptureDevicePtr& a, const CaptureDevicePtr& b) {
        const int byName = QString::compare(a->localizedName(), b->localizedName(), Qt::CaseInsensitive);
        // Equal names, as with two identical webcams, fall back to the id so the order stays the
        // same between calls.
        return byName != 0 ? byName < 0 : a->uniqueID() < b->uniqueID();
    });
    return result;
}

void DeviceMonitor::handleMessage(GstMessage* message)
{
    GstDevice* device = nullptr;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_DEVICE_ADDED: {
        gst_message_parse_device_added(message, &device);
        // canonical() returns nullptr for other classes and for sound-server monitors, which are
        // therefore never announced.
        if (CaptureDevicePtr known = canonical(device))
            emit deviceWasConnected(known);
        break;
    }
    case GST_MESSAGE_DEVICE_REMOVED: {
        gst_message_parse_device_removed(message, &device);
        CaptureDevicePtr known = m_known.value(CaptureDevice::uniqueIdOf(device));
        // Only the device object we hold counts: an older instance going away after a re-plug does not.
        if (known && known->gstDevice() == device) {
            known->setConnected(false);
            emit deviceWasDisconnected(known);
        }
        break;
    }
    default:
        break;
    }
    // Both parse calls hand back a reference of their own, released here.
    if (device)
        gst_object_unref(device);
}
