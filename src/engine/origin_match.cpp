// Origin reports: loading, matching item rows to records, and the comparison result.
#include <stdexcept>

#include "engine.h"

namespace {

bool hasNullJsonValue(const std::vector<std::string>& jsonValues) {
    for (const std::string& value : jsonValues) {
        std::string lowered = trimValue(value);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (lowered == "null") return true;
    }
    return false;
}

}  // namespace

const std::vector<std::string>& originHeaderKeys() {
    static const std::vector<std::string> keys = {"rpt_no", "data_time", "mp_id", "rpt_id", "voltage_level",
                                                  "v_wiring_type"};
    return keys;
}

void addOriginFileToContext(WorkbookContext&, const fs::path&, int32_t) { throw std::logic_error("todo"); }

OriginMatch matchOrigin(OriginData* origin, const std::string&, const std::string&, const std::string&,
                        const std::string&, int32_t, int32_t, std::unordered_set<size_t>*) {
    if (!origin) return OriginMatch();
    throw std::logic_error("todo");
}

RowComparison compareItemRow(OriginData* origin, const OutItem&, const std::string&,
                             const std::vector<std::string>& jsonValues) {
    RowComparison result;
    result.originValues.push_back("");
    if (!origin) {
        result.style = hasNullJsonValue(jsonValues) ? "MatchRed" : "";
        return result;
    }
    throw std::logic_error("todo");
}

std::string trimValue(const std::string& text) {
    const char* blanks = " \t\n\v\f\r";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool parseNumberValue(const std::string&, double&) { throw std::logic_error("todo"); }
std::string fixedSixNumber(double) { throw std::logic_error("todo"); }
std::string compareValueKey(const std::string&) { throw std::logic_error("todo"); }
bool valuesEqualForCompare(const std::vector<std::string>&, const std::vector<std::string>&, int64_t) {
    throw std::logic_error("todo");
}
std::vector<std::string> roundOriginValuesForDisplay(const std::vector<std::string>&) {
    throw std::logic_error("todo");
}
int32_t displayIndexForOriginIndex(const std::vector<int32_t>& indices, int64_t index) {
    for (size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] == index) return static_cast<int32_t>(i);
    }
    return -1;
}
std::string jsonScalarForOutput(const Json&) { throw std::logic_error("todo"); }
