/*
 * Keeps the four teleprompter values in memory and mirrors them into the shared deferred settings
 * store under fixed keys. Reading goes through storedDouble and storedBool, which fall back to the
 * defaults when a value is missing or unreadable; reload assigns those results and announces only
 * the ones that differ, without writing anything back. Each setter goes through update, which
 * returns early on an equal value and otherwise stores it, emits the property's own signal, then
 * changed(). commit flushes the deferred store, and the three text helpers format values for
 * display.
 */
#include "Services/Teleprompter/TeleprompterSettings.h"

#include "Services/Teleprompter/DeferredSettings.h"
#include "Utilities/Log.h"

#include <QVariant>
#include <cmath>
#include <limits>

namespace {
constexpr const char* kScrollSpeed = "teleprompter.scrollSpeed";
constexpr const char* kFontSize = "teleprompter.fontSize";
constexpr const char* kOpacity = "teleprompter.opacity";
constexpr const char* kLargeTextMode = "teleprompter.largeTextMode";

double storedDouble(const char* key, double fallback)
{
    bool ok = false;
    const double value = DeferredSettings::shared().value(QLatin1String(key)).toDouble(&ok);
    return ok ? value : fallback;
}

bool storedBool(const char* key, bool fallback)
{
    const QVariant value = DeferredSettings::shared().value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    // Only "true", "false", "1" and "0" are recognised after trimming and lowercasing: " TRUE "
    // reads as true, while "yes" or "2" keep the fallback.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

// The whole part of a value toward zero; values with no whole number in range show as "—".
QString truncatedText(double value, const char* suffix)
{
    // 9.2e18 is just below the long long limit, so the cast below cannot overflow; 1e19 or NaN
    // with "pt" gives "—pt".
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return QStringLiteral("—") + QLatin1String(suffix);
    // std::trunc drops the fraction toward zero: 28.9 gives "28pt", and -0.5 gives "0pt".
    return Fmt::c("%lld%s", static_cast<long long>(std::trunc(value)), suffix);
}
} // namespace

TeleprompterSettings& TeleprompterSettings::shared()
{
    static TeleprompterSettings* instance = new TeleprompterSettings; // lives for the whole run
    return *instance;
}

// The members start at their defaults, so reload emits only for stored values that differ from
// them.
TeleprompterSettings::TeleprompterSettings() { reload(); }

void TeleprompterSettings::reload()
{
    // Values read back are stored already: assign and announce them without writing.
    bool any = false;
    // The lambda is generic so one body serves both the double and the bool members; the signal
    // arrives as a member-function pointer and is called on self.
    auto assign = [&any](auto& member, auto value, auto signal, TeleprompterSettings* self) {
        if (member == value)
            return;
        member = value;
        any = true;
        (self->*signal)();
    };
    assign(m_scrollSpeed, storedDouble(kScrollSpeed, defaultScrollSpeed), &TeleprompterSettings::scrollSpeedChanged, this);
    assign(m_fontSize, storedDouble(kFontSize, defaultFontSize), &TeleprompterSettings::fontSizeChanged, this);
    assign(m_opacity, storedDouble(kOpacity, defaultOpacity), &TeleprompterSettings::opacityChanged, this);
    assign(m_largeTextMode, storedBool(kLargeTextMode, false), &TeleprompterSettings::largeTextModeChanged, this);
    // changed() fires once, after all four values, and only when at least one of them moved.
    if (any)
        emit changed();
}

void TeleprompterSettings::store(const char* key, const QVariant& value)
{
    // Comparing with the stored value first avoids queuing a write when that value is already
    // there.
    if (DeferredSettings::shared().value(QLatin1String(key)) != value)
        DeferredSettings::shared().setValue(QLatin1String(key), value);
}

template <typename T>
void TeleprompterSettings::update(T& member, T value, const char* key, void (TeleprompterSettings::*signal)())
{
    // This is an exact comparison: setting 2.0 again does nothing, while 2.0000001 counts as a
    // change.
    if (value == member)
        return;
    member = value;
    store(key, value);
    (this->*signal)();
    // The property's own signal always comes before changed(), the same order reload uses.
    emit changed();
}

void TeleprompterSettings::setScrollSpeed(double value) { update(m_scrollSpeed, value, kScrollSpeed, &TeleprompterSettings::scrollSpeedChanged); }
void TeleprompterSettings::setFontSize(double value) { update(m_fontSize, value, kFontSize, &TeleprompterSettings::fontSizeChanged); }
void TeleprompterSettings::setOpacity(double value) { update(m_opacity, value, kOpacity, &TeleprompterSettings::opacityChanged); }
void TeleprompterSettings::setLargeTextMode(bool value)
{
    update(m_largeTextMode, value, kLargeTextMode, &TeleprompterSettings::largeTextModeChanged);
}

void TeleprompterSettings::commit() { DeferredSettings::shared().flush(); }

QString TeleprompterSettings::speedText(double speed)
{
    // Unlike the other two texts, %.0f rounds to the nearest whole number instead of truncating,
    // so 2.6 shows as "3x".
    if (!std::isfinite(speed))
        return QStringLiteral("—x");
    return Fmt::c("%.0fx", speed);
}

QString TeleprompterSettings::sizeText(double size) { return truncatedText(size, "pt"); }

QString TeleprompterSettings::dimText(double opacity)
{
    // Opacity is a fraction, so 0.5 becomes 50 and then "50%"; non-finite values pass through
    // unscaled and show as "—%".
    return truncatedText(std::isfinite(opacity) ? opacity * 100.0 : opacity, "%");
}
