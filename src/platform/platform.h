// The small per-OS layer. Everything above it compiles unchanged on Linux and
// 32-bit Windows; paths cross it as UTF-8 text.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iosfwd>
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

// One synchronous HTTP exchange, a fresh session for each request sent. The
// method is POST exactly when body is not empty. Every failure throws
// std::runtime_error with one of the fixed failure texts (URL, session,
// connection, request, sending, status outside 200-299, reading the body),
// alike in both builds:
// - silence longer than phaseTimeoutMs before the response head ends is a
//   sending failure with the code of a time-out (12002), after it
//   "读取 HTTP 响应失败";
// - a body that ends before its Content-Length or before its last chunk is
//   "读取 HTTP 响应内容失败";
// - a redirect (301, 302, 303, 307, 308 with a Location) is followed only
//   where method and body stay the same: a GET on each of them, a POST only
//   on 307 and 308 with its body again; never from https to http and at
//   most kVelkHttpMaxRedirects times. Any other redirect fails with its
//   status and the new location.
// - a body of more than maxBodyBytes (when not 0) fails, naming the URL and
//   the bound, as soon as its length or its bytes show it.
struct VelkHttpRequest {
    std::string url;          // without the query; also the text of failures
    std::string query;        // appended after "?" when not empty
    std::string body;
    std::string userAgent;
    std::string header;       // one header line without CR LF, e.g. "Content-Type: application/json"
    int phaseTimeoutMs = 10000;  // name resolution, connect, send and receive each
    uint64_t maxBodyBytes = 0;   // most bytes of the response body; 0: no bound
};
constexpr int kVelkHttpMaxRedirects = 5;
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

// New content for a file (no link: the caller follows links first). It is
// written to a file made beside it under a fresh random name that nothing
// had (never through a link or into a FIFO; CREATE_NEW on Windows), which
// takes on the file's owner, group, mode and ACL (on Windows its access
// rights; ReplaceFileW keeps its attributes) and is renamed over it once
// written and flushed. A file with other hard links, or one for which no such
// file can be made beside it, gets the completed content (held meanwhile in a
// nameless scratch file of the system's temporary folder) written into it in
// place. Nothing else is ever opened, truncated, moved or removed; an
// exception of the writer passes after the file made for it is removed.
enum class VelkReplaceOutcome {
    replaced,        // the new file took the file's place
    writtenInPlace,  // the file itself holds the new content
    cannotWrite,     // no new file, and the file could not be opened or replaced; it is as it was
    writeFailed,     // writing failed; the file is as it was unless the failure came while writing in place
};
using VelkContentWriter = std::function<void(std::ostream&)>;
// The names tried for new files, one per call (tests give their own); the
// default is the file's name, "." and 32 random hexadecimal digits, ".tmp".
using VelkNameSource = std::function<std::string()>;
VelkReplaceOutcome velkWriteNewContent(const std::filesystem::path& file, const VelkContentWriter& write,
                                       const VelkNameSource& names = {});
