#include "App/VelmarinthApp.h"

#include "Utilities/FontRegistry.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"

#include <QApplication>

namespace VelmarinthApp {
int run(int argc, char** argv)
{
    QApplication app(argc, argv);
    Settings::configure();
    FontRegistry::registerFonts();
    Theme::applyDarkAppearance();
    return 0;
}
} // namespace VelmarinthApp
