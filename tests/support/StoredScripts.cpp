/*
 * Flushes deferred settings first, so pending writes cannot bring keys back, then removes every
 * key starting with "ScriptManager" and syncs.
 */
#include "support/StoredScripts.h"

#include "Services/Teleprompter/DeferredSettings.h"
#include "Utilities/Settings.h"

namespace testsupport {
void clearStoredScripts()
{
    DeferredSettings::shared().flush();
    const auto settings = Settings::open();
    for (const QString& key : settings->allKeys())
        if (key.startsWith("ScriptManager"))
            settings->remove(key);
    settings->sync();
}
} // namespace testsupport
