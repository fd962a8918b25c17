// Origin reports: loading, matching item rows to records, and the comparison result.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "engine.h"
#include "json_limits.h"
#include "platform.h"
#include "velk_text.h"

namespace {

// Whether the text, blanks around it aside, is "null" in any case.
bool isNullText(const std::string& value) {
    const size_t first = value.find_first_not_of(kBlankCharacters);
    // Fewer than four characters from the first non-blank on cannot hold the word, and the check
    // keeps the loop inside the text. " Null " passes; "nullx" is turned down by the last search.
    if (first == std::string::npos || value.size() - first < 4) return false;
    static const char null[] = "null";
    for (size_t i = 0; i < 4; ++i) {
        if (asciiLower(value[first + i]) != null[i]) return false;
    }
    return value.find_first_not_of(kBlankCharacters, first + 4) == std::string::npos;
}

bool hasNullJsonValue(const std::vector<std::string>& jsonValues) {
    for (const std::string& value : jsonValues) {
        if (isNullText(value)) return true;
    }
    return false;
}

// ---- loading ---------------------------------------------------------------

// The root's report name text; false when it is the file name.
bool reportNameOf(const Json& root, std::string& name) {
    if (!root.is_object()) return false;
    // The first of these keys that is present wins, even when its value is an empty string.
    for (const char* key : {"rpt_id", "rpt_name", "report_name"}) {
        auto it = root.find(key);
        if (it != root.end()) {
            name = jsonScalarForOutput(*it);
            return true;
        }
    }
    auto it = root.find("rpt_no");
    if (it == root.end()) return false;
    name = "rpt_no=" + jsonScalarForOutput(*it);
    return true;
}

// The values of originHeaderKeys() in the root, "" for those it lacks.
void headerValuesOf(const Json& root, std::vector<std::string>& values) {
    const std::vector<std::string>& keys = originHeaderKeys();
    // Positions follow originHeaderKeys(). The vector is reused from root to root, so each slot is
    // cleared first; otherwise a root lacking a key would take over the value of the root before
    // it.
    values.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        values[i].clear();
        if (!root.is_object()) continue;
        auto it = root.find(keys[i]);
        if (it != root.end()) values[i] = jsonScalarForOutput(*it);
    }
}

// Polynomial hashes of key pieces, two of them modulo 2^31 - 1 side by side,
// so the shape around any bracket group is hashed in constant time once the
// key's prefix hashes are known.
constexpr uint64_t kHashModulus = 2147483647;
// Both bases are below 2^27 and the values below 2^31, so a product plus a byte code stays far
// inside 64 bits.
constexpr uint64_t kHashBases[2] = {131542391, 1000003};

struct PieceHash {
    uint64_t value[2] = {0, 0};
    size_t length = 0;
};

// Adding one keeps a NUL byte from counting as zero, which would let leading NUL bytes vanish from
// a hash.
uint64_t byteCode(char c) { return uint64_t(static_cast<unsigned char>(c)) + 1; }

class KeyHashes {
public:
    KeyHashes() = default;
    explicit KeyHashes(const std::string& key) { assign(key); }
    // Hashes `key`, reusing the tables of the previous key.
    void assign(const std::string& key) {
        for (int h = 0; h < 2; ++h) {
            prefix_[h].assign(key.size() + 1, 0);
            power_[h].assign(key.size() + 1, 1);
            for (size_t i = 0; i < key.size(); ++i) {
                // Entry i of prefix_ hashes the first i bytes and entry i of power_ is the base to
                // the power i. The tables hold one entry more than the key has bytes, so pieces
                // that are empty or end at the key's end need no special case.
                prefix_[h][i + 1] = (prefix_[h][i] * kHashBases[h] + byteCode(key[i])) % kHashModulus;
                power_[h][i + 1] = power_[h][i] * kHashBases[h] % kHashModulus;
            }
        }
    }
    // The hash of key[begin, end).
    PieceHash piece(size_t begin, size_t end) const {
        PieceHash hash;
        hash.length = end - begin;
        for (int h = 0; h < 2; ++h) {
            // The part before `begin` is scaled by the piece's length and taken away: for "ab",
            // piece(1, 2) is (a * base + b) - a * base = b. The modulus is added first so the
            // unsigned difference cannot wrap below zero.
            hash.value[h] =
                (prefix_[h][end] + kHashModulus - prefix_[h][begin] * power_[h][end - begin] % kHashModulus) %
                kHashModulus;
        }
        return hash;
    }

private:
    std::vector<uint64_t> prefix_[2];
    std::vector<uint64_t> power_[2];
};

// The same hash as KeyHashes(text).piece(0, text.size()), without its tables.
PieceHash hashOf(const std::string& text) {
    PieceHash hash;
    hash.length = text.size();
    for (int h = 0; h < 2; ++h) {
        uint64_t value = 0;
        // This recurrence must stay the same as in KeyHashes::assign, since records are filed with
        // one and looked up with the other.
        for (const char c : text) value = (value * kHashBases[h] + byteCode(c)) % kHashModulus;
        hash.value[h] = value;
    }
    return hash;
}

// One number for the shape prefix + "[digits]" + suffix.
uint64_t shapeHash(const PieceHash& prefix, const PieceHash& suffix) {
    uint64_t joined[2];
    for (int h = 0; h < 2; ++h) {
        uint64_t power = 1;
        uint64_t base = kHashBases[h];
        // Repeated squaring raises the base to suffix.length, so `joined` becomes the hash of
        // prefix and suffix written together, without the bracket group.
        for (size_t e = suffix.length; e > 0; e >>= 1) {
            if (e & 1) power = power * base % kHashModulus;
            base = base * base % kHashModulus;
        }
        joined[h] = (prefix.value[h] * power + suffix.value[h]) % kHashModulus;
    }
    // Each joined value is below 2^31, so the two fill 62 bits without overlap. The prefix length
    // tells where the group stood: "a[1]b" and "ab[1]" both join to "ab" but differ in that
    // length.
    return ((joined[0] << 31) | joined[1]) ^ (uint64_t(prefix.length) * 0x9E3779B97F4A7C15ULL);
}

// Files every "[digits]" group of a record key under the shape around it.
// `hashes` is scratch space, kept across keys so its tables are allocated once.
void indexBracketGroups(OriginData& origin, const std::string& key, size_t recordPos, KeyHashes& hashes) {
    // The tables are built at the first usable group, so a key without one costs no hashing here.
    bool hashed = false;
    for (size_t open = key.find('['); open != std::string::npos; open = key.find('[', open + 1)) {
        size_t close = open + 1;
        while (close < key.size() && isDigit(key[close])) ++close;
        // Groups such as "[]", "[x]" or "[1-3]" are passed over, and the search goes on right
        // after their opening bracket.
        if (close == open + 1 || close >= key.size() || key[close] != ']') continue;
        if (!hashed) {
            hashes.assign(key);
            hashed = true;
        }
        // Two groups of one key can share a hash; the index keeps the record once.
        origin.rangeIndex.add(shapeHash(hashes.piece(0, open), hashes.piece(close + 1, key.size())), recordPos);
    }
}

void appendRecord(OriginData& origin, const std::string& key, std::string_view value, KeyHashes& hashes) {
    // The count before adding is the new record's position, and both indexes store it. Their new
    // entries stay invisible to find() until matchOrigin settles them.
    size_t pos = origin.store.recordCount();
    origin.store.addRecord(key, value);
    origin.keyIndex.add(keyHash(key), pos);
    indexBracketGroups(origin, key, pos, hashes);
}

// ---- matching --------------------------------------------------------------

std::string phaseCode(const std::string& phase, const std::string& wiring) {
    bool delta = wiring == "delta";
    if (phase == "A") return delta ? "phsAB" : "phsA";
    if (phase == "B") return delta ? "phsBC" : "phsB";
    if (phase == "C") return delta ? "phsCA" : "phsC";
    // A phase other than A, B or C leaves the bare stem, so "phs*" becomes "phs".
    return "phs";
}

std::string replacePhasePlaceholder(const std::string& da, const std::string& code) {
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t found = da.find("phs*", pos);
        if (found == std::string::npos) break;
        out.append(da, pos, found - pos);
        out += code;
        // The scan resumes behind the placeholder, so inserted text is not searched again; a text
        // without a placeholder is copied whole.
        pos = found + 4;
    }
    out.append(da, pos, std::string::npos);
    return out;
}

// A range key taken apart: "U[1-3].x" gives prefix "U", lo 1, hi 3 and suffix ".x".
struct OriginRangePath {
    std::string prefix;
    int32_t lo = 0;
    int32_t hi = 0;
    std::string suffix;
};

// "^(.+)\[(\d+)-(\d+)\](.*)$": the last bracketed range after a non-empty
// prefix. Like "." in that pattern, neither part may hold a line break.
bool parseOriginRangePath(const std::string& key, OriginRangePath& range) {
    if (key.find_first_of("\n\r") != std::string::npos) return false;
    // Going from the right makes the last range win: "a[1-3]b[2-5]" gives prefix "a[1-3]b" and 2
    // to 5. The test open > 0 demands a prefix and also keeps open - 1 from wrapping around.
    for (size_t open = key.rfind('['); open != std::string::npos && open > 0; open = key.rfind('[', open - 1)) {
        size_t loEnd = digitRunEnd(key, open + 1);
        if (loEnd == open + 1 || loEnd >= key.size() || key[loEnd] != '-') continue;
        size_t hiEnd = digitRunEnd(key, loEnd + 1);
        if (hiEnd == loEnd + 1 || hiEnd >= key.size() || key[hiEnd] != ']') continue;
        range.prefix = key.substr(0, open);
        // A bound beyond int32 raises the error of stoiLike here; the key is not then treated as
        // one without a range.
        range.lo = stoiLike(key.substr(open + 1, loEnd - open - 1));
        range.hi = stoiLike(key.substr(loEnd + 1, hiEnd - loEnd - 1));
        range.suffix = key.substr(hiEnd + 1);
        return true;
    }
    return false;
}

// The number in the brackets of a record's key, with the record's position in the store.
struct IndexedRecord {
    int32_t index = 0;
    size_t recordPos = 0;
};

// Whether `key` is prefix + "[" + digits + "]" + suffix.
bool hasShape(std::string_view key, const std::string& prefix, const std::string& suffix) {
    // The 3 stands for two brackets and at least one digit. The test also keeps prefix and suffix
    // from overlapping in a short key, and the positions below inside the key.
    if (key.size() < prefix.size() + suffix.size() + 3) return false;
    if (key.compare(0, prefix.size(), prefix) != 0) return false;
    if (key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    size_t open = prefix.size();
    size_t close = key.size() - suffix.size() - 1;
    if (key[open] != '[' || key[close] != ']') return false;
    for (size_t i = open + 1; i < close; ++i) {
        if (!isDigit(key[i])) return false;
    }
    return true;
}

// Candidates of a range key grouped by origin index, each group in record order.
// Different shapes can share a hash, so every entry is checked against the
// shape itself.
std::map<int32_t, std::vector<IndexedRecord>> rangeCandidates(const OriginData& origin, const OriginRangePath& range) {
    std::map<int32_t, std::vector<IndexedRecord>> groups;
    const RecordIndex::Range found = origin.rangeIndex.find(shapeHash(hashOf(range.prefix), hashOf(range.suffix)));
    for (const RecordIndex::Entry* entry = found.first; entry != found.second; ++entry) {
        const size_t recordPos = entry->pos;
        const std::string_view key = origin.store.recordKey(recordPos);
        if (!hasShape(key, range.prefix, range.suffix)) continue;
        // The 2 taken off is the pair of brackets: in "U[12].x" with prefix "U" and suffix ".x", 7
        // - 1 - 2 - 2 leaves the two digits "12".
        const std::string digits(
            key.substr(range.prefix.size() + 1, key.size() - range.prefix.size() - range.suffix.size() - 2));
        groups[origin.store.recordOriginIndex(recordPos)].push_back(IndexedRecord{stoiLike(digits), recordPos});
    }
    return groups;
}

// A group needs a record inside lo..hi to be considered. One that holds lo itself beats one that
// does not; after that the higher count wins. For 1..3, a group with just 1 beats a group with 2
// and 3. chosenIndex is written only when a group is chosen.
const std::vector<IndexedRecord>* chooseRangeGroup(const std::map<int32_t, std::vector<IndexedRecord>>& groups,
                                                   int32_t lo, int32_t hi, int32_t& chosenIndex) {
    const std::vector<IndexedRecord>* chosen = nullptr;
    size_t chosenCount = 0;
    bool chosenHoldsLo = false;
    for (const auto& group : groups) {
        size_t count = 0;
        bool holdsLo = false;
        for (const IndexedRecord& candidate : group.second) {
            if (candidate.index >= lo && candidate.index <= hi) ++count;
            if (candidate.index == lo) holdsLo = true;
        }
        if (count == 0) continue;
        // The count must be strictly greater, so on a tie the group with the lower origin index,
        // visited first in the map, stays chosen.
        bool better = !chosen || (holdsLo && !chosenHoldsLo) || (holdsLo == chosenHoldsLo && count > chosenCount);
        if (better) {
            chosen = &group.second;
            chosenIndex = group.first;
            chosenCount = count;
            chosenHoldsLo = holdsLo;
        }
    }
    return chosen;
}

OriginMatch matchRange(const OriginData& origin, const OriginRangePath& range, int32_t lo, int32_t hi,
                       UseMarks& used) {
    std::map<int32_t, std::vector<IndexedRecord>> groups = rangeCandidates(origin, range);
    int32_t chosenIndex = -1;
    const std::vector<IndexedRecord>* chosen = chooseRangeGroup(groups, lo, hi, chosenIndex);
    if (!chosen) return OriginMatch();

    std::map<int32_t, size_t> firstByIndex;
    // emplace keeps the first record of an index, so a later duplicate is neither shown nor marked
    // as used.
    for (const IndexedRecord& candidate : *chosen) firstByIndex.emplace(candidate.index, candidate.recordPos);
    // The match covers the whole span of the chosen group, not just the wanted part: records 1, 2
    // and 4 give 1-4 even when 1 to 2 was asked for. compareItemRow finds the wanted start in it
    // through match.indices.
    int32_t min = firstByIndex.begin()->first;
    int32_t max = firstByIndex.rbegin()->first;
    std::string key = range.prefix + "[" + std::to_string(min) + "-" + std::to_string(max) + "]" + range.suffix;
    // The bound is tested before the loop, which writes one entry per index, gaps included. The
    // span is computed in 64 bits because 0 to 2147483647 covers one index more than int32 can
    // count.
    if (int64_t(max) - min + 1 > kMaxIndexSpan) {
        throw std::runtime_error("origin records of " + key + " span more than " + std::to_string(kMaxIndexSpan) +
                                 " indices");
    }

    OriginMatch match;
    match.key = key;
    match.group = chosenIndex;
    match.rangeStart = min;
    match.rangeEnd = max;
    auto next = firstByIndex.begin();
    // A 64-bit counter can pass max even when max is the largest int32. An index without a record
    // adds its comma and no text: 1=5, 2=6, 4=7 gives "5,6,,7", which keeps later values in their
    // places.
    for (int64_t i = min; i <= max; ++i) {
        match.indices.push_back(static_cast<int32_t>(i));
        if (i > min) match.value += ",";
        if (next != firstByIndex.end() && next->first == i) {
            const OriginRecord record = origin.store.record(next->second);
            match.value += record.value;
            used.insert(next->second);
            // The name comes from the lowest index whose record has one.
            if (match.reportName.empty()) match.reportName = record.reportName;
            ++next;
        }
    }
    return match;
}

// The first record of the key not yet used, or the first of the key when all are.
OriginMatch matchExact(const OriginData& origin, const std::string& key, UseMarks& used) {
    const RecordIndex::Range found = origin.keyIndex.find(keyHash(key));
    bool haveFirst = false;
    size_t pos = 0;
    // Rows that repeat a key get its records in turn: with two records, three rows receive the
    // first, the second and then the first again.
    for (const RecordIndex::Entry* entry = found.first; entry != found.second; ++entry) {
        if (origin.store.recordKey(entry->pos) != key) continue;
        if (!haveFirst) {
            pos = entry->pos;
            haveFirst = true;
        }
        if (!used.contains(entry->pos)) {
            pos = entry->pos;
            break;
        }
    }
    if (!haveFirst) return OriginMatch();
    used.insert(pos);
    const OriginRecord record = origin.store.record(pos);
    // match.indices is not filled here; comparisonStyle takes an empty list as the sign that
    // positions count from the front of the value.
    OriginMatch match;
    match.key = key;
    match.value = record.value;
    match.reportName = record.reportName;
    match.group = record.originIndex;
    return match;
}

// ---- comparison --------------------------------------------------------------

// "^\s*(-?\d+)\s*-->\s*(-?\d+)\s*$"
bool parseArrayBaseRange(const std::string& text, int32_t& start, int32_t& end) {
    size_t pos = 0;
    // Both helpers move the shared `pos`, so the calls below must follow the order of the pattern.
    auto skipBlanks = [&]() {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
    };
    // A minus sign is accepted but a plus sign is not. On failure `pos` may already stand behind
    // the sign, which does no harm because the caller gives up at once.
    auto readInteger = [&](std::string& digits) {
        size_t begin = pos;
        if (pos < text.size() && text[pos] == '-') ++pos;
        size_t digitsBegin = pos;
        pos = digitRunEnd(text, pos);
        if (pos == digitsBegin) return false;
        digits = text.substr(begin, pos - begin);
        return true;
    };
    std::string first;
    std::string second;
    skipBlanks();
    if (!readInteger(first)) return false;
    skipBlanks();
    // `pos` is at most the text's size, so compare does not throw; a remainder that is too short
    // is simply unequal.
    if (text.compare(pos, 3, "-->") != 0) return false;
    pos += 3;
    skipBlanks();
    if (!readInteger(second)) return false;
    skipBlanks();
    if (pos != text.size()) return false;
    // A text that does not fit the pattern has returned by now with start and end untouched. A
    // number outside int32 raises an error instead of returning false. " 0 --> 3 " gives 0 and 3.
    start = stoiLike(first);
    end = stoiLike(second);
    return true;
}

// The wanted index range of an item: its array base shifted by its value offset.
void wantedRange(const OutItem& item, int32_t& start, int32_t& end) {
    // Set first, so that the early return, also taken for a reversed range such as "3 --> 1",
    // reports no range.
    start = kNoBound;
    end = kNoBound;
    int32_t s = 0;
    int32_t e = 0;
    if (!parseArrayBaseRange(item.arrayBase, s, e) || e < s) return;
    // An offset that is no number, or leaves 32 bits by itself, shifts nothing.
    int32_t offset = 0;
    bool hasOffset = false;
    std::string offsetText = trimCopy(item.valueOffset);
    if (!offsetText.empty()) {
        try {
            offset = stoiLike(offsetText);
            hasOffset = true;
        } catch (const std::runtime_error&) {
        }
    }
    if (hasOffset) {
        // The sum is made in 64 bits and then checked, so leaving int32 is an error and not a
        // wrapped index. "1 --> 3" with offset "10" gives 11 to 13.
        s = checkedInt32(int64_t(s) + offset);
        e = checkedInt32(int64_t(e) + offset);
    }
    start = s;
    end = e;
}

std::string comparisonStyle(OriginData* origin, const RowComparison& row, int32_t start,
                            const std::vector<std::string>& jsonValues) {
    // This comes before the test for an origin, so a null value is marked red even when nothing
    // was loaded to compare with.
    if (hasNullJsonValue(jsonValues)) return "MatchRed";
    if (!origin) return "";
    if (!row.matched) return "MatchRed";
    // Without a wanted range the values are compared from the front, and further origin values
    // behind them do not spoil the match.
    if (start == kNoBound) return valuesEqualForCompare(jsonValues, row.originValues, 0) ? "MatchGreen" : "MatchOrange";
    // For an exact match `start` is a zero-based position in the value's list: start 2 sets the
    // first JSON value against the third origin value.
    if (row.match.indices.empty()) {
        return valuesEqualForCompare(jsonValues, row.originValues, start) ? "MatchGreen" : "MatchOrange";
    }
    for (size_t i = 0; i < jsonValues.size(); ++i) {
        // For a range match the origin index is first turned into a position: with indices 4 to 8,
        // index 5 is at position 1. An index outside the match gives -1 and so orange.
        int32_t d = displayIndexForOriginIndex(row.match.indices, int64_t(start) + int64_t(i));
        if (d < 0 || size_t(d) >= row.originValues.size() ||
            compareValueKey(row.originValues[size_t(d)]) != compareValueKey(jsonValues[i])) {
            return "MatchOrange";
        }
    }
    return "MatchGreen";
}

std::string originFieldFor(const RowComparison& row, const OutItem& item, const std::string& key) {
    if (row.match.value.empty()) return "";
    // The field names the range of records found, which may be wider than the one asked for.
    // Otherwise a range in itemDA is used, and failing that the key stays as it is.
    if (row.match.rangeStart != kNoBound && row.match.rangeEnd != kNoBound) {
        return replaceKeyRange(key, row.match.rangeStart, row.match.rangeEnd);
    }
    int32_t a = 0;
    int32_t b = 0;
    if (parseKeyRange(item.itemDA, a, b)) return replaceKeyRange(key, a, b);
    return key;
}

}  // namespace

const std::vector<std::string>& originHeaderKeys() {
    // Built at the first call and kept, so the returned reference stays valid. headerValuesOf
    // stores values by position in this list, so changing its order changes the meaning of those
    // positions.
    static const std::vector<std::string> keys = {"rpt_no", "data_time", "mp_id", "rpt_id", "voltage_level",
                                                  "v_wiring_type"};
    return keys;
}

namespace {

// Counts each root handed over by the parser, including those skipped after a failed one. The
// increments can be relaxed since no other data is ordered by this number.
std::atomic<uint64_t> rootsParsed{0};

}  // namespace

uint64_t originRootsParsed() { return rootsParsed.load(); }

void addOriginFileToContext(WorkbookContext& context, const fs::path& path, int32_t originIndex) {
    // With `whole` false, roots loaded before one that is no object stay in the context although
    // the call throws.
    loadOriginFile(context, path, originIndex, nullptr, false);
}

void loadOriginFile(WorkbookContext& context, const fs::path& path, int32_t originIndex,
                    const std::atomic<bool>* stop, bool whole) {
    // A null `stop` means the load cannot be interrupted. The flag is looked at before the file is
    // read and again at each root, so a root being parsed is finished first.
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    if (stopped()) throw OriginLoadStopped();
    const std::string text = readAll(path);
    const std::string fileName = velkPathToUtf8(path.filename());
    OriginData& origin = context.origin;
    // The state to return to on failure, taken before anything is added. The two index sizes serve
    // for this because nothing in this function settles the indexes, so new entries stay at their
    // ends.
    const OriginStore::Mark start = origin.store.mark();
    const size_t keyEntries = origin.keyIndex.size();
    const size_t rangeEntries = origin.rangeIndex.size();
    // Roots are parsed one at a time and only their records kept. A root that
    // is no object fails the file once the roots after it have been checked
    // too, so that a fault in their text, reported first, leaves the context
    // as before the file.
    bool failedRoot = false;
    // Set just before the one error that may leave earlier roots in place; parse errors, a stop
    // and exhausted memory reach the handler with it false.
    bool noObjectFailure = false;
    bool loadedRoot = false;
    std::string reportName;
    std::vector<std::string> headerValues;
    KeyHashes hashes;
    try {
        origin.store.beginFile(fileName, originIndex);
        // A UTF-8 byte order mark is skipped, since it is not part of the JSON text.
        const size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        parseJsonRootsOneByOne(text, bom, [&](Json& root) {
            rootsParsed.fetch_add(1, std::memory_order_relaxed);
            if (stopped()) throw OriginLoadStopped();
            if (failedRoot) return;
            const bool named = reportNameOf(root, reportName);
            headerValuesOf(root, headerValues);
            // A null name tells the store that the root has no name key of its own.
            origin.store.addRoot(named ? &reportName : nullptr, headerValues);
            if (!root.is_object()) {
                failedRoot = true;
                return;
            }
            auto mms = root.find("mms_json");
            // Without an object under mms_json the root's own members become the records, header
            // members such as rpt_no among them.
            const Json& values = (mms != root.end() && mms->is_object()) ? *mms : root;
            for (const auto& member : values.items()) {
                const Json& value = member.value();
                // A string is stored without quotes, so "5" and 5 leave the same text; an array
                // such as [1,2] is stored as its JSON text.
                if (value.is_string()) {
                    appendRecord(origin, member.key(), value.get_ref<const std::string&>(), hashes);
                } else {
                    appendRecord(origin, member.key(), compactJson(value), hashes);
                }
            }
            loadedRoot = true;
        });
        // Reached once the parser has gone through the entire text, so a syntax error in a later
        // root has already been thrown in place of this one.
        if (failedRoot) {
            noObjectFailure = true;
            throw std::runtime_error("origin file does not contain an object mms_json: " + velkPathToUtf8(path));
        }
    } catch (...) {
        // A whole file, or one whose text is at fault, adds nothing; otherwise
        // what came before a root that is no object stays, with its header.
        if (whole || !noObjectFailure) {
            // Store and indexes are cut back together; an index entry left behind would point at a
            // record that is gone, or later at a different one.
            origin.store.truncate(start);
            origin.keyIndex.truncate(keyEntries);
            origin.rangeIndex.truncate(rangeEntries);
        } else if (loadedRoot) {
            // The exception still goes on to the caller, but the records kept from earlier roots
            // must count as a loaded origin.
            context.hasOrigin = true;
        }
        throw;
    }
    if (loadedRoot) context.hasOrigin = true;
}

void addWholeOriginFileToContext(WorkbookContext& context, const fs::path& path, int32_t originIndex) {
    // With `whole` true any failure takes back everything the file added.
    loadOriginFile(context, path, originIndex, nullptr, true);
}

OriginMatch matchOrigin(OriginData* origin, const std::string& DO, const std::string& DA, const std::string& phase,
                        const std::string& wiring, int32_t lo, int32_t hi, UseMarks* used) {
    if (!origin || DO.empty() || DA.empty()) return OriginMatch();
    // Records loaded since the last match are sorted into the indexes once.
    origin->keyIndex.settle();
    // Both indexes are settled because find() sees settled entries alone; it returns at once when
    // nothing was added.
    origin->rangeIndex.settle();
    // Callers that pass no marks share those of the origin, so one call's match influences which
    // record a later call gets for the same key.
    UseMarks& marks = used ? *used : origin->used;
    // DO "M1" and DA "phs*.x" with phase A give "M1$phsA.x", or "M1$phsAB.x" when the wiring is
    // "delta".
    const std::string key = DO + "$" + replacePhasePlaceholder(DA, phaseCode(phase, wiring));

    OriginRangePath range;
    // A reversed range such as "[5-2]" is not expanded; the key is then looked up literally,
    // brackets included.
    if (parseOriginRangePath(key, range) && range.hi >= range.lo) {
        // Each bound falls back separately on the one written in the key.
        int32_t wantedLo = lo == kNoBound ? range.lo : lo;
        int32_t wantedHi = hi == kNoBound ? range.hi : hi;
        return matchRange(*origin, range, wantedLo, wantedHi, marks);
    }
    return matchExact(*origin, key, marks);
}

RowComparison compareItemRow(OriginData* origin, const OutItem& item, const std::string& key,
                             const std::vector<std::string>& jsonValues) {
    RowComparison row;
    int32_t start = kNoBound;
    int32_t end = kNoBound;
    wantedRange(item, start, end);
    row.match = matchOrigin(origin, item.itemDO, item.itemDA, item.phase, item.sheetWiring, start, end);
    // No match shows one empty origin value, as splitting and rounding "" gives.
    row.originValues = row.match.value.empty() ? std::vector<std::string>(1)
                                               : roundOriginValuesForDisplay(splitCommaValues(row.match.value));
    // A record whose value is empty counts as not matched, the same rule originFieldFor applies.
    row.matched = origin && !row.match.value.empty();
    int32_t keyStart = 0;
    int32_t keyEnd = 0;
    // A position is picked only when the item, the match and the key each have a range. It is -1
    // when the wanted start is not among the matched indices.
    if (start != kNoBound && row.match.rangeStart != kNoBound && row.matched && parseKeyRange(key, keyStart, keyEnd)) {
        row.pickIndex = displayIndexForOriginIndex(row.match.indices, start);
    }
    // The style and the field are derived from match, originValues and matched, so these must be
    // filled in before.
    row.style = comparisonStyle(origin, row, start, jsonValues);
    row.originField = originFieldFor(row, item, key);
    return row;
}

bool parseNumberValue(const std::string& text, double& number) {
    const std::string trimmed = trimCopy(text);
    if (trimmed.empty()) return false;
    const char* begin = trimmed.c_str();
    char* stop = nullptr;
    // strtold sets errno on a range error but does not reset it, so an old ERANGE would otherwise
    // reject a good number.
    errno = 0;
    long double value = std::strtold(begin, &stop);
    if (stop == begin || errno == ERANGE) return false;
    // The trimmed text ends in no blank, so the whole of it must have been read
    // (a NUL byte inside it stops the read early).
    if (size_t(stop - begin) != trimmed.size()) return false;
    double asDouble = static_cast<double>(value);
    // Turns down "inf" and "nan", which strtold reads, and values that a wider long double holds
    // but a double does not. `number` is written only on success.
    if (!std::isfinite(asDouble)) return false;
    number = asDouble;
    return true;
}

std::string fixedSixNumber(double number) {
    std::string text = fixedSixDecimals(number);
    // A tiny negative such as -0.0000001 rounds to this text; without the sign it compares equal
    // to zero.
    if (text == "-0.000000") return "0.000000";
    return text;
}

namespace {

// The six-decimal text of a plain decimal ("-"? up to nine digits, then "."
// and one to six digits, or none), read off its digits. Such a number is
// below 2^30, where the double read for it lies within 2^-23 of it, far inside
// the rounding to six places: the text is the one reading and formatting the
// number give, without either.
bool plainDecimalSixText(const std::string& text, std::string& out) {
    size_t pos = text.empty() || text[0] != '-' ? 0 : 1;
    const size_t integerBegin = pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    const size_t integerEnd = pos;
    // Texts such as ".5", "5.", "+5" or "1e3" return false here or below and are left to
    // parseNumberValue.
    if (integerEnd == integerBegin || integerEnd - integerBegin > 9) return false;
    size_t fractionBegin = integerEnd;
    if (pos < text.size()) {
        if (text[pos] != '.') return false;
        fractionBegin = ++pos;
        while (pos < text.size() && isDigit(text[pos])) ++pos;
        if (pos != text.size() || pos == fractionBegin || pos - fractionBegin > 6) return false;
    }
    const size_t fractionEnd = pos;
    // Leading zeros are skipped but the last integer digit is kept: "-007.5" becomes "-7.500000"
    // and "000" becomes "0.000000".
    size_t significant = integerBegin;
    while (significant + 1 < integerEnd && text[significant] == '0') ++significant;
    // The number is zero when the remaining integer part is "0" and no fraction digit differs from
    // '0'; this decides whether the minus sign is written.
    bool zero = text.compare(significant, integerEnd - significant, "0") == 0;
    for (size_t i = fractionBegin; i < fractionEnd; ++i) zero = zero && text[i] == '0';
    out.clear();
    if (!zero && integerBegin == 1) out += '-';  // a negative zero is written as zero
    out.append(text, significant, integerEnd - significant);
    out += '.';
    out.append(text, fractionBegin, fractionEnd - fractionBegin);
    out.append(6 - (fractionEnd - fractionBegin), '0');
    return true;
}

// The six-decimal text of a trimmed text that reads as a number.
bool sixDecimalNumberText(const std::string& trimmed, std::string& out) {
    // Both ways must give the same text for the same number, since their results are compared with
    // each other: "1.5" and "15e-1" both become "1.500000".
    if (plainDecimalSixText(trimmed, out)) return true;
    double number = 0;
    if (!parseNumberValue(trimmed, number)) return false;
    out = fixedSixNumber(number);
    return true;
}

}  // namespace

std::string compareValueKey(const std::string& text) {
    std::string trimmed = trimCopy(text);
    std::string key;
    // Numbers are equal when they agree to six decimals, so "1" equals "1.0000004". Other texts
    // are compared without regard to blanks around them or to ASCII case.
    if (sixDecimalNumberText(trimmed, key)) return key;
    return asciiLowerCopy(trimmed);
}

bool valuesEqualForCompare(const std::vector<std::string>& a, const std::vector<std::string>& b, int64_t start) {
    // `b` may be longer than start plus the size of `a`, but not shorter: two values at start 3
    // fit into five, at start 4 they do not.
    if (start < 0 || int64_t(b.size()) < start + int64_t(a.size())) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (compareValueKey(a[i]) != compareValueKey(b[size_t(start) + i])) return false;
    }
    return true;
}

std::vector<std::string> roundOriginValuesForDisplay(const std::vector<std::string>& values) {
    std::vector<std::string> shown;
    shown.reserve(values.size());
    for (const std::string& value : values) {
        std::string trimmed = trimCopy(value);
        std::string text;
        // A text that is no number keeps its case here, unlike in compareValueKey, because this
        // result is shown.
        shown.push_back(sixDecimalNumberText(trimmed, text) ? std::move(text) : std::move(trimmed));
    }
    return shown;
}

// The index is 64 bits wide so that a start plus offset beyond int32 is simply not found and gives
// -1.
int32_t displayIndexForOriginIndex(const std::vector<int32_t>& indices, int64_t index) {
    for (size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] == index) return static_cast<int32_t>(i);
    }
    return -1;
}

std::string jsonScalarForOutput(const Json& json) {
    // Strings are returned as they are, without the quotes and escapes of their JSON form.
    if (json.is_string()) return json.get_ref<const std::string&>();
    return compactJson(json);
}
