// File helpers of the desktop tests, on UTF-8 paths as the interface carries them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform.h"

inline std::string joined(const std::string& folder, const std::string& name) {
    return velkPathToUtf8(velkPathFromUtf8(folder) / velkPathFromUtf8(name));
}

// An empty folder of this name in the system's temporary folder.
inline std::string freshTempDir(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / velkPathFromUtf8(name);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);
    return velkPathToUtf8(dir);
}

inline void removeAll(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(velkPathFromUtf8(path), ignored);
}

inline bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(velkPathFromUtf8(path), ignored);
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(velkPathFromUtf8(path).parent_path());
    std::ofstream file(velkPathFromUtf8(path), std::ios::binary);
    ASSERT_TRUE(file) << path;
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Absolute, so it still names the file after a test changes the working
// folder to another drive.
inline std::string examplePath(const std::string& name) {
    return velkPathToUtf8(
        std::filesystem::absolute(velkPathFromUtf8(VELK_SOURCE_DIR) / "examples" / velkPathFromUtf8(name)));
}
