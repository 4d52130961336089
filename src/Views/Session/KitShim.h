/*
 * Inline helpers used by the session views: two extra theme colours, a decimal byte-size
 * formatter, and a looping opacity pulse. It also provides a page base class with appear and
 * disappear hooks, and the timing and service options for a screen. Invite URLs are built from a
 * configured or API-derived base plus a session id.
 */
#pragma once
// TEMPORARY stand-ins for the shared screen kit until it lands on main; deleted at the merge.

#include "Services/Capture/DeviceManager.h"
#include "Services/Recording/AudioTester.h"
#include "Services/Recording/RecordingEngine.h"
#include "Services/Transport/SessionManager.h"
#include "Utilities/Easing.h"
#include "Utilities/Log.h"

#include <QColor>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

namespace Theme {
inline QColor tertiaryText() { return QColor(255, 255, 255, 64); }
inline QColor material() { return QColor(30, 32, 40, 150); }
} // namespace Theme

namespace Fmt {
// Uses decimal units. 1,500,000,000 gives "1.5 GB", 340,000 gives "340 KB", and 400 bytes gives "0
// KB".
inline QString bytes(qint64 bytes)
{
    const double b = double(bytes);
    if (b / 1e9 >= 1)
        return Fmt::c("%.1f GB", b / 1e9);
    if (b / 1e6 >= 1)
        return Fmt::c("%.0f MB", b / 1e6);
    return Fmt::c("%.0f KB", b / 1000);
}
} // namespace Fmt

namespace PulseAnimation {
// The effect belongs to the widget and the animation belongs to the effect, so both go with the
// widget. Opacity runs 1 → 0.3 over 800 ms. Each finish flips the direction and restarts, so the
// pulse loops for as long as the effect lives.
inline void attach(QWidget* widget)
{
    auto* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(800);
    animation->setStartValue(1.0);
    animation->setEndValue(0.3);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(animation, &QPropertyAnimation::finished, animation, [animation] {
        animation->setDirection(animation->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                      : QAbstractAnimation::Forward);
        animation->start();
    });
    animation->start();
}
} // namespace PulseAnimation

// A page base class whose onAppear and onDisappear hooks do nothing unless a subclass overrides
// them.
class ScreenPage : public QWidget {
public:
    using QWidget::QWidget;
    virtual void onAppear() {}
    virtual void onDisappear() {}
};

// Durations are in milliseconds; copiedMs matches InviteLinkSection's default of 2000.
struct ScreenOptions {
    int countdownTickMs = 1000;
    int toastMs = 2000;
    int copiedMs = 2000;
    int deleteDelayMs = 300;
    RecordingEngine::Options recording;
    SessionManager::Options session;
    AudioTester::Options audioTester;
};

#include "Models/Studio.h"
#include "Services/Backend/APIClient.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include <optional>

namespace InviteLink {
inline QString url(const QString& sessionId)
{
    // A non-empty setting is used as given, so it must already end where the path segment begins.
    QString base = Settings::string(QStringLiteral("web_join_base_url"));
    if (base.isEmpty())
        base = APIClient::baseURL() + QStringLiteral("/join/");
    return base + APIClient::pathSegment(sessionId);
}
inline QString forSession(const std::optional<QString>& activeSessionId, const Studio& studio)
{
    // Prefers the active session id. Otherwise it uses the first 8 characters of the studio's UUID
    // text, lower-cased.
    return url(activeSessionId ? *activeSessionId : Uuid::text(studio.id).left(8).toLower());
}
} // namespace InviteLink
