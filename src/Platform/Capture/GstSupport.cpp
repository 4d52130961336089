#include "Platform/Capture/GstSupport.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace GstSupport {

void ensureInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
    });
}

bool applicationGoing() { return QCoreApplication::closingDown() || !QCoreApplication::instance(); }

namespace {
// What the end of the application releases (GUI thread only).
struct EndOfApplication {
    QPointer<QCoreApplication> registeredWith;
    std::vector<void (*)()> shutdowns;
    std::vector<std::shared_ptr<void>> parked;
};

EndOfApplication& endOfApplication()
{
    static EndOfApplication end;
    return end;
}

void releaseParked()
{
    // Moved out first: a release may park more (kept for the next turn).
    std::vector<std::shared_ptr<void>> releasing = std::exchange(endOfApplication().parked, {});
    releasing.clear();
}

// A post routine runs at the start of the application object's destructor, before its pending
// calls are discarded; the list of routines is per application object.
void applicationEnding()
{
    EndOfApplication& end = endOfApplication();
    end.registeredWith = nullptr;
    const std::vector<void (*)()> shutdowns = std::exchange(end.shutdowns, {});
    for (void (*shutdown)() : shutdowns)
        shutdown();
    releaseParked();
}

void watchApplicationEnd()
{
    EndOfApplication& end = endOfApplication();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || end.registeredWith == app)
        return;
    end.registeredWith = app;
    qAddPostRoutine(applicationEnding);
}

struct BusForward {
    QPointer<QObject> receiver;
    std::function<void(GstMessage*)> handler;
};

GstBusSyncReply forwardMessage(GstBus*, GstMessage* message, gpointer data)
{
    auto* forward = static_cast<BusForward*>(data);
    if (applicationGoing())
        return GST_BUS_DROP;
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

void releaseLater(std::shared_ptr<void> owner)
{
    if (!owner)
        return;
    if (applicationGoing())
        return; // dropped here, outside any discard of pending calls
    watchApplicationEnd();
    endOfApplication().parked.push_back(std::move(owner));
    // The queued call holds nothing: discarding it unrun releases nothing.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { releaseParked(); });
}

void onApplicationEnd(void (*shutdown)())
{
    watchApplicationEnd();
    std::vector<void (*)()>& shutdowns = endOfApplication().shutdowns;
    if (std::find(shutdowns.begin(), shutdowns.end(), shutdown) == shutdowns.end())
        shutdowns.push_back(shutdown);
}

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

QString writeFailureReason(GstMessage* message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return {};
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    QString reason;
    if (error && error->domain == GST_RESOURCE_ERROR) {
        switch (error->code) {
        case GST_RESOURCE_ERROR_NO_SPACE_LEFT:
            reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
            break;
        case GST_RESOURCE_ERROR_WRITE:
        case GST_RESOURCE_ERROR_OPEN_WRITE:
        case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
        case GST_RESOURCE_ERROR_CLOSE:
        case GST_RESOURCE_ERROR_SYNC:
        case GST_RESOURCE_ERROR_SEEK: {
            // The details end in the system's text: "<where>:\n[Error while writing to …: ]<reason>".
            const QString details = QString::fromUtf8(debug ? debug : "").trimmed();
            reason = details.section(QLatin1Char('\n'), -1).section(QStringLiteral(": "), -1).trimmed();
            if (reason.isEmpty())
                reason = QString::fromUtf8(error->message);
            break;
        }
        default:
            break;
        }
    }
    if (error)
        g_error_free(error);
    g_free(debug);
    return reason;
}

} // namespace GstSupport
