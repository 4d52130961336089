#pragma once

#include "Services/Recording/AudioTester.h"
#include "Services/Recording/RecordingEngine.h"
#include "Services/Transport/SessionManager.h"

#include <memory>

class CloudKeyValueStore;

// What the root view hands each screen: the intervals the screens fix and the options of the
// engines they create, so tests shorten times and pin calls to loopback without globals.
struct ScreenOptions {
    int countdownTickMs = 1000;
    // Marker toast.
    int toastMs = 2000;
    // "Copied" feedback after a copy.
    int copiedMs = 2000;
    // From closing the player sheet to deleting the recording.
    int deleteDelayMs = 300;
    RecordingEngine::Options recording;
    SessionManager::Options session;
    AudioTester::Options audioTester;
    // The teleprompter's cloud mirror; null means the per-user file.
    std::shared_ptr<CloudKeyValueStore> cloudStore;
};
