/*
 * Collects the arguments after the program path as UTF-8. On Windows the wide command line is
 * split and converted, and argv is read only when that split fails; elsewhere argv is copied as it
 * stands.
 */
#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

std::vector<std::string> velkCommandLineArgsUtf8(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        for (int i = 1; i < count; ++i) args.push_back(velkUtf16ToUtf8(wide[i]));
        // The split returns one block for all strings, so a single free after the last conversion
        // releases it.
        LocalFree(wide);
        return args;
    }
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}
#else
std::vector<std::string> velkCommandLineArgsUtf8(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}
#endif
