// JSON data files: reading, record search, flattening and the merge of numbered keys.
#include <algorithm>
#include <new>
#include <stdexcept>
#include <string_view>

#include "engine.h"
#include "json_limits.h"
#include "velk_text.h"

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

// The position of the quote that closes the JSON string opened at `open`
// (a backslash escapes the character after it), or the text's size.
size_t stringEnd(const std::string& text, size_t open) {
    size_t i = open + 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
    }
    return std::min(i, text.size());
}

// Where one root that starts with "{" or "[" at `start` ends (one past its
// closing character). Brackets inside strings do not count.
size_t findRootEnd(const std::string& text, size_t start) {
    size_t depth = 0;
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i);
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
            if (depth == 0) return i + 1;
        }
    }
    throw std::runtime_error("origin file contains incomplete JSON object");
}

void collectRecords(const Json& json, std::vector<const Json*>& list, int level) {
    if (json.is_object()) {
        checkJsonNestingLevel(level);
        if (json.contains("DATA_TYPE")) {
            list.push_back(&json);
            return;
        }
        for (const auto& member : json.items()) collectRecords(member.value(), list, level + 1);
    } else if (json.is_array()) {
        checkJsonNestingLevel(level);
        for (const Json& element : json) collectRecords(element, list, level + 1);
    }
}

// What the flattened keys of one JSON data file (every member's key, leaves and
// containers alike) have used of their bound so far.
struct FlatKeyBudget {
    int64_t bytes = 0;
    void take(size_t keyBytes) {
        bytes += int64_t(keyBytes);
        if (bytes > kMaxFlatKeyBytes) {
            throw InputBoundError("flattened keys of all values together hold more than " +
                                  std::to_string(kMaxFlatKeyBytes) + " bytes");
        }
    }
};

void flattenInto(const Json& json, const std::string& prefix,
                 std::vector<std::pair<std::string, std::string>>& pairs, int level, FlatKeyBudget& budget) {
    if (json.is_object()) {
        checkJsonNestingLevel(level);
        for (const auto& member : json.items()) {
            std::string key = prefix.empty() ? member.key() : prefix + "_" + member.key();
            budget.take(key.size());
            flattenInto(member.value(), key, pairs, level + 1, budget);
        }
        return;
    }
    if (json.is_array()) {
        checkJsonNestingLevel(level);
        std::string joined;
        for (size_t i = 0; i < json.size(); ++i) {
            if (i > 0) joined += ",";
            joined += toStr(json[i]);
        }
        pairs.emplace_back(prefix, joined);
        return;
    }
    pairs.emplace_back(prefix, toStr(json));
}

std::string fixedTrimmedNumber(double number) {
    std::string text = fixedSixDecimals(number);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

bool isHeaderKey(const std::string& key) {
    return key == "DATA_TYPE" || key == "Monitor" || key == "Value_FLAG" || key == "Value_TIME" ||
           key == "Value_interval";
}

// The value-name part of a cut key: the "_"-separated pieces after its last
// phase piece, "" when there is none or nothing follows it.
std::string valueNamePart(const std::string& cutKey) {
    size_t end = cutKey.size();
    while (true) {
        const size_t separator = end == 0 ? std::string::npos : cutKey.rfind('_', end - 1);
        const size_t begin = separator == std::string::npos ? 0 : separator + 1;
        if (isPhasePiece(std::string_view(cutKey).substr(begin, end - begin))) {
            return end == cutKey.size() ? std::string() : cutKey.substr(end + 1);
        }
        if (separator == std::string::npos) return std::string();
        end = separator;
    }
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\n\r") != std::string::npos; }

// A numbered key: "base_12" (base "base") or "base_H12" (base "base_H").
bool parseSequenceKey(const std::string& cutKey, std::string& base, int32_t& index) {
    size_t lastUnderscore = cutKey.rfind('_');
    if (lastUnderscore == std::string::npos) return false;
    std::string tail = cutKey.substr(lastUnderscore + 1);
    std::string head = cutKey.substr(0, lastUnderscore);
    if (allDigits(tail)) {
        // The base of "^(.*)_(\d+)$" holds no line break, as "." never matches one.
        if (hasLineBreak(head)) return false;
        base = head;
        index = stoiLike(tail);
        return true;
    }
    size_t letters = 0;
    while (letters < tail.size() && isAsciiLetter(tail[letters])) ++letters;
    if (letters == 0 || !allDigits(tail.substr(letters))) return false;
    base = head + "_" + tail.substr(0, letters);
    index = stoiLike(tail.substr(letters));
    return true;
}

// The pairs of one numbered key's base: the first pair's position, and the
// position of the last pair given for each index.
struct SeqGroup {
    size_t firstIndex = 0;
    std::map<int32_t, size_t> indexValues;
};

std::string mergedGroupPair(const std::string& base, const SeqGroup& group,
                            const std::vector<std::pair<std::string, std::string>>& pairs, std::string& text) {
    int64_t lowest = group.indexValues.begin()->first;
    int64_t highest = group.indexValues.rbegin()->first;
    if (highest - lowest + 1 > kMaxIndexSpan) {
        throw InputBoundError("numbered keys of " + base + " span more than " + std::to_string(kMaxIndexSpan) +
                                 " indices (" + std::to_string(lowest) + " to " + std::to_string(highest) + ")");
    }
    text.clear();
    auto it = group.indexValues.begin();
    for (int64_t i = lowest; i <= highest; ++i) {
        if (i > lowest) text += ",";
        if (it != group.indexValues.end() && it->first == i) {
            text += pairs[it->second].second;
            ++it;
        } else {
            text += "null";
        }
    }
    return base + "[" + std::to_string(lowest) + "-" + std::to_string(highest) + "]";
}

}  // namespace

void checkJsonNestingLevel(int level) {
    if (level > kMaxJsonDepth) {
        throw InputBoundError("JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
}

namespace {

// Whether no container of the text lies deeper than the bound, counting the
// brackets outside strings as the parser meets them. Where the text is no
// JSON, the count may go astray only after the point where parsing fails.
bool nestingWithinBound(const std::string& text) {
    int level = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i);
        } else if (c == '{' || c == '[') {
            if (++level > kMaxJsonDepth) return false;
        } else if (c == '}' || c == ']') {
            --level;
        }
    }
    return true;
}

}  // namespace

Json parseJsonBounded(const std::string& text) {
    // The parser without a callback is the faster one; texts nested beyond
    // the bound go through the guarded one, which fails where the bound is passed.
    if (nestingWithinBound(text)) return Json::parse(text, nullptr, true, false);
    Json::parser_callback_t guard = [](int depth, Json::parse_event_t event, Json&) {
        // `depth` is the number of containers around the one that starts here.
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
            checkJsonNestingLevel(depth + 1);
        }
        return true;
    };
    return Json::parse(text, guard, true, false);
}

Json readJsonDataFile(const fs::path& path) {
    std::string text = ltrimBOM(readAll(path));
    // The JSON library ends its input at a NUL byte, which no JSON text may
    // hold anywhere; such a text is read as roots, which refuse what follows.
    if (text.find('\0') == std::string::npos) {
        try {
            return parseJsonBounded(text);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // Not one JSON text: read it as a sequence of roots below.
        }
    }
    std::vector<Json> roots = parseJsonRoots(text);
    if (roots.size() == 1) return std::move(roots.front());
    Json list = Json::array();
    for (Json& root : roots) list.push_back(std::move(root));
    return list;
}

void parseJsonRootsOneByOne(const std::string& text, size_t pos, const std::function<void(Json&)>& each) {
    while (true) {
        pos = text.find_first_not_of(kBlankCharacters, pos);
        if (pos == std::string::npos) return;
        if (text[pos] != '{' && text[pos] != '[') {
            throw std::runtime_error("origin file contains unexpected content outside JSON object");
        }
        size_t end = findRootEnd(text, pos);
        Json root;
        // Given back without allocating, also when `each` fails.
        const JsonRelease released(root);
        try {
            root = parseJsonBounded(text.substr(pos, end - pos));
        } catch (const Json::exception& error) {
            throw std::runtime_error(error.what());
        }
        each(root);
        pos = end;
    }
}

std::vector<Json> parseJsonRoots(const std::string& text) {
    std::vector<Json> roots;
    parseJsonRootsOneByOne(text, 0, [&](Json& root) { roots.push_back(std::move(root)); });
    return roots;
}

std::string ltrimBOM(const std::string& text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return text.substr(3);
    return text;
}

void collectDataTypedJsonRoots(const Json& json, std::vector<const Json*>& list) {
    // The outermost array may hold the several texts of one file, each of
    // which was bounded on its own when it was read.
    if (json.is_array()) {
        for (const Json& element : json) collectRecords(element, list, 1);
        return;
    }
    collectRecords(json, list, 1);
}

void flattenJson(const Json& json, const std::string& prefix,
                 std::vector<std::pair<std::string, std::string>>& pairs) {
    FlatKeyBudget budget;
    flattenInto(json, prefix, pairs, 1, budget);
}

std::string toStr(const Json& json) {
    switch (json.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::string:
            return json.get_ref<const std::string&>();
        case Json::value_t::boolean:
            return json.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
            return std::to_string(json.get<int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(json.get<uint64_t>());
        case Json::value_t::number_float:
            return fixedTrimmedNumber(json.get<double>());
        default:
            return compactJson(json);
    }
}

void releaseWithoutAllocating(Json& json) noexcept {
    // Emptied children make no work list when their container destroys them.
    if (json.is_array()) {
        Json::array_t& elements = json.get_ref<Json::array_t&>();
        for (Json& element : elements) releaseWithoutAllocating(element);
        elements.clear();
    } else if (json.is_object()) {
        Json::object_t& members = json.get_ref<Json::object_t&>();
        for (auto& member : members) releaseWithoutAllocating(member.second);
        members.clear();
    }
}

JsonRelease::~JsonRelease() {
    if (one_) releaseWithoutAllocating(*one_);
    if (list_) {
        for (Json& json : *list_) releaseWithoutAllocating(json);
    }
}

std::string compactJson(const Json& json) {
    // Strings from the parser are valid UTF-8; replacing keeps a built value from throwing.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::vector<std::pair<std::string, std::string>> mergeSequencesWithin(
    std::vector<std::pair<std::string, std::string>> pairs, const std::unordered_set<std::string>& metaNames,
    int64_t& mergedIndices) {
    std::unordered_map<std::string, SeqGroup> groups;
    std::vector<const std::string*> baseOfPair(pairs.size(), nullptr);
    for (size_t i = 0; i < pairs.size(); ++i) {
        std::string cutKey = pairs[i].first.substr(0, pairs[i].first.find('['));
        std::string valueName = valueNamePart(cutKey);
        if (!valueName.empty() && metaNames.count(valueName)) continue;
        std::string base;
        int32_t index = 0;
        if (!parseSequenceKey(cutKey, base, index)) continue;
        auto inserted = groups.try_emplace(base);
        if (inserted.second) inserted.first->second.firstIndex = i;
        inserted.first->second.indexValues[index] = i;
        baseOfPair[i] = &inserted.first->first;
    }

    // Every merged group is padded out to its whole span, so the spans of all
    // groups together are bounded before any text is built.
    for (const auto& group : groups) {
        if (group.second.indexValues.size() < 2) continue;
        const int64_t span =
            int64_t(group.second.indexValues.rbegin()->first) - group.second.indexValues.begin()->first + 1;
        if (span > kMaxIndexSpan) continue;  // refused with its own message below
        mergedIndices += span;
        if (mergedIndices > kMaxMergedIndices) {
            throw InputBoundError("numbered keys of all groups together span more than " +
                                  std::to_string(kMaxMergedIndices) + " indices");
        }
    }

    std::vector<std::pair<std::string, std::string>> merged;
    merged.reserve(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (baseOfPair[i]) {
            const SeqGroup& group = groups.at(*baseOfPair[i]);
            if (group.indexValues.size() >= 2) {
                if (group.firstIndex == i) {
                    std::string text;
                    std::string key = mergedGroupPair(*baseOfPair[i], group, pairs, text);
                    merged.emplace_back(std::move(key), std::move(text));
                }
                continue;
            }
        }
        merged.push_back(std::move(pairs[i]));
    }
    return merged;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> mergeSequences(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const std::unordered_set<std::string>& metaNames) {
    int64_t mergedIndices = 0;
    return mergeSequencesWithin(pairs, metaNames, mergedIndices);
}

std::string dataTypeBucketKey(const std::string& dataTypeText) {
    std::string compact;
    for (char c : dataTypeText) {
        if (!isBlank(c)) compact += c;
    }
    if (compact.empty()) return "01";
    if (compact.size() == 1 && isDigit(compact[0])) return "0" + compact;
    return compact;
}

void applyJsonDataToWorkbook(WorkbookContext& context, const Json& json, const fs::path& outputPath) {
    fillJsonDataBuckets(context, json);
    writeWorkbookStage(context, outputPath);
}

void fillJsonDataBuckets(WorkbookContext& context, const Json& json) {
    std::vector<const Json*> records;
    collectDataTypedJsonRoots(json, records);
    if (records.empty()) records.push_back(&json);

    // The bounds hold for the whole file, whatever the number of its records.
    FlatKeyBudget keyBudget;
    int64_t mergedIndices = 0;
    for (const Json* record : records) {
        std::vector<std::pair<std::string, std::string>> pairs;
        flattenInto(*record, "", pairs, 1, keyBudget);
        std::vector<std::pair<std::string, std::string>> merged =
            mergeSequencesWithin(std::move(pairs), context.metaNames, mergedIndices);

        std::string dataType;
        for (const auto& pair : merged) {
            if (pair.first == "DATA_TYPE") {
                dataType = pair.second;
                break;
            }
        }
        JsonDataBucket& bucket = context.jsonData[dataTypeBucketKey(dataType)];
        if (bucket.filled) continue;  // the first record of a data type wins
        bucket.headers.clear();
        bucket.values.clear();
        for (auto& pair : merged) {
            if (isHeaderKey(pair.first)) bucket.headers.push_back(HeaderItem{pair.first, pair.second});
            bucket.values.insert_or_assign(std::move(pair.first), std::move(pair.second));
        }
        bucket.filled = true;
    }
}
