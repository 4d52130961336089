#pragma once

#include <QString>
#include <optional>

// The join link: scheme "velmarinth", then host "join" + /<id>, or /join/<id> under any host.
namespace DeepLink {
// The session id of a join link, or none for anything else (including ids that are not
// 1–128 characters of A–Z a–z 0–9 . _ ~ -, or that are "." or "..", since the id later goes into URLs).
std::optional<QString> joinSessionId(const QString& url);
bool isValidInviteId(const QString& id);
} // namespace DeepLink
