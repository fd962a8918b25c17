// The change time of a folder at the resolution the file system keeps; the
// standard library's clock for it is whole seconds on Windows.
#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

bool velkFolderChangeTime(const std::string& utf8Folder, long long& stamp) {
#ifdef _WIN32
    // A folder opens only with backup semantics; reading its times needs no access right.
    const HANDLE folder = CreateFileW(velkUtf8ToUtf16(utf8Folder).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    FILETIME written{};
    const bool known = GetFileTime(folder, nullptr, nullptr, &written) != 0;
    CloseHandle(folder);
    if (!known) return false;
    stamp = static_cast<long long>((static_cast<unsigned long long>(written.dwHighDateTime) << 32) |
                                   written.dwLowDateTime);
    return true;
#else
    struct stat status {};
    if (stat(utf8Folder.c_str(), &status) != 0) return false;
    stamp = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    return true;
#endif
}
