// Reads the value points of a device model into ValueMeta records.
#include <stdexcept>

#include <tinyxml2.h>

#include "engine.h"
#include "platform.h"
#include "velk_text.h"
#include "velk_xml_bound.h"

namespace {

// What an element hands down to its children.
struct ModelContext {
    // Stays in force until a Sequence of "7" or "112" is met on the way down.
    std::string wiring = "common";
    std::string topic;
    std::string dataType;
    std::string item;
    std::string sequence;
};

// A value name "prefix%a,b%" (the pattern ^(.*)%(\d+),(\d+)%$, the last suffix
// counting). Matched by hand: the regular-expression engine recurses once per
// character of the prefix and overflows the stack on very long names.
struct RangeSuffix {
    std::string prefix;
    std::string first;
    std::string last;
};

// Walks back over the digits that end at `end` (exclusive) and returns where they start.
size_t digitsStart(const std::string& text, size_t end) {
    // With no digit before `end`, the result equals `end`, which callers take as a failed match.
    size_t pos = end;
    while (pos > 0 && isDigit(text[pos - 1])) --pos;
    return pos;
}

// Works from the closing "%" backwards. For "Va_%1,25%", lastEnd is 8, lastStart 6, firstEnd 5,
// firstStart 4 and prefixEnd 3, giving "Va_", "1" and "25". `suffix` is written only on success.
bool matchRangeSuffix(const std::string& name, RangeSuffix& suffix) {
    if (name.empty() || name.back() != '%') return false;
    const size_t lastEnd = name.size() - 1;
    const size_t lastStart = digitsStart(name, lastEnd);
    // The test for 0 must come before the index lastStart - 1, which would otherwise wrap around.
    if (lastStart == lastEnd || lastStart == 0 || name[lastStart - 1] != ',') return false;
    const size_t firstEnd = lastStart - 1;
    const size_t firstStart = digitsStart(name, firstEnd);
    if (firstStart == firstEnd || firstStart == 0 || name[firstStart - 1] != '%') return false;
    const size_t prefixEnd = firstStart - 1;
    // "." of the pattern matches no line break.
    if (name.find_first_of("\r\n") < prefixEnd) return false;
    suffix.prefix = name.substr(0, prefixEnd);
    suffix.first = name.substr(firstStart, firstEnd - firstStart);
    suffix.last = name.substr(lastStart, lastEnd - lastStart);
    return true;
}

std::string attributeText(const tinyxml2::XMLElement* element, const char* name) {
    // Attribute gives null for a missing attribute, and a std::string must not be built from null.
    const char* value = element->Attribute(name);
    return value ? std::string(value) : std::string();
}

// A matching element replaces the inherited value even when its attribute is missing, which leaves
// that field empty.
void applyElementToContext(const tinyxml2::XMLElement* element, ModelContext& context) {
    const std::string name = element->Name();
    if (name == "Topic") {
        context.topic = attributeText(element, "name");
    } else if (name == "DataType") {
        context.dataType = attributeText(element, "value");
    } else if (name == "Item") {
        context.item = attributeText(element, "name");
    } else if (name == "Sequence") {
        context.sequence = attributeText(element, "value");
        // Any other sequence value keeps the wiring inherited from above.
        if (context.sequence == "7") context.wiring = "star";
        if (context.sequence == "112") context.wiring = "delta";
    }
}

ValueMeta buildValueMeta(const tinyxml2::XMLElement* element, const ModelContext& context) {
    ValueMeta meta;
    meta.name = attributeText(element, "name");
    meta.desc = attributeText(element, "desc");
    meta.DO = collapseRepeatedAlternatives(attributeText(element, "DO"));
    meta.DA = collapseRepeatedAlternatives(attributeText(element, "DA"));
    meta.wiring = context.wiring;
    meta.topic = context.topic;
    meta.dataType = context.dataType;
    meta.item = context.item;
    meta.sequence = context.sequence;
    // hasOffset tells an explicit offset of 0 from none at all. Text that does not start with a
    // number makes stoiLike throw, which ends the whole load.
    if (const char* offset = element->Attribute("Offset")) {
        meta.hasOffset = true;
        meta.offset = stoiLike(offset);
    }
    RangeSuffix suffix;
    if (matchRangeSuffix(meta.name, suffix)) {
        meta.hasRange = true;
        meta.prefix = suffix.prefix;
        // The suffix holds digits only, but a number above 2147483647 still makes stoiLike throw.
        meta.rangeStart = stoiLike(suffix.first);
        meta.rangeEnd = stoiLike(suffix.last);
    }
    return meta;
}

void walkElements(const tinyxml2::XMLElement* first, const ModelContext& inherited, ValueMetaMap& metas) {
    for (const tinyxml2::XMLElement* element = first; element; element = element->NextSiblingElement()) {
        // Each element changes its own copy, so what it sets reaches its descendants but not its
        // siblings.
        ModelContext context = inherited;
        applyElementToContext(element, context);
        if (std::string(element->Name()) == "Value" && element->Attribute("name")) {
            ValueMeta meta = buildValueMeta(element, context);
            // The list is looked up before the move, while meta.name still holds its text. Values
            // sharing a name are all kept, in document order.
            std::vector<ValueMeta>& list = metas[meta.name];
            list.push_back(std::move(meta));
        }
        // Runs for every element, so values nested under unrecognised elements, or under other
        // values, are found too.
        walkElements(element->FirstChildElement(), context, metas);
    }
}

}  // namespace

ValueMetaMap loadValueMetas(const fs::path& path) {
    const std::string text = readAll(path);
    // Checked on the raw text, before the parser builds anything from it.
    if (!velkXmlAttributesWithinBound(text)) {
        throw std::runtime_error(velkPathToUtf8(path) + ": " + velkXmlAttributeBoundText());
    }
    // The first argument turns on entity decoding, so "&amp;amp;" in an attribute is read as
    // "&amp;".
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("Failed to parse xml: " + velkPathToUtf8(path));
    }
    ValueMetaMap metas;
    walkElements(document.FirstChildElement(), ModelContext(), metas);
    return metas;
}

// Keeps the first occurrence of each piece in its original order: "A||B||A" becomes "A||B". Pieces
// are compared exactly, with case and blanks counting, and empty text stays empty.
std::string collapseRepeatedAlternatives(const std::string& text) {
    static const std::string separator = "||";
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    size_t start = 0;
    while (true) {
        const size_t found = text.find(separator, start);
        const std::string piece = text.substr(start, found == std::string::npos ? std::string::npos : found - start);
        if (seen.insert(piece).second) kept.push_back(piece);
        // Tested only after the piece is kept, so the text behind the last separator is not lost.
        if (found == std::string::npos) break;
        start = found + separator.size();
    }
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) joined += separator;
        joined += kept[i];
    }
    return joined;
}

// Turns "Va_%1,25%" into "Va[1-25]"; a name without a range suffix is returned unchanged. The
// digits are copied as text, so leading zeros survive.
std::string metaNameToKeyName(const ValueMeta& meta) {
    RangeSuffix suffix;
    if (!matchRangeSuffix(meta.name, suffix)) return meta.name;
    std::string base = suffix.prefix;
    // Drops a single underscore at most, and only here: the prefix stored in ValueMeta keeps it.
    if (!base.empty() && base.back() == '_') base.pop_back();
    return base + "[" + suffix.first + "-" + suffix.last + "]";
}
