// The data sheets of the workbook and the item rows built for each of them.
#include <algorithm>
#include <stdexcept>

#include "engine.h"
#include "velk_text.h"

namespace {

// The patterns below are matched by hand rather than with std::regex, whose
// matcher recurses once per character and overflows the stack on a long run
// of digits. Each scan finds the leftmost match, as a regex search would.

struct TextMatch {
    size_t begin = std::string::npos;  // npos: no match
    // One past the last matched character, so text.substr(end) is what follows the match.
    size_t end = 0;
    // The captured digits without their brackets or percent sign; group2 is filled only by
    // findKeyRange.
    std::string group1;
    std::string group2;
    bool found() const { return begin != std::string::npos; }
};

// An optional minus sign and at least one digit from pos; npos when absent.
size_t signedDigitsEnd(const std::string& text, size_t pos) {
    size_t digits = pos < text.size() && text[pos] == '-' ? pos + 1 : pos;
    size_t end = digitRunEnd(text, digits);
    // A minus sign with no digit behind it ends where the digits should begin, and so counts as
    // absent.
    return end == digits ? std::string::npos : end;
}

// "[" digits "-" digits "]"
TextMatch findKeyRange(const std::string& text) {
    // A failed try resumes at the very next bracket, so "[[0-9]" still matches from its second
    // one.
    for (size_t open = text.find('['); open != std::string::npos; open = text.find('[', open + 1)) {
        size_t firstEnd = digitRunEnd(text, open + 1);
        // An empty digit run is no match, and the end of the text is tested before the character
        // there is read.
        if (firstEnd == open + 1 || firstEnd >= text.size() || text[firstEnd] != '-') continue;
        size_t secondEnd = digitRunEnd(text, firstEnd + 1);
        if (secondEnd == firstEnd + 1 || secondEnd >= text.size() || text[secondEnd] != ']') continue;
        TextMatch match;
        match.begin = open;
        match.end = secondEnd + 1;
        // In "x[12-345]y" open is 1, firstEnd 4 and secondEnd 8, which gives the groups "12" and
        // "345" and a match from 1 up to 9.
        match.group1 = text.substr(open + 1, firstEnd - open - 1);
        match.group2 = text.substr(firstEnd + 1, secondEnd - firstEnd - 1);
        return match;
    }
    return {};
}

// "%" optional "-" digits
TextMatch findPercentNumber(const std::string& text) {
    for (size_t percent = text.find('%'); percent != std::string::npos; percent = text.find('%', percent + 1)) {
        size_t end = signedDigitsEnd(text, percent + 1);
        if (end == std::string::npos) continue;
        TextMatch match;
        match.begin = percent;
        match.end = end;
        // The sign stays in the group: "a%-3b" gives "-3", with begin 1 and end 4.
        match.group1 = text.substr(percent + 1, end - percent - 1);
        return match;
    }
    return {};
}

// "[%" optional "-" digits "]"
TextMatch findIndexPlaceholder(const std::string& text) {
    for (size_t open = text.find("[%"); open != std::string::npos; open = text.find("[%", open + 1)) {
        size_t end = signedDigitsEnd(text, open + 2);
        // Digits that run to the end of the text, or on to something other than a closing bracket,
        // send the search to the next "[%".
        if (end == std::string::npos || end >= text.size() || text[end] != ']') continue;
        TextMatch match;
        match.begin = open;
        match.end = end + 1;
        match.group1 = text.substr(open + 2, end - open - 2);
        return match;
    }
    return {};
}

// Returns one piece more than there are separators, empty ones included: "A__B" gives "A", "" and
// "B". There is thus always a last piece, which keyTokens relies on when it calls back().
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t found = text.find(separator, start);
        if (found == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

// Tokens between separators; a separator at the very end adds no empty token.
std::vector<std::string> keyTokens(const std::string& text) {
    std::vector<std::string> tokens;
    if (text.empty()) return tokens;
    tokens = splitAt(text, '_');
    // Only one empty token is dropped, so "A__" still gives "A" and "".
    if (tokens.back().empty()) tokens.pop_back();
    return tokens;
}

// One of the sheet's comma-separated data types; read in place, since every
// value of the model is tested against every sheet at every stage.
bool dataTypeFitsSheet(const std::string& dataType, const SheetSpec& spec) {
    const std::string& types = spec.dataTypes;
    size_t start = 0;
    while (true) {
        const size_t comma = types.find(',', start);
        const size_t end = comma == std::string::npos ? types.size() : comma;
        // A whole entry has to match, with no trimming of blanks. In "01,02" the entries compared
        // are positions 0 to 2 and 3 to 5. An empty list counts as one empty entry, which only an
        // empty data type fits.
        if (end - start == dataType.size() && types.compare(start, end - start, dataType) == 0) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

// A "common" value fits whatever wiring the sheet has, so it can appear on the star sheet and on
// the delta sheet of the same topic and data type.
bool wiringFitsSheet(const std::string& wiring, const SheetSpec& spec) {
    return spec.wiring.empty() || spec.wiring == "any" || wiring == spec.wiring || wiring == "common";
}

// A value with neither DO nor DA gets no row on any sheet.
bool valueBelongsToSheet(const ValueMeta& meta, const SheetSpec& spec) {
    return meta.topic == spec.topic && dataTypeFitsSheet(meta.dataType, spec) && wiringFitsSheet(meta.wiring, spec) &&
           (!meta.DO.empty() || !meta.DA.empty());
}

bool isWired(const std::string& wiring) {
    return wiring == "star" || wiring == "delta";
}

// Sequence "8" is tested first and gives the single phase T even on a wired sheet. The sheet's
// wiring counts as well as the value's, so a "common" value on a star sheet becomes three rows.
// The single empty phase stands for one row whose key has no phase part.
std::vector<std::string> expansionPhases(const ValueMeta& meta, const SheetSpec& spec) {
    if (meta.sequence == "8") return {"T"};
    if (isWired(meta.wiring) || isWired(spec.wiring)) return {"A", "B", "C"};
    return {""};
}

// Item "V", phase "A" and key name "G_U[0-1]" give "Value_V_A_G_U[0-1]". buildItem cuts the
// "Value_" prefix off again for the configuration line, so the two must agree on it.
std::string keyOf(const ValueMeta& meta, const std::string& phase, const std::string& keyName) {
    std::string key = "Value_" + meta.item;
    if (!phase.empty()) key += "_" + phase;
    return key + "_" + keyName;
}

// The key name with its index range moved by the value's Offset.
std::string shiftedKeyName(const ValueMeta& meta, const std::string& keyName) {
    int32_t start = 0;
    int32_t end = 0;
    if (!meta.hasOffset || !parseKeyRange(keyName, start, end)) return keyName;
    // An offset of 2 turns "[1-50]" into "[3-52]". The sums are made in 64 bits so that they
    // cannot overflow before checkedInt32 sees them.
    return replaceKeyRange(keyName, checkedInt32(int64_t{start} + meta.offset),
                           checkedInt32(int64_t{end} + meta.offset));
}

// One trailing statistic word removed.
std::string cleanDescSuffix(const std::string& desc) {
    static const char* const words[] = {"平均值", "最大值", "最小值", "95值"};
    for (const char* word : words) {
        // A description that is nothing but the statistic word becomes empty here, and buildItem
        // then shows the key name instead.
        if (endsWith(desc, word)) return desc.substr(0, desc.size() - std::string(word).size());
    }
    return desc;
}

// Leaves offset untouched when the DA has no percent number, so callers set their default first.
bool daOffset(const std::string& da, int32_t& offset) {
    TextMatch match = findPercentNumber(da);
    if (!match.found()) return false;
    offset = stoiLike(match.group1);
    return true;
}

// A DA without a percent number and one with "%0" both give "0".
std::string valueOffsetForDa(const std::string& da) {
    int32_t offset = 0;
    return daOffset(da, offset) ? std::to_string(offset) : "0";
}

// For a ranged value the DA's "[%k]" placeholder becomes the index range it covers.
std::string itemDaFor(const ValueMeta& meta, const std::string& configKey) {
    int32_t start = 0;
    int32_t end = 0;
    // The parsed start and end are not used further; the call only tells whether the key has a
    // range at all. The bounds written below come from the value's own range.
    if (!meta.hasRange || !parseKeyRange(configKey, start, end)) return meta.DA;
    TextMatch match = findIndexPlaceholder(meta.DA);
    if (!match.found()) return meta.DA;
    int32_t k = 0;
    daOffset(meta.DA, k);
    // With "x[%2]" and a range of 1 to 50, the DA becomes "x[3-52]".
    const int32_t first = checkedInt32(int64_t{k} + meta.rangeStart);
    const int32_t last = checkedInt32(int64_t{k} + meta.rangeEnd);
    return meta.DA.substr(0, match.begin) + "[" + std::to_string(first) + "-" + std::to_string(last) + "]" +
           meta.DA.substr(match.end);
}

// A known item name decides before the key is looked at. Otherwise the key is searched, so item
// "X" with key "Value_X_V_RMS" falls under "V". Other items keep their own name as category, and
// only an empty one becomes "Z".
std::string categoryFor(const std::string& item, const std::string& configKey) {
    if (item == "V" || item == "I" || item == "PQ" || item == "F_S" || item == "F_L") return item;
    if (configKey.find("_V_") != std::string::npos) return "V";
    if (configKey.find("_I_") != std::string::npos) return "I";
    if (configKey.find("PQ_") != std::string::npos) return "PQ";
    if (!item.empty()) return item;
    return "Z";
}

// A row without a phase, or with an unlisted one, sorts behind T, A, B and C.
int32_t phaseOrderFor(const std::string& phase) {
    if (phase == "T") return 0;
    if (phase == "A") return 1;
    if (phase == "B") return 2;
    if (phase == "C") return 3;
    return 99;
}

// The rank is the position in statBlocks(), and a block not listed there goes last.
int statBlockRank(const std::string& block) {
    const std::vector<std::string>& blocks = statBlocks();
    const auto found = std::find(blocks.begin(), blocks.end(), block);
    return found == blocks.end() ? 99 : static_cast<int>(found - blocks.begin());
}

int categoryRank(const std::string& category) {
    static const std::map<std::string, int> ranks = {{"V", 0}, {"I", 1}, {"PQ", 2}, {"F_S", 3}, {"F_L", 4}, {"Z", 99}};
    const auto found = ranks.find(category);
    // Unlisted categories share rank 90, which places them after "F_L" but ahead of "Z".
    return found == ranks.end() ? 90 : found->second;
}

// An item with its configuration line up to the measured value, which
// fillMeasuredValues adds.
OutItem buildItem(const ValueMeta& meta, const SheetSpec& spec, const std::string& expansionPhase) {
    const std::string keyName = metaNameToKeyName(meta);
    const std::string configKey = keyOf(meta, expansionPhase, keyName);
    // Only the key used to look up the measured value carries the offset; the configuration key
    // keeps the range as named.
    std::string valueKey = keyOf(meta, expansionPhase, shiftedKeyName(meta, keyName));

    ParsedKey parsed = parseForSort(configKey);
    // The phase found in the key wins, which may be a phase token within the key name itself; the
    // expansion phase only fills a gap.
    if (parsed.phase.empty()) parsed.phase = expansionPhase;

    OutItem out;
    out.statBlock = parsed.statBlock;
    out.category = categoryFor(meta.item, configKey);
    out.phaseOrder = phaseOrderFor(parsed.phase);
    out.displayName = cleanDescSuffix(meta.desc);
    if (out.displayName.empty()) out.displayName = keyName;
    out.phase = parsed.phase;
    const bool plainDescription = meta.topic == "RTDATA" || meta.dataType == "02" || meta.dataType == "03";
    // The configuration text keeps the description whole, with the statistic word that the display
    // name has lost. Without a description the statistic is added to the name, except for
    // real-time values and data types 02 and 03.
    if (!meta.desc.empty()) {
        out.configItem = meta.desc;
    } else {
        out.configItem = plainDescription ? out.displayName : out.displayName + parsed.statBlock;
    }
    out.arrayBase = meta.hasRange ? std::to_string(meta.rangeStart) + "-->" + std::to_string(meta.rangeEnd) : "0";
    out.valueOffset = valueOffsetForDa(meta.DA);
    out.finalOffset = meta.hasOffset ? std::to_string(meta.offset) : "0";
    out.itemDO = meta.DO;
    out.itemDA = itemDaFor(meta, configKey);
    out.itemPath = "DO=\"" + out.itemDO + "\" DA=\"" + out.itemDA + "\"";
    out.configLine = configKey.substr(std::string("Value_").size()) + " = ";
    // Marks where the measured value begins, so that fillMeasuredValues can replace an old value
    // without rebuilding the line.
    out.configHeadSize = out.configLine.size();
    out.valueKey = std::move(valueKey);
    out.sheetWiring = spec.wiring;
    out.hasOffset = meta.hasOffset;
    out.offset = meta.offset;
    return out;
}

// Makes one row per fitting value and phase, in the order of the map and without measured values.
std::vector<OutItem> buildItemRows(const ValueMetaMap& metas, const SheetSpec& spec) {
    std::vector<OutItem> items;
    std::unordered_set<std::string> seen;
    for (const auto& entry : metas) {
        for (const ValueMeta& meta : entry.second) {
            if (!valueBelongsToSheet(meta, spec)) continue;
            for (const std::string& phase : expansionPhases(meta, spec)) {
                // The phase is part of the identity, so the rows of one value stay apart.
                // Description and offset are not: of two values that differ only in those, the
                // first one met supplies the row.
                const std::string identity = meta.topic + "|" + spec.wiring + "|" + meta.item + "|" + meta.sequence +
                                             "|" + phase + "|" + meta.name + "|" + meta.DO + "|" + meta.DA;
                if (!seen.insert(identity).second) continue;
                items.push_back(buildItem(meta, spec, phase));
            }
        }
    }
    return items;
}

}  // namespace

// Numbers the phase letters from 0 in the order of kPhaseLetters.
std::map<std::string, int> phaseRank() {
    std::map<std::string, int> ranks;
    int rank = 0;
    for (const char* phase : kPhaseLetters) ranks[phase] = rank++;
    return ranks;
}

bool parseKeyRange(const std::string& key, int32_t& start, int32_t& end) {
    TextMatch match = findKeyRange(key);
    if (!match.found()) return false;
    const int32_t first = stoiLike(match.group1);
    const int32_t last = stoiLike(match.group2);
    // Both numbers are converted before either output is written, so a throw from the second
    // conversion leaves the caller's values as they were.
    start = first;
    end = last;
    return true;
}

// Replaces the first range only, and returns a key without a range unchanged.
std::string replaceKeyRange(const std::string& key, int64_t start, int64_t end) {
    TextMatch match = findKeyRange(key);
    if (!match.found()) return key;
    return key.substr(0, match.begin) + "[" + std::to_string(start) + "-" + std::to_string(end) + "]" +
           key.substr(match.end);
}

// The list is built on the first call and shared afterwards, so the reference stays valid. No two
// entries have the same topic, data type and wiring, which keeps a star or delta value on at most
// one sheet.
const std::vector<SheetSpec>& sheetSpecs() {
    static const std::vector<SheetSpec> specs = {
        {"星形接线", "HISDATA", "01", "star", true, "cfg_stat_data"},
        {"角型接线", "HISDATA", "01", "delta", true, "cfg_stat_data"},
        {"星型闪变02", "HISDATA", "02", "star", false, "cfg_stat_data"},
        {"角形闪变02", "HISDATA", "02", "delta", false, "cfg_stat_data"},
        {"星型闪变03", "HISDATA", "03", "star", false, "cfg_stat_data"},
        {"角形闪变03", "HISDATA", "03", "delta", false, "cfg_stat_data"},
        {"星型实时", "RTDATA", "01", "star", false, "cfg_3s_data"},
        {"角形实时", "RTDATA", "01", "delta", false, "cfg_3s_data"},
        {"星型实时闪变02", "RTDATA", "02", "star", false, "cfg_3s_data"},
        {"角形实时闪变02", "RTDATA", "02", "delta", false, "cfg_3s_data"},
        {"星型实时闪变03", "RTDATA", "03", "star", false, "cfg_3s_data"},
        {"角形实时闪变03", "RTDATA", "03", "delta", false, "cfg_3s_data"},
    };
    return specs;
}

// An empty front type on either side means no restriction; otherwise the two must be equal.
bool sheetSelectedForFrontType(const SheetSpec& spec, const std::string& frontType) {
    return frontType.empty() || spec.frontType.empty() || spec.frontType == frontType;
}

// The rows come back in building order, not sorted.
std::vector<OutItem> buildItemsForSheet(const ValueMetaMap& metas, const SheetSpec& spec,
                                        const MeasuredValues& values) {
    std::vector<OutItem> items = buildItemRows(metas, spec);
    fillMeasuredValues(items, values);
    return items;
}

// The rows are sorted before they have values, which is possible because no sort criterion looks
// at the configuration line. fillMeasuredValues can complete them later.
std::vector<OutItem> buildSortedItemRows(const ValueMetaMap& metas, const SheetSpec& spec) {
    std::vector<OutItem> items = buildItemRows(metas, spec);
    sortOutItems(items);
    return items;
}

// Can be run again on the same rows with other values, since each line is first cut back to its
// head. A row without a measured value ends after " = ".
void fillMeasuredValues(std::vector<OutItem>& items, const MeasuredValues& values) {
    for (OutItem& item : items) {
        item.configLine.resize(item.configHeadSize);
        const auto measured = values.find(item.valueKey);
        if (measured != values.end()) item.configLine += measured->second;
    }
}


void sortOutItems(std::vector<OutItem>& items) {
    // Positions are sorted instead of the items, with the ranks read once per
    // item: the sort makes the same comparisons in the same sequence, so the
    // order is the same, without moving whole items at every step.
    struct SortKey {
        int block;
        int category;
        // Index into items, which therefore must keep its order until the sort has finished.
        size_t pos;
    };
    std::vector<SortKey> keys;
    keys.reserve(items.size());
    for (size_t pos = 0; pos < items.size(); ++pos) {
        keys.push_back({statBlockRank(items[pos].statBlock), categoryRank(items[pos].category), pos});
    }
    // The order is statistic block, category, phase, display name and then path, with names and
    // paths compared as plain strings. Rows equal in all five may come out in any order, because
    // std::sort is not stable.
    std::sort(keys.begin(), keys.end(), [&items](const SortKey& a, const SortKey& b) {
        if (a.block != b.block) return a.block < b.block;
        if (a.category != b.category) return a.category < b.category;
        const OutItem& itemA = items[a.pos];
        const OutItem& itemB = items[b.pos];
        if (itemA.phaseOrder != itemB.phaseOrder) return itemA.phaseOrder < itemB.phaseOrder;
        const int name = itemA.displayName.compare(itemB.displayName);
        if (name != 0) return name < 0;
        return itemA.itemPath < itemB.itemPath;
    });
    std::vector<OutItem> sorted;
    sorted.reserve(items.size());
    // Moving starts only now because the comparison reads the items through their positions. Each
    // position occurs once, so no item is moved from twice.
    for (const SortKey& key : keys) sorted.push_back(std::move(items[key.pos]));
    items = std::move(sorted);
}

// Takes a key apart from its end. With "A" as a phase letter, "Value_V_A_G_U[0-1]" is cut at the
// bracket, the last phase token is "A", and the metric "G_U" behind it gives the block "95值" and
// the metric "U".
ParsedKey parseForSort(const std::string& key) {
    const std::vector<std::string> tokens = keyTokens(key.substr(0, key.find('[')));
    static const std::map<std::string, int> ranks = phaseRank();
    ParsedKey parsed;
    size_t phasePos = tokens.size();
    // Searching backwards makes the last phase token count when an earlier token, such as the
    // item, looks like one too.
    for (size_t i = tokens.size(); i-- > 0;) {
        if (ranks.count(tokens[i])) {
            phasePos = i;
            parsed.phase = tokens[i];
            break;
        }
    }
    if (phasePos + 1 < tokens.size()) {
        for (size_t i = phasePos + 1; i < tokens.size(); ++i) {
            if (i > phasePos + 1) parsed.metric += "_";
            parsed.metric += tokens[i];
        }
    } else if (!tokens.empty()) {
        // With no phase in the key, or nothing behind it, the last token alone is the metric. A
        // token holds no underscore, so none of the prefixes below can match and the block is
        // "平均值".
        parsed.metric = tokens.back();
    }
    // Only one prefix is taken off, so "MAX_G_U" gives the block "最大值" and the metric "G_U".
    if (startsWith(parsed.metric, "G_")) {
        parsed.statBlock = "95值";
        parsed.metric.erase(0, 2);
    } else if (startsWith(parsed.metric, "MAX_")) {
        parsed.statBlock = "最大值";
        parsed.metric.erase(0, 4);
    } else if (startsWith(parsed.metric, "MIN_")) {
        parsed.statBlock = "最小值";
        parsed.metric.erase(0, 4);
    } else {
        parsed.statBlock = "平均值";
    }
    return parsed;
}
