/*
 * Translates library names to the platform's form, loads libraries, looks up their functions and
 * unloads them. A caller passes the translated name to the loader, then uses the returned handle
 * for lookups until it unloads it. Lookup and unloading accept a null handle, so a failed load
 * needs no special case there.
 */
#include "platform.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

std::string velkPlatformLibraryName(const std::string& windowsName) {
    return windowsName;
}

VelkLibraryLoad velkLoadLibrary(const std::string& platformName) {
    VelkLibraryLoad load;
    std::wstring wide = velkUtf8ToUtf16(platformName);
    // A name with a folder part brings its dependencies from its own folder.
    HMODULE module = platformName.find('\\') == std::string::npos
                         ? LoadLibraryW(wide.c_str())
                         : LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module) {
        load.handle = module;
    } else {
        // Read at once, before another system call can replace the error code.
        load.errorCode = GetLastError();
    }
    return load;
}

VelkLibraryFunction velkLibraryFunction(void* library, const char* name) {
    if (!library) return nullptr;
    return reinterpret_cast<VelkLibraryFunction>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void velkUnloadLibrary(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

#else
#include <dlfcn.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace {
// Empty when the executable's path is unknown; the caller then leaves out that candidate.
fs::path executableFolder() {
    std::string exe = velkExecutablePathUtf8();
    if (exe.empty()) return {};
    return velkPathFromUtf8(exe).parent_path();
}

// Drops a trailing ".dll", adds "lib" unless the name already starts with it, then appends ".so".
std::string linuxFileName(std::string name) {
    const std::string dll = ".dll";
    if (name.size() >= dll.size() && name.compare(name.size() - dll.size(), dll.size(), dll) == 0) {
        name.erase(name.size() - dll.size());
    }
    if (name.rfind("lib", 0) != 0) name = "lib" + name;
    return name + ".so";
}

// An absolute name is the only candidate. A relative one is joined to the executable's folder
// first and the working folder second, so the copy beside the program wins.
std::vector<fs::path> candidatePaths(const std::string& platformName) {
    fs::path name = velkPathFromUtf8(platformName);
    if (name.is_absolute()) return {name};
    std::vector<fs::path> candidates;
    fs::path exeFolder = executableFolder();
    if (!exeFolder.empty()) candidates.push_back(exeFolder / name);
    std::error_code error;
    fs::path workFolder = fs::current_path(error);
    // An unreadable working folder is left out instead of throwing.
    if (!error) candidates.push_back(workFolder / name);
    return candidates;
}
}  // namespace

std::string velkPlatformLibraryName(const std::string& windowsName) {
    std::string name = windowsName;
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    size_t slash = name.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    // Only the part after the last slash is renamed: "client\mq.dll" becomes "client/libmq.so".
    return name.substr(0, start) + linuxFileName(name.substr(start));
}

VelkLibraryLoad velkLoadLibrary(const std::string& platformName) {
    VelkLibraryLoad load;
    bool anyFile = false;
    for (const fs::path& candidate : candidatePaths(platformName)) {
        std::error_code error;
        // A missing file and a failed check both move on to the next candidate.
        if (!fs::exists(candidate, error)) continue;
        // Remembered so that a file which exists but does not load is told apart from no file at
        // all; the search still goes on after it.
        anyFile = true;
        // RTLD_LOCAL: the client's symbols stay its own; they are reached by name only.
        if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            load.handle = handle;
            return load;
        }
    }
    load.errorCode = anyFile ? ENOEXEC : ENOENT;
    return load;
}

VelkLibraryFunction velkLibraryFunction(void* library, const char* name) {
    if (!library) return nullptr;
    return reinterpret_cast<VelkLibraryFunction>(dlsym(library, name));
}

void velkUnloadLibrary(void* library) {
    if (library) dlclose(library);
}
#endif
