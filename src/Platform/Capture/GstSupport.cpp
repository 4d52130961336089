#include "Platform/Capture/GstSupport.h"

#include <QMetaObject>
#include <QPointer>
#include <mutex>

namespace GstSupport {

void ensureInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
    });
}

namespace {
struct BusForward {
    QPointer<QObject> receiver;
    std::function<void(GstMessage*)> handler;
};

GstBusSyncReply forwardMessage(GstBus*, GstMessage* message, gpointer data)
{
    auto* forward = static_cast<BusForward*>(data);
    // Reading the QPointer here only copies its shared guard; the call itself runs on the
    // receiver's thread and checks again there.
    QPointer<QObject> receiver = forward->receiver;
    if (QObject* target = receiver.data()) {
        std::shared_ptr<GstMessage> held(gst_message_ref(message), [](GstMessage* m) { gst_message_unref(m); });
        auto handler = forward->handler;
        QMetaObject::invokeMethod(
            target,
            [receiver, held, handler] {
                if (receiver)
                    handler(held.get());
            },
            Qt::QueuedConnection);
    }
    return GST_BUS_DROP; // the bus releases its own reference
}
} // namespace

void setBusHandler(GstBus* bus, QObject* receiver, std::function<void(GstMessage*)> handler)
{
    auto* forward = new BusForward{receiver, std::move(handler)};
    gst_bus_set_sync_handler(bus, forwardMessage, forward, [](gpointer data) { delete static_cast<BusForward*>(data); });
}

void clearBusHandler(GstBus* bus) { gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr); }

QString messageText(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        gst_message_parse_error(message, &error, &debug);
        break;
    case GST_MESSAGE_WARNING:
        gst_message_parse_warning(message, &error, &debug);
        break;
    default:
        return {};
    }
    QString text = error ? QString::fromUtf8(error->message) : QString();
    if (error)
        g_error_free(error);
    g_free(debug);
    return text;
}

} // namespace GstSupport
