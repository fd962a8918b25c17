// Client of the ledger web service: the device ledger, the ICD list and the
// download of device models into the device-model folder, and the lookup of
// a device's model on disk.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "messaging.h"
#include "platform.h"
#include "velk_input_bound.h"
#include "velk_messaging.h"
#include "velk_text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kUserAgent = "velkon/1.0";
const char* const kContentTypeHeader = "Content-Type: application/json";
const int kPhaseTimeoutMs = 10000;

struct IcdEntry {
    std::string id;
    std::string devType;
    std::string fileName;
    std::string filePath;
};

void logLine(const LogCallback& log, const std::string& line) {
    if (log) log(line);
}

std::string realText(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(6) << value;
    return text.str();
}

std::string valueText(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return {};
        case json::value_t::string: return value.get<std::string>();
        case json::value_t::number_integer: return std::to_string(value.get<long long>());
        case json::value_t::number_unsigned: return std::to_string(value.get<unsigned long long>());
        case json::value_t::number_float: return realText(value.get<double>());
        case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        default: return value.dump();
    }
}

std::string jsonString(const json& object, const std::string& key) {
    if (!object.is_object()) return {};
    auto member = object.find(key);
    if (member == object.end()) return {};
    return valueText(*member);
}

VelkFields objectFields(const json& object, const std::set<std::string>& excludedKeys) {
    VelkFields fields;
    if (!object.is_object()) return fields;
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (excludedKeys.count(member.key())) continue;
        fields.emplace_back(member.key(), valueText(member.value()));
    }
    return fields;
}

std::set<std::string> parseStatusSet(const std::string& text) {
    std::set<std::string> statuses;
    json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) {
        if (parsed.is_array()) {
            for (const json& element : parsed) statuses.insert(valueText(element));
        }
        return statuses;
    }
    std::string piece;
    auto finishPiece = [&] {
        if (!piece.empty()) statuses.insert(piece);
        piece.clear();
    };
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == ',') {
            finishPiece();
        } else if (!isBlank(byte) && c != '[' && c != ']' && c != '"') {
            piece.push_back(c);
        }
    }
    finishPiece();
    return statuses;
}

json parseResponseDataArray(const std::string& text, const std::string& label) {
    json parsed = json::parse(text);
    if (parsed.is_object()) {
        auto data = parsed.find("data");
        if (data != parsed.end() && data->is_array()) return *data;
    }
    throw std::runtime_error(label + " 响应缺少 data 数组");
}

std::string httpRequest(const std::string& url, const std::string& query, const std::string& body,
                        const LogCallback& log, uint64_t maxBodyBytes = 0) {
    VelkHttpRequest request;
    request.url = url;
    request.query = query;
    request.body = body;
    request.userAgent = kUserAgent;
    request.header = kContentTypeHeader;
    request.phaseTimeoutMs = kPhaseTimeoutMs;
    request.maxBodyBytes = maxBodyBytes;
    std::string response = velkHttpExchange(request);
    logLine(log, std::string("HTTP ") + (body.empty() ? "GET " : "POST ") + url + " 返回 " +
                     std::to_string(response.size()) + " 字节");
    return response;
}

std::string percentEncode(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        const bool asciiAlnum =
            (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (asciiAlnum || c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~') {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string ledgerBody(const VelkToolConfig& config) {
    json runFlag = json::parse(config.terminalStatus, nullptr, false);
    if (runFlag.is_discarded()) runFlag = config.terminalStatus;
    json body = json::object();
    body["ip"] = config.frontIp;
    body["runFlag"] = runFlag;
    return body.dump();
}

std::string icdBody(const VelkToolConfig& config, const std::set<std::string>& deviceTypes) {
    json body = json::array();
    if (config.icdFlag == "1") {
        for (const std::string& type : deviceTypes) body.push_back(type);
    }
    return body.dump();
}

VelkLedgerMonitor monitorFrom(const json& object) {
    VelkLedgerMonitor monitor;
    monitor.id = jsonString(object, "id");
    monitor.name = jsonString(object, "name");
    monitor.lineNo = jsonString(object, "lineNo");
    monitor.voltageLevel = jsonString(object, "voltageLevel");
    monitor.ptType = jsonString(object, "ptType");
    monitor.status = jsonString(object, "status");
    monitor.fields = objectFields(object, {});
    return monitor;
}

VelkLedgerDevice deviceFrom(const json& object) {
    VelkLedgerDevice device;
    device.id = jsonString(object, "id");
    device.name = jsonString(object, "name");
    device.ip = jsonString(object, "ip");
    device.status = jsonString(object, "status");
    device.devType = jsonString(object, "devType");
    device.devKey = jsonString(object, "devKey");
    device.org_name = jsonString(object, "org_name");
    device.stationName = jsonString(object, "stationName");
    device.subName = jsonString(object, "subName");
    device.manufacturer = jsonString(object, "manufacturer");
    device.port = jsonString(object, "port");
    device.series = jsonString(object, "series");
    device.updateTime = jsonString(object, "updateTime");
    device.processNo = jsonString(object, "processNo");
    device.maxProcessNum = jsonString(object, "maxProcessNum");
    device.fields = objectFields(object, {"monitorData"});
    return device;
}

void addMonitors(const json& object, VelkLedgerDevice& device) {
    if (!object.is_object()) return;
    auto monitors = object.find("monitorData");
    if (monitors == object.end() || !monitors->is_array()) return;
    for (const json& monitor : *monitors) device.monitorData.push_back(monitorFrom(monitor));
}

std::vector<IcdEntry> icdEntriesFrom(const json& data) {
    std::vector<IcdEntry> entries;
    for (const json& object : data) {
        IcdEntry entry;
        entry.id = jsonString(object, "id");
        entry.devType = jsonString(object, "devType");
        entry.fileName = jsonString(object, "fileName");
        entry.filePath = jsonString(object, "filePath");
        entries.push_back(entry);
    }
    return entries;
}

bool isReservedDeviceName(const std::string& stem) {
    static const std::set<std::string> reserved = {"con", "prn", "aux", "nul"};
    const std::string lower = asciiLowerCopy(stem);
    if (reserved.count(lower)) return true;
    return lower.size() == 4 && (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) &&
           lower[3] >= '0' && lower[3] <= '9';
}

// A sanitised name made safe as one file inside the device-model folder on
// every file system: trailing points (which Windows drops, and which make a
// name of points only mean the folder or its parent) become "_", and a
// Windows device name (CON, NUL, COM1, ...; with any extension) gets a
// leading "_".
std::string safeModelFileName(const std::string& sanitized) {
    std::string name = sanitized;
    for (size_t i = name.size(); i > 0 && name[i - 1] == '.'; --i) name[i - 1] = '_';
    if (isReservedDeviceName(name.substr(0, name.find('.')))) name = "_" + name;
    return name;
}

std::string downloadBaseName(const IcdEntry& entry) {
    if (!entry.id.empty()) return safeModelFileName(sanitizeFilePart(entry.id) + ".xml");
    if (!entry.fileName.empty()) return safeModelFileName(sanitizeFilePart(entry.fileName));
    return safeModelFileName(sanitizeFilePart(entry.devType) + ".xml");
}

std::string withCounter(const std::string& name, int counter) {
    size_t point = name.rfind('.');
    if (point == std::string::npos || point == 0) return name + "_" + std::to_string(counter);
    return name.substr(0, point) + "_" + std::to_string(counter) + name.substr(point);
}

// The download name of every entry with a file path, in list order; a name
// already given to an earlier entry (compared without letter case, as Windows
// does) gets "_2", "_3", ... before its extension, so no model replaces
// another's. The names depend on the list alone, so the lookup can
// compute them again from the saved ICD list. Each base name remembers the
// counter it reached, so a list of many entries of one name is named in
// linear time (every counter passed over was taken, and stays taken).
std::vector<std::string> assignDownloadNames(const std::vector<IcdEntry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, int> nextCounter;
    for (const IcdEntry& entry : entries) {
        if (entry.filePath.empty()) {
            names.emplace_back();
            continue;
        }
        const std::string base = downloadBaseName(entry);
        std::string name = base;
        if (taken.count(asciiLowerCopy(name))) {
            int& counter = nextCounter.try_emplace(asciiLowerCopy(base), 2).first->second;
            for (name = withCounter(base, counter); taken.count(asciiLowerCopy(name)); name = withCounter(base, counter)) {
                ++counter;
            }
            ++counter;
        }
        taken.insert(asciiLowerCopy(name));
        names.push_back(name);
    }
    return names;
}

// Entries of one name: the same id, or without id the same fileName, or
// without both the same device type. Where each entry overwrote the one
// before it, the later entry's model is the one that stayed under that name.
std::string sameNameKey(const IcdEntry& entry) {
    if (!entry.id.empty()) return "i" + entry.id;
    if (!entry.fileName.empty()) return "f" + entry.fileName;
    return "t" + entry.devType;
}

// For every entry with a download name, the positions of the entries of its
// name that have one, in list order.
std::vector<const std::vector<size_t>*> entriesOfTheSameName(const std::vector<IcdEntry>& entries,
                                                             const std::vector<std::string>& names,
                                                             std::unordered_map<std::string, std::vector<size_t>>& groups) {
    std::vector<const std::vector<size_t>*> groupOf(entries.size(), nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!names[i].empty()) groups[sameNameKey(entries[i])].push_back(i);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!names[i].empty()) groupOf[i] = &groups.at(sameNameKey(entries[i]));
    }
    return groupOf;
}

// A text that, with ".xml" behind it, names one file directly inside the
// model folder on every file system: no folder separator, drive or stream
// colon, wildcard, control byte or device name.
bool isPlainSafeModelName(const std::string& text) {
    if (text.empty() || text == "." || text == "..") return false;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr) return false;
    }
    const std::string name = text + ".xml";
    return safeModelFileName(name) == name;
}

std::string modelFolder(const VelkToolConfig& config) {
    return config.xmlDir.empty() ? std::string("downloaded_xml") : config.xmlDir;
}

bool beginsWithMarkup(const std::string& body) {
    size_t pos = 0;
    while (pos < body.size() && isBlank(static_cast<unsigned char>(body[pos]))) ++pos;
    return pos < body.size() && body[pos] == '<';
}

void fetchLedger(const VelkToolConfig& config, std::vector<VelkLedgerDevice>& devices,
                 std::set<std::string>& deviceTypes, const LogCallback& log) {
    const std::string body = ledgerBody(config);
    logLine(log, "获取台账: " + body);
    const std::string response = httpRequest(config.webDevice, "", body, log);
    writeTextFile(runtimeJsonPath("ledger_response.json"), response);

    const std::set<std::string> statuses = parseStatusSet(config.terminalStatus);
    const json data = parseResponseDataArray(response, "台账");
    for (const json& object : data) {
        VelkLedgerDevice device = deviceFrom(object);
        if (!statuses.empty() && !statuses.count(device.status)) continue;
        if (!device.devType.empty()) deviceTypes.insert(device.devType);
        addMonitors(object, device);
        devices.push_back(std::move(device));
    }
    logLine(log, "台账解析完成: 装置 " + std::to_string(devices.size()) + " 个");
}

void downloadModels(const VelkToolConfig& config, const std::set<std::string>& deviceTypes,
                    std::map<std::string, std::string>& modelByType, std::string& firstXmlPath,
                    const LogCallback& log) {
    const std::string body = icdBody(config, deviceTypes);
    logLine(log, "获取 ICD 列表: " + body);
    const std::string response = httpRequest(config.webIcd, "", body, log);
    writeTextFile(runtimeJsonPath("icd_response.json"), response);

    const std::string folder = modelFolder(config);
    fs::create_directories(velkPathFromUtf8(folder));
    const std::vector<IcdEntry> entries = icdEntriesFrom(parseResponseDataArray(response, "ICD"));
    const std::vector<std::string> names = assignDownloadNames(entries);

    // The latest saved model of each name: entries of one name used to
    // overwrite each other, so the later one is what a device of any of them got.
    std::unordered_map<std::string, std::string> latestOfName;
    std::vector<std::pair<std::string, std::string>> firstOfType;  // type -> name key of its first saved entry
    int saved = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const IcdEntry& entry = entries[i];
        if (entry.filePath.empty()) continue;
        const std::string target = joinUtf8Path(folder, names[i]);
        // A model larger than the engine reads could never be converted.
        const std::string model = httpRequest(config.webFileDownload, "filePath=" + percentEncode(entry.filePath),
                                              "", log, kMaxInputFileBytes);
        if (!beginsWithMarkup(model)) {
            logLine(log, "跳过非 XML 下载结果: " + entry.filePath);
            continue;
        }
        writeTextFile(target, model);
        latestOfName[sameNameKey(entry)] = target;
        if (!entry.devType.empty() && !modelByType.count(entry.devType)) {
            modelByType[entry.devType] = target;
            firstOfType.emplace_back(entry.devType, sameNameKey(entry));
        }
        if (firstXmlPath.empty()) firstXmlPath = target;
        ++saved;
        logLine(log, "已下载 XML: " + target);
    }
    logLine(log, "ICD/XML 下载完成: " + std::to_string(saved) + " 个文件");
    for (const auto& type : firstOfType) modelByType[type.first] = latestOfName.at(type.second);
}

bool existsOrThrow(const std::string& path) { return fs::exists(velkPathFromUtf8(path)); }

std::string existingModel(const std::string& folder, const std::string& name, std::error_code& error) {
    const std::string candidate = joinUtf8Path(folder, name);
    return fs::exists(velkPathFromUtf8(candidate), error) ? candidate : std::string();
}

// The saved ICD list's models for the device's type, in list order: for each
// entry the model that stayed under its name (the latest existing download of
// the entries of that name), then its id and fileName as plain names where
// they are safe. Every failure here only means the list gives no answer.
std::string findInSavedIcdList(const std::string& folder, const VelkLedgerDevice& device) {
    try {
        const std::string listPath = runtimeJsonPath("icd_response.json");
        std::error_code error;
        if (!fs::exists(velkPathFromUtf8(listPath), error)) return {};
        std::ifstream in(velkPathFromUtf8(listPath), std::ios::binary);
        if (!in) return {};
        std::ostringstream text;
        text << in.rdbuf();
        const std::vector<IcdEntry> entries = icdEntriesFrom(parseResponseDataArray(text.str(), "ICD"));
        const std::vector<std::string> names = assignDownloadNames(entries);
        std::unordered_map<std::string, std::vector<size_t>> groups;
        const std::vector<const std::vector<size_t>*> groupOf = entriesOfTheSameName(entries, names, groups);
        // Each name is searched once, however many entries share it.
        std::unordered_map<const std::vector<size_t>*, std::string> stayedUnderName;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].devType != device.devType) continue;
            if (groupOf[i]) {
                auto known = stayedUnderName.find(groupOf[i]);
                if (known == stayedUnderName.end()) {
                    std::string found;
                    for (auto pos = groupOf[i]->rbegin(); pos != groupOf[i]->rend() && found.empty(); ++pos) {
                        found = existingModel(folder, names[*pos], error);
                        if (error) return {};
                    }
                    known = stayedUnderName.emplace(groupOf[i], found).first;
                }
                if (!known->second.empty()) return known->second;
            }
            for (const std::string* plain : {&entries[i].id, &entries[i].fileName}) {
                if (!isPlainSafeModelName(*plain)) continue;
                const std::string found = existingModel(folder, *plain + ".xml", error);
                if (error) return {};
                if (!found.empty()) return found;
            }
        }
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

void velkFetchLedgerAndIcd(const VelkToolConfig& config, std::vector<VelkLedgerDevice>& devices,
                           std::string& firstXmlPath, const LogCallback& log) {
    devices.clear();
    firstXmlPath.clear();

    std::set<std::string> deviceTypes;
    fetchLedger(config, devices, deviceTypes, log);

    std::map<std::string, std::string> modelByType;
    downloadModels(config, deviceTypes, modelByType, firstXmlPath, log);

    for (VelkLedgerDevice& device : devices) {
        auto model = modelByType.find(device.devType);
        if (model != modelByType.end()) device.xmlPath = model->second;
    }
}

std::string velkFindDeviceXmlPath(const VelkToolConfig& config, const VelkLedgerDevice& device) {
    if (!device.xmlPath.empty() && existsOrThrow(device.xmlPath)) return device.xmlPath;

    const std::string folder = modelFolder(config);
    const std::string listed = findInSavedIcdList(folder, device);
    if (!listed.empty()) return listed;

    // Each name as it stands where that is a safe file name (a model placed by
    // hand), then in the form downloads are saved under.
    for (const std::string* name : {&device.devType, &device.devKey, &device.id}) {
        if (name->empty()) continue;
        if (isPlainSafeModelName(*name)) {
            const std::string plain = joinUtf8Path(folder, *name + ".xml");
            if (existsOrThrow(plain)) return plain;
        }
        const std::string candidate = joinUtf8Path(folder, safeModelFileName(sanitizeFilePart(*name) + ".xml"));
        if (existsOrThrow(candidate)) return candidate;
    }

    if (!config.xmlPath.empty() && existsOrThrow(config.xmlPath)) return config.xmlPath;
    return {};
}
