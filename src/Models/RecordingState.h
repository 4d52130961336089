#pragma once

#include "Utilities/EnumStrings.h"

#include <QMetaType>

// Where the local recorder is. `paused` exists for the stored form but no operation enters it.
enum class RecordingState { idle, recording, paused, stopping, stopped };
template <>
struct EnumStrings<RecordingState> {
    static constexpr std::array values{
        std::pair{RecordingState::idle, "idle"}, std::pair{RecordingState::recording, "recording"},
        std::pair{RecordingState::paused, "paused"}, std::pair{RecordingState::stopping, "stopping"},
        std::pair{RecordingState::stopped, "stopped"}};
};
Q_DECLARE_METATYPE(RecordingState)
