/*
 * Wraps one GStreamer device for the whole run. It holds its own reference to the GstDevice, reads
 * the device's display name and the formats its caps offer, and keeps an active format that starts
 * as the first of those formats. update() swaps in the GstDevice of a re-plug and re-reads the
 * formats, and setActiveFormat() emits activeFormatChanged() only on a real change. Source
 * elements are made only while the device is connected. The static helpers derive a microphone's
 * sample rate and a stable id from the device properties.
 */
#include "Platform/Capture/CaptureDevice.h"

namespace {
QString propertyString(const GstStructure* props, const char* key)
{
    if (!props)
        return {};
    const gchar* value = gst_structure_get_string(props, key);
    return value ? QString::fromUtf8(value) : QString();
}
} // namespace

// readFormats() reads both m_device and m_kind, so it must run after they are initialised. The
// reference taken here is released in the destructor or by update().
CaptureDevice::CaptureDevice(GstDevice* device, Kind kind, const QString& uniqueID)
    : m_device(GST_DEVICE(gst_object_ref(device)))
    , m_kind(kind)
    , m_uniqueID(uniqueID)
{
    readFormats();
    if (!m_formats.isEmpty())
        m_activeFormat = m_formats.first();
}

CaptureDevice::~CaptureDevice()
{
    if (m_device)
        gst_object_unref(m_device);
}

// Given the same GstDevice, this only marks the device connected and leaves the formats alone. If
// the new device offers no formats at all, the old active format stays as it was.
void CaptureDevice::update(GstDevice* device)
{
    if (device != m_device) {
        gst_object_ref(device);
        if (m_device)
            gst_object_unref(m_device);
        m_device = device;
        readFormats();
        // Keep the run's active format when the re-plugged device still offers it.
        if (!m_formats.contains(m_activeFormat) && !m_formats.isEmpty())
            m_activeFormat = m_formats.first();
    }
    m_connected = true;
}

// Microphones get their formats at nativeSampleRate(), which queries m_device again. Null caps
// give an empty list from either builder. The caps returned by gst_device_get_caps belong to this
// method and are unreffed here.
void CaptureDevice::readFormats()
{
    gchar* name = gst_device_get_display_name(m_device);
    m_localizedName = QString::fromUtf8(name);
    g_free(name);
    GstCaps* caps = gst_device_get_caps(m_device);
    m_formats = m_kind == Kind::camera ? CaptureFormat::videoFormatsFromCaps(caps)
                                       : CaptureFormat::audioFormatsFromCaps(caps, nativeSampleRate());
    if (caps)
        gst_caps_unref(caps);
}

void CaptureDevice::setActiveFormat(const CaptureFormat& format)
{
    if (format == m_activeFormat)
        return;
    m_activeFormat = format;
    emit activeFormatChanged();
}

// Nothing is actually locked: the check is only whether the device is connected, and
// unlockForConfiguration() does nothing.
bool CaptureDevice::lockForConfiguration(QString* error)
{
    if (!m_connected) {
        if (error)
            *error = QStringLiteral("The device \"%1\" is not connected.").arg(m_localizedName);
        return false;
    }
    return true;
}

void CaptureDevice::unlockForConfiguration() {}

// Returns null while the device is disconnected or has no GstDevice.
GstElement* CaptureDevice::createSourceElement(const char* name) const
{
    if (!m_connected || !m_device)
        return nullptr;
    return gst_device_create_element(m_device, name);
}

// Each key is tried first as an int and then as a string, so "audio.rate" = "44100" also gives
// 44100. Only after both keys fail are the caps searched.
double CaptureDevice::nativeSampleRate() const
{
    GstStructure* props = gst_device_get_properties(m_device);
    double rate = 0;
    for (const char* key : {"audio.rate", "default.clock.rate"}) {
        int value = 0;
        if (props && gst_structure_get_int(props, key, &value) && value > 0) {
            rate = value;
            break;
        }
        const QString text = propertyString(props, key);
        if (text.toInt() > 0) {
            rate = text.toInt();
            break;
        }
    }
    if (props)
        gst_structure_free(props);
    if (rate > 0)
        return rate;
    GstCaps* caps = gst_device_get_caps(m_device);
    int fixed = 0;
    // Only a fixed int rate counts; gst_structure_get_int fails on a range or list, and a written
    // non-positive value is reset to 0 so it cannot end the search as a result.
    for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
        if (gst_structure_get_int(gst_caps_get_structure(caps, i), "rate", &fixed) && fixed > 0)
            break;
        fixed = 0;
    }
    if (caps)
        gst_caps_unref(caps);
    return fixed > 0 ? fixed : 48000;
}

// The sources are tried in a fixed order: the custom unique-id property, the node.name (giving
// "pipewire:" plus the name), an "internal-name" GObject property (giving "pulse:"), the bus path
// or device path (giving "v4l2:"), and last the device class and display name joined by ':'.
QString CaptureDevice::uniqueIdOf(GstDevice* device)
{
    GstStructure* props = gst_device_get_properties(device);
    QString id;
    if (QString v = propertyString(props, "velmarinth.unique-id"); !v.isEmpty())
        id = v;
    else if (QString v = propertyString(props, "node.name"); !v.isEmpty())
        id = QStringLiteral("pipewire:") + v;
    // The class is checked for the property first, because g_object_get on a property the class
    // lacks would fail.
    if (id.isEmpty() && g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) {
        gchar* internal = nullptr;
        g_object_get(device, "internal-name", &internal, nullptr);
        if (internal && *internal)
            id = QStringLiteral("pulse:") + QString::fromUtf8(internal);
        g_free(internal);
    }
    if (id.isEmpty()) {
        if (QString v = propertyString(props, "device.bus_path"); !v.isEmpty())
            id = QStringLiteral("v4l2:") + v;
        else if (QString v = propertyString(props, "device.path"); !v.isEmpty())
            id = QStringLiteral("v4l2:") + v;
    }
    if (id.isEmpty()) {
        gchar* klass = gst_device_get_device_class(device);
        gchar* name = gst_device_get_display_name(device);
        id = QString::fromUtf8(klass) + QLatin1Char(':') + QString::fromUtf8(name);
        g_free(klass);
        g_free(name);
    }
    if (props)
        gst_structure_free(props);
    return id;
}
