// The data sheets of the workbook and the item rows built for each of them.
#include <regex>
#include <stdexcept>

#include "engine.h"

namespace {

const std::regex& keyRangePattern() {
    static const std::regex pattern(R"(\[(\d+)-(\d+)\])");
    return pattern;
}

}  // namespace

std::map<std::string, int> phaseRank() {
    return {{"A", 0}, {"B", 1}, {"C", 2}, {"T", 3}};
}

bool parseKeyRange(const std::string& key, int32_t& start, int32_t& end) {
    std::smatch match;
    if (!std::regex_search(key, match, keyRangePattern())) return false;
    const int32_t first = stoiLike(match[1].str());
    const int32_t last = stoiLike(match[2].str());
    start = first;
    end = last;
    return true;
}

std::string replaceKeyRange(const std::string& key, int64_t start, int64_t end) {
    std::smatch match;
    if (!std::regex_search(key, match, keyRangePattern())) return key;
    return match.prefix().str() + "[" + std::to_string(start) + "-" + std::to_string(end) + "]" +
           match.suffix().str();
}

const std::vector<SheetSpec>& sheetSpecs() {
    throw std::logic_error("todo");
}

bool sheetSelectedForFrontType(const SheetSpec&, const std::string&) {
    throw std::logic_error("todo");
}

std::vector<OutItem> buildItemsForSheet(const ValueMetaMap&, const SheetSpec&,
                                        const std::map<std::string, std::string>&) {
    throw std::logic_error("todo");
}

void sortOutItems(std::vector<OutItem>&) {
    throw std::logic_error("todo");
}

ParsedKey parseForSort(const std::string&) {
    throw std::logic_error("todo");
}
