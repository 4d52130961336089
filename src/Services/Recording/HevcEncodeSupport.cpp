/*
 * Chooses the hardware HEVC encoder the recorder will use. Each candidate factory is looked up,
 * instantiated and taken to READY, and the first that gets there is the answer; the answer is an
 * empty string when none does. hardwareEncoder keeps its first answer in a function-local static
 * for the rest of the run.
 */
#include "Services/Recording/HevcEncodeSupport.h"

#include "Platform/Capture/GstSupport.h"

#include <gst/gst.h>

namespace HevcEncodeSupport {

QStringList candidates()
{
    return {QStringLiteral("vah265enc"), QStringLiteral("vah265lpenc"), QStringLiteral("vaapih265enc")};
}

QString findEncoder(const QStringList& factories)
{
    GstSupport::ensureInitialized();
    for (const QString& name : factories) {
        GstElementFactory* factory = gst_element_factory_find(name.toUtf8().constData());
        if (!factory)
            continue;
        GstElement* encoder = gst_element_factory_create(factory, nullptr);
        gst_object_unref(factory);
        if (!encoder)
            continue;
        // Sinks the floating reference, so the one unref below frees the element.
        gst_object_ref_sink(encoder);
        // READY opens the device.
        const bool opens = gst_element_set_state(encoder, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        gst_element_set_state(encoder, GST_STATE_NULL);
        gst_object_unref(encoder);
        if (opens)
            return name;
    }
    return {};
}

QString hardwareEncoder()
{
    static const QString encoder = findEncoder();
    return encoder;
}

} // namespace HevcEncodeSupport
