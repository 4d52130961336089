#pragma once

#include "HttpServer.h"
#include "SignalingRelay.h"
#include "UploadStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>

// The local stand-in for the hosted services: the session API, the upload backend and the
// resumable storage behind its URLs, and the live link's signaling relay and browser join page
// (LiveLink.h), on one HTTP server.
//
// Routes:
//   POST /api/sessions                     201 {id, inviteCode, inviteLink, webInviteLink, status}
//   GET  /api/turn-credentials             200 {"iceServers": []}
//   POST /api/sessions/{id}/tracks         201 the stored registration
//   GET  /api/sessions/{id}/tracks         200 [registrations in arrival order]
//   POST /api/uploads/resumable-url        200 {uploadUrl, gcsPath}
//   PUT  /upload/{id}?token=…              308 + "Range: bytes=0-N" while incomplete, 201 when
//                                          completed by this chunk, 200 after; 409 for a gap
//   GET  /api/uploads                      200 [uploads with sizes, counters and sha256 when complete]
class LiveLink;

struct DevBackendOptions {
    HttpLimits http;
    RelayLimits relay;
};

class DevBackend : public QObject {
    Q_OBJECT
public:
    explicit DevBackend(const QString& dataDir, QObject* parent = nullptr);
    DevBackend(const QString& dataDir, const DevBackendOptions& options, QObject* parent = nullptr);
    HttpServer& server() { return *m_server; }
    // Holds back every chunk reply (after the bytes are stored), as a slow link would.
    void setChunkDelay(int ms) { m_chunkDelayMs = ms; }

private:
    void addSessionRoutes();
    void addUploadRoutes();

    HttpServer* m_server;
    LiveLink* m_liveLink;
    UploadStore m_uploads;
    QMap<QString, QJsonObject> m_sessions;
    QMap<QString, QJsonArray> m_tracks;
    int m_chunkDelayMs = 0;
};
