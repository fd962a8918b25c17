/*
 * Builds UTF-8 paths below the application's "runtime" folder, writes text files, and forms time
 * stamps and file-name parts. Paths travel as UTF-8 strings and become filesystem paths just where
 * parts are joined, folders are made or a file is opened. Both writers go through writeOrThrow,
 * which makes the parent folder first and then reports a failed write as an exception carrying the
 * path.
 */
#include "messaging.h"

#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform.h"
#include "velk_text.h"

namespace {

namespace fs = std::filesystem;

bool isSafeFileByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// A bare file name has an empty parent path; "." then names the current folder. A folder that
// cannot be made throws filesystem_error, so callers of the writers can meet that as well as
// runtime_error.
void createParentFolders(const fs::path& file) {
    fs::path parent = file.parent_path();
    if (parent.empty()) parent = ".";
    fs::create_directories(parent);
}

// Writes and closes, and tells whether every byte reached the file.
bool writeWhole(const fs::path& file, std::ios::openmode mode, const std::string& text) {
    std::ofstream out(file, mode | std::ios::out | std::ios::binary);
    if (!out.is_open()) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered bytes may fail only on reaching the file, so the stream is flushed before its state
    // is read; close() can still set failbit, hence the second test.
    out.flush();
    bool written = out.good();
    out.close();
    return written && !out.fail();
}

void writeOrThrow(const std::string& path, std::ios::openmode mode, const std::string& text,
                  const char* failureText) {
    fs::path file = velkPathFromUtf8(path);
    createParentFolders(file);
    if (!writeWhole(file, mode, text)) throw std::runtime_error(failureText + path);
}

}  // namespace

std::string appRootDir() {
    std::string executable = velkExecutablePathUtf8();
    if (executable.empty()) return velkPathToUtf8(fs::current_path());
    return velkPathToUtf8(velkAppRootForExecutable(velkPathFromUtf8(executable)));
}

// An absolute name replaces the folder, as the path operator "/" does.
std::string joinUtf8Path(const std::string& folder, const std::string& name) {
    return velkPathToUtf8(velkPathFromUtf8(folder) / velkPathFromUtf8(name));
}

std::string runtimeDir() { return joinUtf8Path(appRootDir(), "runtime"); }

std::string runtimeLogsDir() { return joinUtf8Path(runtimeDir(), "logs"); }

std::string runtimeLogPath(const std::string& fileName) { return joinUtf8Path(runtimeLogsDir(), fileName); }

std::string runtimeJsonPath(const std::string& fileName) {
    return joinUtf8Path(joinUtf8Path(runtimeDir(), "json"), fileName);
}

void writeTextFile(const std::string& path, const std::string& text) {
    writeOrThrow(path, std::ios::trunc, text, "无法写入文件: ");
}

void appendTextFile(const std::string& path, const std::string& text) {
    writeOrThrow(path, std::ios::app, text, "无法追加写入文件: ");
}

std::string isoMillisAt(std::chrono::system_clock::time_point moment) {
    long long nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
    // For 5007999999 ns this gives 7 ms and 5 s, the fraction printed as ".007"; smaller digits
    // are cut, not rounded.
    long long milliseconds = (nanoseconds / 1000000) % 1000;
    long long seconds = nanoseconds / 1000000000;
    std::tm local = velkLocalTime(seconds);
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::put_time(&local, "%Y-%m-%dT%H:%M:%S") << '.' << std::setw(3) << std::setfill('0')
         << milliseconds;
    return text.str();
}

std::string nowIsoMillis() { return isoMillisAt(std::chrono::system_clock::now()); }

std::string eventTitle(const std::string& label, const std::string& filePath) {
    std::string title = label + " " + nowIsoMillis();
    std::string fileName = velkPathToUtf8(velkPathFromUtf8(filePath).filename());
    if (!fileName.empty()) title += " " + fileName;
    return title;
}

// Works byte by byte: "a%b" becomes "a_b", and a three-byte UTF-8 character becomes "___".
std::string sanitizeFilePart(const std::string& text) {
    if (text.empty()) return "unnamed";
    std::string safe = text;
    for (char& c : safe) {
        if (!isSafeFileByte(static_cast<unsigned char>(c))) c = '_';
    }
    return safe;
}
