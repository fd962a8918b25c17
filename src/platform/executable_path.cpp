/*
 * Finds the running executable and derives the application root from its path. A path that may
 * have been cut off is reported as empty.
 */
#include "platform.h"

#include <cctype>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

bool isBinFolderName(const std::string& name) {
    if (name.size() != 3) return false;
    std::string lower;
    // tolower is undefined for negative values, hence the unsigned cast.
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower == "bin";
}

}  // namespace

#ifdef _WIN32
std::string velkExecutablePathUtf8() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A cut-off path returns the full buffer size, so that length counts as failure.
    if (length == 0 || length >= MAX_PATH) return {};
    return velkPathToUtf8(std::filesystem::path(std::wstring(buffer, length)));
}
#else
std::string velkExecutablePathUtf8() {
    std::string buffer(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts silently and adds no terminator, so a completely filled buffer is rejected.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return {};
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}
#endif

std::filesystem::path velkAppRootForExecutable(const std::filesystem::path& executable) {
    std::filesystem::path folder = executable.parent_path();
    // "/opt/tool/bin/app" gives "/opt/tool", while the relative "bin/app" stays at "bin".
    if (isBinFolderName(velkPathToUtf8(folder.filename())) && folder.has_parent_path()) {
        return folder.parent_path();
    }
    return folder;
}
