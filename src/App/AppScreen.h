#pragma once

#include "Models/RecordingTrack.h"
#include "Models/Studio.h"
#include "Utilities/EnumStrings.h"

#include <variant>
#include <vector>

enum class SidebarItem { studios, recordings, settings };
template <>
struct EnumStrings<SidebarItem> {
    static constexpr std::array values{std::pair{SidebarItem::studios, "Studios"},
                                       std::pair{SidebarItem::recordings, "Recordings"},
                                       std::pair{SidebarItem::settings, "Settings"}};
};
QString sidebarItemIcon(SidebarItem item);

// Payload of the green room and the live session.
struct ScreenSessionPayload {
    Studio studio;
    QString sessionName;
    SessionMode mode = SessionMode::group;
};
// Payload of the screens that show a finished recording.
struct ScreenRecordedPayload {
    Studio studio;
    QString sessionName;
    RecordingTrack track;
    std::vector<RecordingMarker> markers;
    SessionMode mode = SessionMode::group;
};

// The top-level screen. Two values are equal when they are the same case; payloads are not compared.
struct AppScreen {
    struct Main {};
    struct GreenRoom : ScreenSessionPayload {};
    struct Session : ScreenSessionPayload {};
    struct PostRecording : ScreenRecordedPayload {
        QString lastError; // why the files may be incomplete; empty when they are not
        bool endedEarly = false; // the take stopped by itself, before the user's stop
    };
    struct Processing : ScreenRecordedPayload {};
    using Value = std::variant<GreenRoom, Session, PostRecording, Processing, Main>;

    Value value = Main{};

    AppScreen() = default;
    template <typename T>
    AppScreen(T screen) : value(std::move(screen)) {}

    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <typename T>
    const T* as() const { return std::get_if<T>(&value); }
    bool operator==(const AppScreen& other) const { return value.index() == other.value.index(); }
};
