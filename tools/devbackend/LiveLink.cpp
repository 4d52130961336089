/*
 * Wires the signaling relay and the join page into an HttpServer. WebSocket upgrades on "/signal"
 * go to the relay, which this object owns through Qt parenting and whose log lines go to the
 * server's log. Each page's status posts are kept in memory per session id, and a GET on the same
 * path returns the latest ones.
 */
#include "LiveLink.h"

#include "HttpServer.h"
#include "JoinPage.h"

#include <QJsonDocument>
#include <QRegularExpression>

LiveLink::LiveLink(HttpServer& server, const RelayLimits& limits, QObject* parent)
    : QObject(parent), m_relay(new SignalingRelay(limits, this))
{
    m_relay->setLogger([&server](const QString& line) { server.log(line); });
    server.upgrade(QStringLiteral("/signal"), [this](QTcpSocket* socket) { m_relay->handleConnection(socket); });

    server.route("GET", QStringLiteral("/join/{id}"), [](const HttpServer::Request&) {
        return HttpServer::Response{
            200, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}, JoinPage::html()};
    });

    server.route("POST", QStringLiteral("/join/{id}/status"), [this](const HttpServer::Request& request) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
        // The body is parsed before its size is checked, but either failure gives the same 400,
        // and a valid JSON array is refused by the isObject test.
        if (request.body.size() > maxStatusBytes || error.error != QJsonParseError::NoError || !doc.isObject())
            return HttpServer::Response::text(400, "expected a JSON object");
        const QJsonObject report = doc.object();
        const QString participant = report.value(QLatin1String("participant")).toString();
        if (participant != QLatin1String("host") && participant != QLatin1String("guest"))
            return HttpServer::Response::text(400, "participant must be host or guest");
        // operator[] creates an empty entry for a new session id, and a newer report from the same
        // role replaces the older one.
        QJsonObject& reports = m_pageStatus[request.params.value(QStringLiteral("id"))];
        reports.insert(participant, report);
        // A page opened with "?tab=<label>" is also kept apart, for pages of the same role side by side.
        static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9_-]{1,16}$"));
        const QString tab = report.value(QLatin1String("tab")).toString();
        // Example: {"participant":"guest","tab":"a"} is stored under both "guest" and "guest:a"; a
        // tab of 17 characters or with a space is ignored, and only "guest" is written.
        if (label.match(tab).hasMatch())
            reports.insert(participant + QLatin1Char(':') + tab, report);
        return HttpServer::Response{204, {}, {}};
    });

    server.route("GET", QStringLiteral("/join/{id}/status"), [this](const HttpServer::Request& request) {
        // An unknown id gives 200 with an empty object.
        return HttpServer::Response::json(200, m_pageStatus.value(request.params.value(QStringLiteral("id"))));
    });
}
