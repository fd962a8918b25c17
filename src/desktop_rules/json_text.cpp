// The texts of the JSON records page: data types found in message bodies,
// group titles, the detail text of a record and the monitor box's labels.
#include <filesystem>
#include <locale>
#include <sstream>
#include <stdexcept>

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

// The longest leading part of text of at most limit bytes that ends on a
// whole UTF-8 character.
size_t wholeCharacterPrefix(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// The body as the detail box shows it: pretty-printed JSON, or the text
// itself when it is no JSON (nesting beyond the bound counts as none) or
// cannot be written back. The edit box breaks lines only at CR LF, so the
// printed lines are joined that way. At most kJsonDetailBodyLimit bytes are
// shown, and a line under them says the text was cut.
std::string detailBody(const std::string& body) {
    std::string printed;
    bool isJson = true;
    try {
        printed = parseJsonWithinDepth(body).dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        isJson = false;
    }
    const std::string& text = isJson ? printed : body;
    const size_t shown = wholeCharacterPrefix(text, kJsonDetailBodyLimit);
    std::string lines;
    if (isJson) {
        lines.reserve(shown + shown / 8 + 128);
        for (size_t i = 0; i < shown; ++i) {
            if (text[i] == '\n') lines += '\r';
            lines += text[i];
        }
    } else {
        lines.assign(text, 0, shown);
    }
    if (shown < text.size()) lines += "\r\n" + jsonDetailCutNotice(text.size(), shown);
    return lines;
}

}  // namespace

nlohmann::json parseJsonWithinDepth(const std::string& text) {
    nlohmann::json::parser_callback_t guard = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // `depth` is the number of containers around the one that starts here.
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth + 1 > kVelkMaxJsonDepth) {
            throw std::runtime_error("JSON nesting deeper than " + std::to_string(kVelkMaxJsonDepth) + " levels");
        }
        return true;
    };
    return nlohmann::json::parse(text, guard, true, false);
}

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

namespace {

// `level` counts the containers down to this value (1 for the outermost);
// containers below the nesting bound are not searched, so a value built in
// code cannot exhaust the stack either.
bool findDataTypeAtLevel(const nlohmann::json& value, std::string& out, int level) {
    if (level > kVelkMaxJsonDepth) return false;
    if (value.is_object()) {
        const auto own = value.find("DATA_TYPE");
        if (own != value.end()) {
            out = normalDataType(jsonScalarString(*own));
            return true;
        }
        // Members come in ascending key order, the order of the search.
        for (const auto& member : value.items()) {
            if (findDataTypeAtLevel(member.value(), out, level + 1)) return true;
        }
        return false;
    }
    if (value.is_array()) {
        for (const auto& element : value) {
            if (findDataTypeAtLevel(element, out, level + 1)) return true;
        }
    }
    return false;
}

}  // namespace

bool findDataTypeInJson(const nlohmann::json& value, std::string& out) { return findDataTypeAtLevel(value, out, 1); }

std::string jsonDetailCutNotice(size_t fullSize, size_t shownSize) {
    return "……（正文共 " + std::to_string(fullSize) + " 字节，超过 " + std::to_string(kJsonDetailBodyLimit) +
           " 字节，以上只显示前 " + std::to_string(shownSize) + " 字节）";
}

std::string breakLongLines(const std::string& text, size_t maxChars) {
    if (maxChars == 0) return text;
    std::string lines;
    lines.reserve(text.size() + text.size() / maxChars * 2);
    size_t chars = 0;     // characters of the current line so far
    size_t expected = 0;  // continuation bytes the last lead byte announced
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // The edit box breaks lines only at CR LF, so a line feed of its own
        // is shown as one too: left alone it would join its lines into one.
        if (byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            lines += "\r\n";
            if (byte == '\r') ++i;
            chars = 0;
            expected = 0;
            continue;
        }
        // A continuation byte belongs to the character before it; one that
        // no lead byte announced is broken UTF-8, shown as a character of
        // its own.
        if ((byte & 0xC0) == 0x80 && expected > 0) {
            --expected;
        } else {
            if (chars == maxChars) {
                lines += "\r\n";
                chars = 0;
            }
            ++chars;
            expected = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        }
        lines += static_cast<char>(byte);
    }
    return lines;
}

std::string dataTypeOfBody(const std::string& body) {
    std::string dataType;
    try {
        if (!findDataTypeInJson(parseJsonWithinDepth(body), dataType)) dataType.clear();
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
    return breakLongLines(text + detailBody(item.body), kJsonDetailLineLength);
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
