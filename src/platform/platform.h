// The small per-OS layer. Everything above it compiles unchanged on Linux and
// 32-bit Windows; paths cross it as UTF-8 text.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// UTF-8 text to a file-system path and back, never through the system code page.
std::filesystem::path velkPathFromUtf8(const std::string& utf8);
std::string velkPathToUtf8(const std::filesystem::path& path);

// UTF-8 text to UTF-16 code units and back, on both builds (a code point
// outside the BMP is a surrogate pair also where wchar_t is wider). Bytes
// that start no UTF-8 character, and lone surrogates, become U+FFFD.
std::wstring velkUtf8ToUtf16(const std::string& utf8);
std::string velkUtf16ToUtf8(const std::wstring& utf16);
// Every UTF-16 code unit lower-cased one by one, for any language: the
// system's own mapping on Windows, the C library's elsewhere.
std::wstring velkLowerCaseUtf16(std::wstring utf16);

// The program's arguments after the program path, as UTF-8. Windows hands
// main() its arguments in the ANSI code page, so there they come from the
// wide command line instead.
std::vector<std::string> velkCommandLineArgsUtf8(int argc, char** argv);

// The running program's full path as UTF-8; empty when it cannot be had
// (or when it does not fit the 260-character buffer the Windows call gets).
std::string velkExecutablePathUtf8();

// The application root of an executable: its folder, or that folder's parent
// when the folder is named "bin" in any letter case and has a parent.
std::filesystem::path velkAppRootForExecutable(const std::filesystem::path& executable);

// Local calendar time of a moment given in whole seconds since the epoch.
std::tm velkLocalTime(long long secondsSinceEpoch);

// The time a folder's entries last changed, in the finest unit the system
// keeps (a file made or removed in it moves it); false when it cannot be had.
bool velkFolderChangeTime(const std::string& utf8Folder, long long& stamp);

// One synchronous HTTP exchange, a fresh session each time. The method is
// POST exactly when body is not empty. Every failure throws std::runtime_error
// with one of the fixed failure texts (URL, session, connection, request,
// sending, status outside 200-299, reading the body).
struct VelkHttpRequest {
    std::string url;          // without the query; also the text of failures
    std::string query;        // appended after "?" when not empty
    std::string body;
    std::string userAgent;
    std::string header;       // one header line without CR LF, e.g. "Content-Type: application/json"
    int phaseTimeoutMs = 10000;  // name resolution, connect, send and receive each
};
std::string velkHttpExchange(const VelkHttpRequest& request);

// Text in code page 936 (GBK as Windows defines it, which GB2312 text also
// is) turned into UTF-8, identically in both builds. A byte that starts no
// character of that code page, and a two-byte sequence the code page leaves
// unassigned or gives only a private-use code point (its user-defined
// areas), each become U+FFFD; an ASCII byte after a lone lead byte is kept
// as itself.
std::string velkCodePage936ToUtf8(const std::string& bytes);

// Run-time loading of a shared library (the message-queue client is loaded,
// never linked). Library names are given in their Windows form, relative
// folders separated by "\"; velkPlatformLibraryName gives the form this
// platform loads: unchanged on Windows; on Linux every "\" becomes "/" and
// the file name "X.dll" becomes "libX.so" ("libX.dll" becomes "libX.so").
struct VelkLibraryLoad {
    void* handle = nullptr;       // null when the load failed
    unsigned long errorCode = 0;  // the system's error code of a failed load
};
using VelkLibraryFunction = void (*)();
std::string velkPlatformLibraryName(const std::string& windowsName);
// Windows: a name without "\" goes through the system's standard search, a
// name with "\" is loaded with its own folder searched for its dependencies.
// Linux: a relative name is tried beside the executable, then in the working
// folder; the error code is ENOENT when neither file exists, else ENOEXEC.
VelkLibraryLoad velkLoadLibrary(const std::string& platformName);
VelkLibraryFunction velkLibraryFunction(void* library, const char* name);
void velkUnloadLibrary(void* library);

// A new GUID in its registry text form, braces and upper-case hexadecimal
// digits: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". Windows asks the system
// for it; Linux makes a random (version 4) one. False when none can be made.
bool velkNewGuidText(std::string& registryText);
