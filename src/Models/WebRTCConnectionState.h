/*
 * Lists the connection states with their text names; new_ has a trailing underscore because new is
 * a C++ keyword, while its text name is plain "new".
 */
#pragma once

#include "Utilities/EnumStrings.h"

enum class WebRTCConnectionState { new_, connecting, connected, disconnected, failed, closed };
template <>
struct EnumStrings<WebRTCConnectionState> {
    static constexpr std::array values{
        std::pair{WebRTCConnectionState::new_, "new"}, std::pair{WebRTCConnectionState::connecting, "connecting"},
        std::pair{WebRTCConnectionState::connected, "connected"},
        std::pair{WebRTCConnectionState::disconnected, "disconnected"},
        std::pair{WebRTCConnectionState::failed, "failed"}, std::pair{WebRTCConnectionState::closed, "closed"}};
};
