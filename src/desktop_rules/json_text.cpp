// The texts of the JSON records page: data types found in message bodies,
// group titles, the detail text of a record and the monitor box's labels.
#include <filesystem>
#include <locale>
#include <sstream>

#include "json_records.h"
#include "platform.h"
#include "velk_text.h"

const char kJsonDetailPrompt[] = "请在左侧选择JSON记录。";
const char kAllMonitorsLabel[] = "全部测点";

namespace {

std::string normalDataType(const std::string& text) {
    std::string compact;
    for (char c : text) {
        if (!isBlank(c)) compact += c;
    }
    if (compact.size() == 1 && compact[0] >= '0' && compact[0] <= '9') compact.insert(0, "0");
    return compact;
}

std::string orFallback(const std::string& text, const std::string& fallback) {
    return text.empty() ? fallback : text;
}

// The last component of a folder path, also when it ends with a separator.
std::string lastComponent(const std::string& folder) {
    try {
        std::filesystem::path path = velkPathFromUtf8(folder);
        if (path.filename().empty() && path.has_parent_path()) path = path.parent_path();
        return velkPathToUtf8(path.filename());
    } catch (const std::exception&) {
        return folder;
    }
}

// The body as the detail box shows it: pretty-printed JSON, or the text
// itself when it is no JSON or cannot be written back. The edit box breaks
// lines only at CR LF, so the printed lines are joined that way.
std::string detailBody(const std::string& body) {
    std::string printed;
    try {
        printed = nlohmann::json::parse(body).dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        return body;
    }
    std::string lines;
    lines.reserve(printed.size() + printed.size() / 8);
    for (char c : printed) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return lines;
}

}  // namespace

std::string jsonScalarString(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_float()) {
        std::ostringstream stream;
        stream.imbue(std::locale::classic());
        stream << value.get<double>();
        return stream.str();
    }
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool findDataTypeInJson(const nlohmann::json& value, std::string& out) {
    if (value.is_object()) {
        const auto own = value.find("DATA_TYPE");
        if (own != value.end()) {
            out = normalDataType(jsonScalarString(*own));
            return true;
        }
        // Members come in ascending key order, the order of the search.
        for (const auto& member : value.items()) {
            if (findDataTypeInJson(member.value(), out)) return true;
        }
        return false;
    }
    if (value.is_array()) {
        for (const auto& element : value) {
            if (findDataTypeInJson(element, out)) return true;
        }
    }
    return false;
}

std::string dataTypeOfBody(const std::string& body) {
    std::string dataType;
    try {
        if (!findDataTypeInJson(nlohmann::json::parse(body), dataType)) dataType.clear();
    } catch (const std::exception&) {
        dataType.clear();
    }
    return orFallback(dataType, "unknown");
}

int jsonGroupOf(const std::string& kind) {
    if (kind == "sent") return 0;
    if (kind == "data") return 1;
    return 2;
}

std::wstring jsonGroupTitle(const std::string& kind) {
    switch (jsonGroupOf(kind)) {
        case 0:
            return L"构造和发送的JSON";
        case 1:
            return L"收到的DATATopic JSON";
        default:
            return L"TraceTopic收到的JSON列表";
    }
}

std::string jsonDetailText(const JsonItem& item) {
    std::string text = "title: " + item.title + "\r\n";
    text += "type: " + item.kind + "\r\n";
    if (!item.monitor.empty()) text += "monitor: " + item.monitor + "\r\n";
    if (!item.path.empty()) text += "path: " + item.path + "\r\n";
    text += std::string(30, '-') + "\r\n";
    return text + detailBody(item.body);
}

std::string ledgerMonitorLabel(const VelkLedgerDevice& device, const VelkLedgerMonitor& monitor) {
    const std::string label = "进程 " + orFallback(device.processNo, "1") + " / " + orFallback(device.name, device.id) +
                              " / " + orFallback(monitor.name, monitor.id);
    return truncateText(label, kMonitorLabelLimit);
}

std::string recordMonitorLabel(const std::string& monitor, const std::string& traceDir,
                               const std::string& monitorName) {
    std::string label = monitor.empty() ? lastComponent(traceDir) : "测点 " + monitor;
    if (!monitorName.empty()) label = monitor.empty() ? monitorName : monitorName + " / " + monitor;
    return truncateText(label, kMonitorLabelLimit);
}

std::string monitorChoiceSeenKey(const std::string& key) { return key.empty() ? "all" : normalizedPathPrefix(key); }
