/*
 * Starts the application and returns its exit status to the system.
 */
#include "App/VelmarinthApp.h"

int main(int argc, char** argv)
{
    return VelmarinthApp::run(argc, argv);
}
