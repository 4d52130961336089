/*
 * Builds a guest join link by appending an encoded session id to a join base, which comes from
 * settings or from the backend's base URL.
 */
#include "Utilities/InviteLink.h"

#include "Services/Backend/APIClient.h"
#include "Utilities/Settings.h"

namespace InviteLink {
QString base()
{
    QString configured = Settings::string(QStringLiteral("web_join_base_url"));
    // The configured base is used as given, only gaining a trailing '/' when it lacks one.
    if (!configured.isEmpty())
        return configured.endsWith(QLatin1Char('/')) ? configured : configured + QLatin1Char('/');
    // All trailing slashes go before "/join/" is added: "…/api//" becomes "…/api/join/".
    QString root = APIClient::baseURL();
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + QStringLiteral("/join/");
}

QString url(const QString& sessionId)
{
    QString segment = APIClient::pathSegment(sessionId);
    // "." and ".." would address another path once joined into the URL.
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        segment.replace(QLatin1Char('.'), QStringLiteral("%2E"));
    return base() + segment;
}

QString forSession(const std::optional<QString>& activeSessionId, const Studio& studio)
{
    if (activeSessionId)
        return url(*activeSessionId);
    // The UUID's first hex group: "1A2B3C4D-…" becomes "1a2b3c4d".
    return url(studio.id.toString(QUuid::WithoutBraces).left(8).toLower());
}
} // namespace InviteLink
