// Writes the rows of one preview sheet back into the device model: finds for
// each row the Value element it was shown from and rewrites its name, DO, DA
// and Offset. The model text itself is never changed; the result is a new text.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <regex>

#include <tinyxml2.h>

#include "reverse_xml.h"
#include "velk_xml_bound.h"

namespace {

std::string attributeText(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = element.Attribute(name);
    return value ? std::string(value) : std::string();
}

std::string localName(const char* name) {
    const std::string text = name ? name : "";
    const size_t colon = text.find(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

// The workbook shows DO and DA with repeated "||" alternatives dropped.
std::string withoutRepeatedAlternatives(const std::string& text) {
    std::vector<std::string> kept;
    size_t start = 0;
    while (true) {
        const size_t separator = text.find("||", start);
        const std::string piece = text.substr(start, separator == std::string::npos ? std::string::npos
                                                                                     : separator - start);
        bool seen = false;
        for (const std::string& earlier : kept) seen = seen || earlier == piece;
        if (!seen) kept.push_back(piece);
        if (separator == std::string::npos) break;
        start = separator + 2;
    }
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) joined += (i ? "||" : "") + kept[i];
    return joined;
}

bool readInt(const std::string& text, long long& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
}

// DA as the workbook shows it: for a ranged Value its offset placeholder
// [%k] becomes the index range the offset and the name's range give.
std::string daAsShown(const std::string& name, const std::string& DA) {
    static const std::regex kRangedName(R"(^(.*)%(\d+),(\d+)%$)");
    static const std::regex kOffset(R"(%(-?\d+))");
    static const std::regex kPlaceholder(R"(\[%(-?\d+)\])");
    const std::string collapsed = withoutRepeatedAlternatives(DA);
    std::smatch range;
    if (!std::regex_match(name, range, kRangedName)) return collapsed;
    long long first = 0;
    long long last = 0;
    long long offset = 0;
    if (!readInt(range[2].str(), first) || !readInt(range[3].str(), last)) return collapsed;
    std::smatch offsetMatch;
    if (std::regex_search(collapsed, offsetMatch, kOffset) && !readInt(offsetMatch[1].str(), offset)) {
        return collapsed;
    }
    std::smatch placeholder;
    if (!std::regex_search(collapsed, placeholder, kPlaceholder)) return collapsed;
    return placeholder.prefix().str() + "[" + std::to_string(offset + first) + "-" + std::to_string(offset + last) +
           "]" + placeholder.suffix().str();
}

// The saved paths come from the workbook, so an element matches when its
// attribute equals them as written or as the workbook shows it.
bool matchesSavedPaths(const tinyxml2::XMLElement& element, const ReverseRowEdit& row) {
    if (row.savedDO.empty()) return false;
    const std::string DO = attributeText(element, "DO");
    if (row.savedDO != DO && row.savedDO != withoutRepeatedAlternatives(DO)) return false;
    if (row.savedDA.empty()) return true;
    const std::string DA = attributeText(element, "DA");
    return row.savedDA == DA || row.savedDA == daAsShown(attributeText(element, "name"), DA);
}

// The ways a row finds its element, strictest first. Every element is tried
// with one way before the next way is tried, so a row whose paths and key
// name the workbook shows are an element's own never takes another element
// that merely shares its name or description.
enum class MatchRule { kShownForm, kSavedPaths, kName, kLabel };

bool matchesRow(const tinyxml2::XMLElement& element, const ReverseRowEdit& row, MatchRule rule) {
    switch (rule) {
        case MatchRule::kShownForm:
            return !row.savedKeyName.empty() && matchesSavedPaths(element, row) &&
                   shownKeyNameOf(attributeText(element, "name"), element.Attribute("Offset")) == row.savedKeyName;
        case MatchRule::kSavedPaths:
            return matchesSavedPaths(element, row);
        case MatchRule::kName:
            return !row.name.empty() && attributeText(element, "name") == row.name;
        case MatchRule::kLabel:
            return !row.label.empty() && cleanPhaseLabelForReverse(attributeText(element, "desc")) == row.label;
    }
    return false;
}

bool isCandidate(const ValueNodeRef& node, const ReverseSheetSpec& spec) {
    return node.topic == spec.topic && node.dataType == spec.dataType &&
           (node.wiring == "common" || node.wiring == spec.wiring);
}

void setWhenGiven(tinyxml2::XMLElement& element, const char* name, const std::string& value) {
    if (!value.empty()) element.SetAttribute(name, value.c_str());
}

// A ranged name keeps its own form ("HarmV_%2,5%") when only its range
// changes; the name rebuilt from the key has lost the "_" before the range.
std::string nameToWrite(const std::string& current, const std::string& rebuilt) {
    static const std::regex kRangedName(R"(^(.*)%(-?\d+),(-?\d+)%(.*)$)");
    std::smatch own;
    std::smatch wanted;
    if (!std::regex_match(current, own, kRangedName) || !std::regex_match(rebuilt, wanted, kRangedName)) {
        return rebuilt;
    }
    std::string prefix = own[1].str();
    if (!prefix.empty() && prefix.back() == '_') prefix.pop_back();
    if (prefix != wanted[1].str() || own[4].str() != wanted[4].str()) return rebuilt;
    return own[1].str() + "%" + wanted[2].str() + "," + wanted[3].str() + "%" + own[4].str();
}

void rewriteElement(tinyxml2::XMLElement& element, const ReverseRowEdit& row) {
    if (row.writeName) setWhenGiven(element, "name", nameToWrite(attributeText(element, "name"), row.name));
    if (row.writeDO) setWhenGiven(element, "DO", row.DO);
    if (row.writeDA) setWhenGiven(element, "DA", row.DA);
    if (row.writeOffset) setWhenGiven(element, "Offset", row.finalOffset);
}

int findElement(const std::vector<ValueNodeRef>& nodes, const std::vector<bool>& used, const ReverseSheetSpec& spec,
                const ReverseRowEdit& row) {
    for (MatchRule rule : {MatchRule::kShownForm, MatchRule::kSavedPaths, MatchRule::kName, MatchRule::kLabel}) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!used[i] && isCandidate(nodes[i], spec) && matchesRow(*nodes[i].element, row, rule)) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

std::map<std::string, std::string> attributesOf(const tinyxml2::XMLElement& element) {
    std::map<std::string, std::string> attributes;
    for (const tinyxml2::XMLAttribute* a = element.FirstAttribute(); a; a = a->Next()) attributes[a->Name()] = a->Value();
    return attributes;
}

// The element found and its exact copies beside it (same parent, the same
// attributes): the workbook shows such copies as one item, so what its rows
// say holds for every copy.
std::vector<size_t> elementAndCopies(const std::vector<ValueNodeRef>& nodes, const std::vector<bool>& used,
                                     const ReverseSheetSpec& spec, size_t found) {
    std::vector<size_t> taken{found};
    const tinyxml2::XMLElement& element = *nodes[found].element;
    const std::map<std::string, std::string> attributes = attributesOf(element);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i == found || used[i] || !isCandidate(nodes[i], spec)) continue;
        const tinyxml2::XMLElement& other = *nodes[i].element;
        if (other.Parent() == element.Parent() && attributesOf(other) == attributes) taken.push_back(i);
    }
    return taken;
}

// The elements an item took, with the phases whose rows it has met.
struct TakenItem {
    std::vector<size_t> nodes;
    std::string phases;
};

// Each element is rewritten at most once; the first row in generation order
// that matches it takes it, together with its exact copies. A later row that
// repeats a taken item in another phase belongs to the same elements: it
// takes no other, and what it edits goes to those.
int matchAndRewrite(const std::vector<ValueNodeRef>& nodes, const ReverseSheetSpec& spec,
                    const std::vector<ReverseRowEdit>& rows) {
    std::vector<bool> used(nodes.size(), false);
    std::map<std::string, std::vector<TakenItem>> taken;
    int updated = 0;
    for (const ReverseRowEdit& row : rows) {
        if (!row.itemKey.empty()) {
            bool joined = false;
            for (TakenItem& item : taken[row.itemKey]) {
                if (item.phases.find(row.phase) != std::string::npos) continue;
                item.phases += row.phase;
                for (size_t node : item.nodes) rewriteElement(*nodes[node].element, row);
                joined = true;
                break;
            }
            if (joined) continue;
        }
        const int found = findElement(nodes, used, spec, row);
        if (found < 0) continue;
        const std::vector<size_t> elements = elementAndCopies(nodes, used, spec, static_cast<size_t>(found));
        for (size_t node : elements) {
            rewriteElement(*nodes[node].element, row);
            used[node] = true;
        }
        if (!row.itemKey.empty()) taken[row.itemKey].push_back(TakenItem{elements, row.phase});
        ++updated;
    }
    return updated;
}

}  // namespace

void collectValueNodes(tinyxml2::XMLElement* element, std::string topic, std::string dataType, std::string wiring,
                       std::vector<ValueNodeRef>& list) {
    for (; element; element = element->NextSiblingElement()) {
        const std::string name = localName(element->Name());
        std::string childTopic = topic;
        std::string childDataType = dataType;
        std::string childWiring = wiring;
        if (name == "Topic") {
            childTopic = attributeText(*element, "name");
        } else if (name == "DataType") {
            childDataType = attributeText(*element, "value");
        } else if (name == "Sequence") {
            const std::string sequence = attributeText(*element, "value");
            if (sequence == "7") childWiring = "star";
            if (sequence == "112") childWiring = "delta";
        } else if (name == "Value") {
            list.push_back(ValueNodeRef{element, topic, dataType, wiring});
        }
        collectValueNodes(element->FirstChildElement(), childTopic, childDataType, childWiring, list);
    }
}

ReverseXmlOutcome rebuildDeviceModel(const std::string& modelText, const std::string& sheetName,
                                     const std::vector<ReverseRowEdit>& rows) {
    ReverseXmlOutcome outcome;
    if (!velkXmlAttributesWithinBound(modelText)) return outcome;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(modelText.c_str(), modelText.size()) != tinyxml2::XML_SUCCESS) return outcome;
    // A text without any element (only a comment, say) is no device model.
    if (!document.RootElement()) return outcome;
    outcome.parsed = true;

    std::vector<ValueNodeRef> nodes;
    collectValueNodes(document.RootElement(), "", "", "common", nodes);
    outcome.updatedRows = matchAndRewrite(nodes, reverseSheetSpecFor(sheetName), rows);

    tinyxml2::XMLPrinter printer(nullptr, false);
    document.Print(&printer);
    outcome.text = printer.CStr();
    return outcome;
}
