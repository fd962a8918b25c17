// Helpers shared by the files of the ledger and messaging side: the runtime
// directory and its folders, the two whole-file writers, time stamps and
// small text rules. Paths are carried as UTF-8 text.
#pragma once

#include <chrono>
#include <string>

#include "velk_text.h"

// The executable's folder, or its parent when that folder is named "bin" in
// any letter case; the working folder when the executable's path is unknown.
std::string appRootDir();
// appRootDir() + "runtime".
std::string runtimeDir();
// runtimeDir() + "logs".
std::string runtimeLogsDir();
// runtimeDir() + "logs" + fileName.
std::string runtimeLogPath(const std::string& fileName);
// runtimeDir() + "json" + fileName.
std::string runtimeJsonPath(const std::string& fileName);

// Joins a UTF-8 folder and a UTF-8 name with the platform's separator.
std::string joinUtf8Path(const std::string& folder, const std::string& name);

// Replaces the whole file with text, byte for byte, creating missing parent
// folders. Throws std::runtime_error("无法写入文件: " + path) when the file
// cannot be opened, written or closed; a folder that cannot be created throws
// the file-system error.
void writeTextFile(const std::string& path, const std::string& text);
// Appends text to the file (created when missing), creating missing parent
// folders; throws "无法追加写入文件: " + path on failure.
void appendTextFile(const std::string& path, const std::string& text);

// Local time as "%Y-%m-%dT%H:%M:%S.mmm".
std::string nowIsoMillis();
std::string isoMillisAt(std::chrono::system_clock::time_point moment);

// label + " " + nowIsoMillis(), then " " + the file name of filePath when it has one.
std::string eventTitle(const std::string& label, const std::string& filePath);

// "unnamed" for an empty text; otherwise every byte other than an ASCII
// letter, digit, "_", "-" or "." becomes "_" (the length stays).
std::string sanitizeFilePart(const std::string& text);
