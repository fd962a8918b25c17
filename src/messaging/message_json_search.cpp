// The JSON searches that read a received message's body: monitor id, guid,
// time stamp, data type and report name, and the text form of their values.
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "messaging.h"
#include "trace_routing.h"
#include "velk_text.h"

using Json = nlohmann::json;

namespace {

// Compared with member names that findKeyedValue has trimmed and lower-cased, so an entry with a
// capital letter could never match; " Monitor_ID" is found through "monitor_id". The order here
// carries no weight, because the object's own member order decides which match comes first.
const char* const kMonitorIdKeys[] = {"monitor",  "monitorid",       "monitor_id",       "mp_id",     "mpid",
                                      "measurepointid", "measure_point_id", "measureid", "measure_id"};
const char* const kGuidKeys[] = {"guid", "traceguid", "trace_guid"};
// Looked up exactly as written, hence the case variants. The order is a ranking: within one object
// an earlier key with a usable stamp beats a later one.
const char* const kTimestampKeys[] = {"Time",      "time",      "storeTimestamp", "timeStamp",
                                      "timestamp", "valueTime", "Value_TIME"};
// Also matched in exact case and ranked by position: "rpt_id" wins over "rpt_name" unless its
// value is blank.
const char* const kReportNameKeys[] = {"rpt_id", "rpt_name", "report_name", "rpt_no"};

struct TooDeep : std::runtime_error {
    TooDeep() : std::runtime_error("JSON nested too deeply") {}
};

// Parses within maxDepth levels of objects and arrays.
bool parseWithin(const std::string& text, int maxDepth, Json& out) {
    Json::parser_callback_t guard = [maxDepth](int depth, Json::parse_event_t event, Json&) {
        // depth counts the containers around the one that starts here.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth + 1 > maxDepth) {
            // Throwing abandons the parse at once, whereas returning false would only drop this
            // container and carry on with an incomplete document. With maxDepth 1, "[1]" passes (0
            // + 1) and "[[1]]" stops at the inner bracket (1 + 1).
            throw TooDeep();
        }
        return true;
    };
    // Syntax errors and TooDeep both end as a plain false. The assignment happens only after a
    // complete parse, so on failure out keeps its old value.
    try {
        out = Json::parse(text, guard, true, false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <size_t N>
bool isOneOf(const std::string& name, const char* const (&keys)[N]) {
    for (const char* key : keys) {
        if (name == key) return true;
    }
    return false;
}

// The search of findMonitorIdValue and findGuidValue. Every level counts
// towards one depth bound, nested JSON texts included, so a hostile body
// cannot run the stack out.
template <size_t N>
bool findKeyedValue(const Json& value, const char* const (&keys)[N], std::string& out, int depth) {
    if (depth > kMaxMessageJsonDepth) return false;
    if (value.is_array()) {
        for (const Json& element : value) {
            if (findKeyedValue(element, keys, out, depth + 1)) return true;
        }
        return false;
    }
    if (!value.is_object()) return false;
    // Members of this object are tried before anything deeper. The JSON type keeps members sorted
    // by key, so {"mpid":"7","monitor":"3"} gives "3".
    for (const auto& member : value.items()) {
        if (!isOneOf(asciiLowerCopy(trimCopy(member.key())), keys)) continue;
        out = trimCopy(jsonScalarToString(member.value()));
        // A null or blank value does not end the search, but it has already overwritten out. Go by
        // the return value, not by what out holds after a false.
        if (!out.empty()) return true;
    }
    for (const auto& member : value.items()) {
        const Json& inner = member.value();
        if ((member.key() == "messageBody" || member.key() == "body") && inner.is_string()) {
            // A body carried as a string is parsed and searched one level further down. It may use
            // only the levels still left: if the bound were 10 and this object sat at depth 3, the
            // text could nest 7 levels, which then occupy depths 4 to 10.
            const std::string& text = inner.get_ref<const std::string&>();
            Json nested;
            if (looksLikeJsonText(text) && parseWithin(text, kMaxMessageJsonDepth - depth, nested) &&
                findKeyedValue(nested, keys, out, depth + 1)) {
                return true;
            }
        }
        if (findKeyedValue(inner, keys, out, depth + 1)) return true;
    }
    return false;
}

// Reads a decimal integer from the start of the text: leading white space and
// a sign allowed, the rest ignored. False without digits or beyond 64 bits.
bool leadingInteger(const std::string& text, std::int64_t& out) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    // Accumulated as a negative number, which has room for the most negative value.
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. Division truncates towards
        // zero: at value -922337203685477580 a digit 8 still passes and lands exactly on the
        // lowest value, while a digit 9 makes the limit -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10) return false;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so "9223372036854775808" is refused
        // although the same digits after a minus sign are accepted.
        if (value == lowest) return false;
        value = -value;
    }
    out = value;
    return true;
}

// The time stamp a member's value gives, when it gives one.
bool timestampOf(const Json& value, std::int64_t& out) {
    // The library counts unsigned numbers as integers too, so they are excluded here and
    // range-checked below. Its parser stores non-negative integers as unsigned: a parsed -5 takes
    // this branch, a parsed 5 the next.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        out = value.get<std::int64_t>();
        return true;
    }
    if (value.is_number_unsigned()) {
        std::uint64_t unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(unsignedValue);
        return true;
    }
    // Casting a double outside the target range is undefined, and the negated comparison also
    // turns NaN away. 1.7e12 gives 1700000000000.
    if (value.is_number_float()) {
        double real = value.get<double>();
        // Only values that truncate into the signed 64-bit range.
        if (!(real > -9223372036854775808.0 && real < 9223372036854775808.0)) return false;
        out = static_cast<std::int64_t>(real);
        return true;
    }
    if (value.is_string()) return leadingInteger(value.get_ref<const std::string&>(), out);
    return false;
}

// Zero means "nothing found", so only positive stamps count. In
// {"time":0,"storeTimestamp":"1700000000000"} the zero is passed over and the later key supplies
// the result. Unlike findKeyedValue, this search does not open JSON held in strings.
std::int64_t findTimestampAt(const Json& value, int depth) {
    if (depth > kMaxMessageJsonDepth) return 0;
    if (value.is_object()) {
        for (const char* key : kTimestampKeys) {
            auto member = value.find(key);
            std::int64_t stamp = 0;
            if (member != value.end() && timestampOf(*member, stamp) && stamp > 0) return stamp;
        }
        for (const Json& member : value) {
            std::int64_t stamp = findTimestampAt(member, depth + 1);
            if (stamp != 0) return stamp;
        }
        return 0;
    }
    if (value.is_array()) {
        for (const Json& element : value) {
            std::int64_t stamp = findTimestampAt(element, depth + 1);
            if (stamp != 0) return stamp;
        }
    }
    return 0;
}

// The first "DATA_TYPE" met ends the search whatever it holds: a null there yields "unknown"
// through normalizeDataType, even if a deeper object has a real value.
bool findDataTypeAt(const Json& value, std::string& out, int depth) {
    if (depth > kMaxMessageJsonDepth) return false;
    if (value.is_object()) {
        auto member = value.find("DATA_TYPE");
        if (member != value.end()) {
            out = normalizeDataType(jsonScalarToString(*member));
            return true;
        }
    }
    if (value.is_object() || value.is_array()) {
        for (const Json& inner : value) {
            if (findDataTypeAt(inner, out, depth + 1)) return true;
        }
    }
    return false;
}

// A blank report name, unlike a blank data type, lets the search go on to the next key and then to
// the inner values. On false, out may have been emptied.
bool findReportNameAt(const Json& value, std::string& out, int depth) {
    if (depth > kMaxMessageJsonDepth) return false;
    if (value.is_object()) {
        for (const char* key : kReportNameKeys) {
            auto member = value.find(key);
            if (member == value.end()) continue;
            out = trimCopy(jsonScalarToString(*member));
            if (!out.empty()) return true;
        }
    }
    if (value.is_object() || value.is_array()) {
        for (const Json& inner : value) {
            if (findReportNameAt(inner, out, depth + 1)) return true;
        }
    }
    return false;
}

}  // namespace

bool parseMessageJson(const std::string& text, Json& out) { return parseWithin(text, kMaxMessageJsonDepth, out); }

// Null becomes empty text, which the keyed searches treat as no value. Objects and arrays come
// back as compact JSON, so a container under a searched key counts as a match.
std::string jsonScalarToString(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return {};
        case Json::value_t::string:
            return value.get_ref<const std::string&>();
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            // The classic locale keeps "." as the decimal point whatever the global locale is.
            // Default stream formatting applies, with six significant digits: 2.0 becomes "2".
            std::ostringstream text;
            text.imbue(std::locale::classic());
            text << value.get<double>();
            return text.str();
        }
        default:
            return value.dump();
    }
}

// Removes blanks everywhere, not just at the ends, then pads a lone digit: " 3 " becomes "03", "1
// 2" becomes "12", and blank text becomes "unknown".
std::string normalizeDataType(std::string text) {
    std::string compact;
    for (char c : text) {
        if (!isBlank(c)) compact += c;
    }
    if (compact.size() == 1 && compact[0] >= '0' && compact[0] <= '9') return "0" + compact;
    if (compact.empty()) return "unknown";
    return compact;
}

// A cheap test of the first non-blank character only. It spares plain strings a parse; a true
// result does not promise valid JSON.
bool looksLikeJsonText(const std::string& text) {
    std::string trimmed = trimCopy(text);
    return !trimmed.empty() && (trimmed[0] == '{' || trimmed[0] == '[');
}

// The root counts as level 1, in step with parseWithin, so any document that parseMessageJson
// accepts can be searched to its deepest container.
bool findMonitorIdValue(const Json& value, std::string& out) { return findKeyedValue(value, kMonitorIdKeys, out, 1); }

bool findGuidValue(const Json& value, std::string& out) { return findKeyedValue(value, kGuidKeys, out, 1); }

std::string guidFromJsonText(const std::string& text) {
    Json root;
    if (!parseMessageJson(text, root)) return {};
    std::string guid;
    if (findGuidValue(root, guid)) return guid;
    // The fallback looks at the root object only, in exact case, and only after the whole document
    // gave no guid.
    if (root.is_object()) {
        auto key = root.find("key");
        if (key != root.end()) return trimCopy(jsonScalarToString(*key));
    }
    return {};
}

std::int64_t findTimestampValue(const Json& value) { return findTimestampAt(value, 1); }

std::int64_t timestampFromJsonText(const std::string& text) {
    Json root;
    if (!parseMessageJson(text, root)) return 0;
    return findTimestampValue(root);
}

bool findDataTypeValue(const Json& value, std::string& out) { return findDataTypeAt(value, out, 1); }

bool findReportNameValue(const Json& value, std::string& out) { return findReportNameAt(value, out, 1); }
