// Program entry: the window without arguments (Windows), one conversion otherwise.
#include <iostream>

#include "engine.h"
#include "platform.h"

#ifdef VELK_WITH_WINDOW
#include "velk_desktop.h"
#endif

int main(int argc, char** argv) {
#ifdef VELK_WITH_WINDOW
    // A lone argument is the program name, so the window opens and its result becomes the exit
    // code; the arguments are not converted to UTF-8 on this path.
    if (argc == 1) return runVelkGuiApp();
#endif
    std::vector<std::string> args = velkCommandLineArgsUtf8(argc, argv);
    if (argc == 1) {
        std::cerr << "[ERR] The window is part of the Windows program; give a device model to convert.\n";
        return runCommandLineUsage(std::cerr);
    }
    return runCommandLine(args, argc == 0, std::cout, std::cerr);
}
