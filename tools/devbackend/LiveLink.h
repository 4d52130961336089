#pragma once

#include "SignalingRelay.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>

class HttpServer;

// The live-link side of the local backend:
//   GET  /signal?session=<id>&participant=<host|guest>   WebSocket signaling relay
//   GET  /join/{id}                                       the browser join page
//   POST /join/{id}/status                                the page's report (a JSON object), 204
//   GET  /join/{id}/status                                200 {"guest": {…}, "host": {…}}: the latest reports
//                                                         (a page opened with "?tab=a" also as "guest:a")
class LiveLink : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxStatusBytes = 64 * 1024;

    LiveLink(HttpServer& server, const RelayLimits& limits = {}, QObject* parent = nullptr);
    SignalingRelay& relay() { return *m_relay; }

private:
    SignalingRelay* m_relay;
    QMap<QString, QJsonObject> m_pageStatus; // by session id: participant → report
};
