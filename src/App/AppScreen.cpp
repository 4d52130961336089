/*
 * Maps each sidebar item to its icon name; any other value yields an empty string.
 */
#include "App/AppScreen.h"

QString sidebarItemIcon(SidebarItem item)
{
    switch (item) {
    case SidebarItem::studios: return QStringLiteral("Film02");
    case SidebarItem::recordings: return QStringLiteral("Recording02");
    case SidebarItem::settings: return QStringLiteral("Settings01");
    }
    return {};
}
