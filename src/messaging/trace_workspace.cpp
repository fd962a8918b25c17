// Trace workspaces: the one definition of a monitor's workspace path, the
// clearing of its text records, and the trace targets through which received
// messages find their monitor.
#include <filesystem>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "messaging.h"
#include "mq_runtime.h"
#include "platform.h"
#include "trace_routing.h"
#include "velk_messaging.h"

namespace fs = std::filesystem;

namespace {

// Counted in bytes, so 32 Chinese characters of three bytes fill it. It bounds each part, not the
// whole component: "monitor_" + name + "_" + id reaches at most 8 + 96 + 1 + 96 = 201 bytes.
constexpr size_t kMaxPathPartBytes = 96;

// Takes an unsigned char because a signed one would make UTF-8 bytes from 0x80 up negative and so
// count them as control bytes.
bool isUnsafePathByte(unsigned char c) {
    if (c <= 0x1F) return true;
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return false;
    }
}

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Cuts at most maxBytes bytes, leaving out whole a character that would reach
// past the cut (a UTF-8 character has at most three continuation bytes).
void cutUtf8(std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return;
    // text[cut] is the first byte to be dropped. If it is a continuation byte, its character began
    // before the cut, so the cut moves back to the lead byte: 95 ASCII bytes followed by a
    // three-byte character are cut to 95 bytes, not 96.
    size_t cut = maxBytes;
    for (int back = 0; back < 3 && cut > 0 && isContinuationByte(static_cast<unsigned char>(text[cut])); ++back) {
        --cut;
    }
    // Still a continuation byte after three steps means the text is not UTF-8 here; the plain byte
    // limit then applies.
    if (isContinuationByte(static_cast<unsigned char>(text[cut]))) cut = maxBytes;
    text.resize(cut);
}

bool isKeyNoise(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '"' || c == '\'' ||
           c == '{' || c == '}';
}

// "name" part of a component, then "_" + id part when the id is not empty.
std::string namedComponent(const std::string& prefix, const std::string& name, const std::string& id,
                           const char* nameFallback) {
    // An empty name is replaced by the id, so id "12" alone gives "device_12_12"; with both empty
    // the result is "device_device". The id part keeps devices or monitors of the same name in
    // separate folders.
    std::string component = prefix + safePathPart(name.empty() ? id : name, nameFallback);
    if (!id.empty()) component += "_" + safePathPart(id, "id");
    return component;
}

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool isTextRecordName(const fs::path& name) {
    // extension() takes the part from the last point, so "final_sorted.xls" is kept when a
    // workspace is cleared; a file named just ".json" has no extension and is kept too.
    std::string extension = asciiLower(velkPathToUtf8(name.extension()));
    return extension == ".txt" || extension == ".json" || extension == ".jsonl" || extension == ".log";
}

std::string traceContextJson(const VelkToolConfig& config, const VelkLedgerDevice& device,
                             const VelkLedgerMonitor& monitor, const std::string& frontType,
                             const std::string& guid, const std::string& workspace) {
    // "jsonDataPath" repeats the first entry of "jsonDataPaths". The paths are only named here; no
    // data file is created.
    nlohmann::json context = {
        {"devType", device.devType},
        {"deviceId", device.id},
        {"deviceName", device.name},
        {"frontType", frontType},
        {"guid", guid},
        {"jsonDataPath", joinUtf8Path(workspace, "jsondata_01.txt")},
        {"jsonDataPaths", nlohmann::json::array({joinUtf8Path(workspace, "jsondata_01.txt"),
                                                 joinUtf8Path(workspace, "jsondata_02.txt"),
                                                 joinUtf8Path(workspace, "jsondata_03.txt")})},
        {"monitorId", monitor.id},
        {"monitorName", monitor.name},
        {"outputPath", joinUtf8Path(workspace, "final_sorted.xls")},
        {"processNo", device.processNo},
        {"xmlPath", velkFindDeviceXmlPath(config, device)},
    };
    return context.dump(2);
}

}  // namespace

// Blanks and points are trimmed after the replacement, so "A/B. " gives "A_B", and "." or ".."
// trims to nothing and yields the fallback instead of a step through the folder tree.
std::string safePathPart(std::string text, const std::string& fallback) {
    if (text.empty()) text = fallback;
    for (char& c : text) {
        if (isUnsafePathByte(static_cast<unsigned char>(c))) c = '_';
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    // Here the fallback goes in without the replacement above, so callers must pass one that is a
    // valid name already.
    if (text.empty()) text = fallback.empty() ? "unnamed" : fallback;
    cutUtf8(text, kMaxPathPartBytes);
    return text;
}

// Makes "{AB-12}" and "ab-12" the same key; hyphens are kept. Stored keys and looked-up ids must
// both pass through here to match.
std::string normalizeMonitorId(std::string text) {
    std::string key;
    key.reserve(text.size());
    for (char c : text) {
        if (!isKeyNoise(static_cast<unsigned char>(c))) key += c;
    }
    return asciiLower(std::move(key));
}

// Depends only on the trace root and the process number, names and ids, so separate calls with the
// same values agree on the folder. An empty process number gives "process_1"; renaming a device or
// monitor leads to a different folder.
std::string velkTraceDirectoryFor(const VelkToolConfig& config, const VelkLedgerDevice& device,
                                  const VelkLedgerMonitor& monitor) {
    std::string root = config.traceRoot.empty() ? "trace_data" : config.traceRoot;
    std::string process = "process_" + safePathPart(device.processNo, "1");
    std::string deviceDir = namedComponent("device_", device.name, device.id, "device");
    std::string monitorDir = namedComponent("monitor_", monitor.name, monitor.id, "monitor");
    return joinUtf8Path(joinUtf8Path(joinUtf8Path(root, process), deviceDir), monitorDir);
}

void clearTraceTextRecords(const std::string& directory) {
    fs::path folder = velkPathFromUtf8(directory);
    if (!fs::exists(folder)) return;
    // Collected first and removed afterwards, because deleting entries while a directory_iterator
    // runs leaves it unspecified which ones it still visits.
    std::vector<fs::path> records;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::error_code error;
        // With the error code, an entry whose type cannot be read counts as not regular and is
        // left alone instead of throwing.
        if (entry.is_regular_file(error) && isTextRecordName(entry.path().filename())) {
            records.push_back(entry.path());
        }
    }
    for (const fs::path& record : records) {
        std::error_code ignored;
        fs::remove(record, ignored);
    }
}

// Clears files only: the monitor's session, with its guid and counters, stays as it is, unlike in
// setTraceTarget().
void velkClearTraceRecords(const VelkToolConfig& config, const VelkLedgerDevice& device,
                           const VelkLedgerMonitor& monitor) {
    std::string workspace = velkTraceDirectoryFor(config, device, monitor);
    fs::create_directories(velkPathFromUtf8(workspace));
    clearTraceTextRecords(workspace);
}

void RocketMqRuntime::setTraceTarget(const VelkToolConfig& config, const VelkLedgerDevice& device,
                                     const VelkLedgerMonitor& monitor, const std::string& frontType,
                                     const std::string& guid) {
    // Held to the end, file work included, so other code taking this mutex cannot see a cleared
    // folder together with the old session.
    std::lock_guard<std::mutex> lock(mutex);
    configCopy = config;
    const std::string workspace = velkTraceDirectoryFor(config, device, monitor);
    // Built before the folder is cleared: should dump() throw on invalid UTF-8, the earlier
    // records and session are still there.
    const std::string contextText = traceContextJson(config, device, monitor, frontType, guid, workspace);
    fs::create_directories(velkPathFromUtf8(workspace));
    clearTraceTextRecords(workspace);

    const std::string monitorKey = normalizeMonitorId(monitor.id);
    // A monitor has one session at a time. The old guid's entry must go before session.guid is
    // overwritten below, or the old guid would still lead to this monitor's new session.
    auto earlier = traceSessions.find(monitorKey);
    if (earlier != traceSessions.end() && !earlier->second.guid.empty()) {
        guidSessionKeys.erase(normalizeMonitorId(earlier->second.guid));
    }
    TraceSession& session = traceSessions[monitorKey];
    session.monitorId = monitor.id;
    session.traceDir = workspace;
    session.frontType = frontType;
    session.guid = guid;
    // The workspace has just been emptied, so what was noted about data already written no longer
    // holds.
    session.writtenDataTypes.clear();
    session.lastDataTimestamp = 0;
    session.originCounter = 0;
    // Lookup by guid takes two steps, guid to monitor key and monitor key to session; an empty
    // guid gets no entry.
    if (!guid.empty()) guidSessionKeys[normalizeMonitorId(guid)] = monitorKey;

    // Written last because the clearing above removes ".json" files, this one included.
    writeTextFile(joinUtf8Path(workspace, "trace_context.json"), contextText);
}
