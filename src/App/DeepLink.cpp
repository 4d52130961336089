/*
 * Reads a session id out of a join link by splitting the text by hand into scheme, optional
 * authority and percent-decoded path segments. It takes the id from host "join" or from a leading
 * "join" segment. The id is returned only if it passes isValidInviteId.
 */
#include "App/DeepLink.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace DeepLink {
bool isValidInviteId(const QString& id)
{
    // The allowed characters are the RFC 3986 unreserved set, so an accepted id needs no escaping.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{1,128}$"));
    // "." and ".." are dot segments: joined into a URL path they would move it.
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    return pattern.match(id).hasMatch();
}

std::optional<QString> joinSessionId(const QString& text)
{
    // Scheme and host are compared exactly as written (QUrl would lower-case them).
    const int colon = text.indexOf(QLatin1Char(':'));
    // A colon at index 0, or no colon at all, is rejected.
    if (colon <= 0 || text.left(colon) != QLatin1String("velmarinth"))
        return std::nullopt;
    QString rest = text.mid(colon + 1);
    const int end = rest.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (end >= 0)
        rest.truncate(end);
    QString host;
    QString path = rest;
    if (rest.startsWith(QLatin1String("//"))) {
        const int slash = rest.indexOf(QLatin1Char('/'), 2);
        QString authority = slash < 0 ? rest.mid(2) : rest.mid(2, slash - 2);
        path = slash < 0 ? QString() : rest.mid(slash);
        // For example, the authority "u@join:80" leaves "join"; a bracketed IPv6 host keeps its
        // colons.
        authority = authority.section(QLatin1Char('@'), -1); // drop user info
        if (!authority.startsWith(QLatin1Char('[')))
            authority = authority.section(QLatin1Char(':'), 0, 0); // drop port
        host = authority;
    }
    QStringList components;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        components << QUrl::fromPercentEncoding(part.toUtf8());

    std::optional<QString> id;
    if (host == QLatin1String("join")) {
        if (!components.isEmpty())
            id = components.at(0);
    } else if (!components.isEmpty() && components.at(0) == QLatin1String("join") && components.size() >= 2) {
        id = components.at(1);
    }
    if (!id || !isValidInviteId(*id))
        return std::nullopt;
    return id;
}
} // namespace DeepLink
