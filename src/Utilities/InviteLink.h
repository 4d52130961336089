#pragma once

#include "Models/Studio.h"

#include <QString>
#include <optional>

// The browser link a guest opens to join a session.
namespace InviteLink {
// The join page's base: the setting "web_join_base_url" when set, else the backend's base URL + "/join/".
QString base();
// base() + the id, percent-encoded as one path segment.
QString url(const QString& sessionId);
// The active session's link, or (no session yet) the first 8 characters of the studio's id in lower case.
QString forSession(const std::optional<QString>& activeSessionId, const Studio& studio);
} // namespace InviteLink
