// File helpers of the desktop tests, on UTF-8 paths as the interface carries them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform.h"
#include "test_folders.h"

inline std::string joined(const std::string& folder, const std::string& name) {
    return velkPathToUtf8(velkPathFromUtf8(folder) / velkPathFromUtf8(name));
}

inline void removeAll(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(velkPathFromUtf8(path), ignored);
}

inline bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(velkPathFromUtf8(path), ignored);
}

// Absolute, so it still names the file after a test changes the working
// folder to another drive.
inline std::string examplePath(const std::string& name) {
    return velkPathToUtf8(
        std::filesystem::absolute(velkPathFromUtf8(VELK_SOURCE_DIR) / "examples" / velkPathFromUtf8(name)));
}
