// The small per-OS layer. Everything above it compiles unchanged on Linux and
// 32-bit Windows; paths cross it as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// UTF-8 text to a file-system path and back, never through the system code page.
std::filesystem::path velkPathFromUtf8(const std::string& utf8);
std::string velkPathToUtf8(const std::filesystem::path& path);

// The program's arguments after the program path, as UTF-8. Windows hands
// main() its arguments in the ANSI code page, so there they come from the
// wide command line instead.
std::vector<std::string> velkCommandLineArgsUtf8(int argc, char** argv);
