#pragma once

namespace testsupport {
// Writes what the deferred settings hold, then drops the script store's keys from the settings
// file, so a test starts from the sample script alone.
void clearStoredScripts();
} // namespace testsupport
