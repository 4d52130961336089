#pragma once

// The application entry: fonts, the one window, deep-link hand-off.
namespace VelmarinthApp {
int run(int argc, char** argv);
}
