/*
 * Converts between UTF-8 text and paths through the standard library.
 */
#include "platform.h"

std::filesystem::path velkPathFromUtf8(const std::string& utf8) {
    return std::filesystem::u8path(utf8);
}

std::string velkPathToUtf8(const std::filesystem::path& path) {
    return path.u8string();
}
