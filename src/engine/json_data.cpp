// JSON data files: reading, record search, flattening and the merge of numbered keys.
#include <stdexcept>

#include "engine.h"

Json readJsonDataFile(const fs::path&) { throw std::logic_error("todo"); }
std::vector<Json> parseJsonRoots(const std::string&) { throw std::logic_error("todo"); }
std::string ltrimBOM(const std::string& text) { return text; }
void collectDataTypedJsonRoots(const Json&, std::vector<const Json*>&) { throw std::logic_error("todo"); }
void flattenJson(const Json&, const std::string&, std::vector<std::pair<std::string, std::string>>&) {
    throw std::logic_error("todo");
}
std::string toStr(const Json&) { throw std::logic_error("todo"); }
std::vector<std::pair<std::string, std::string>> mergeSequences(
    const std::vector<std::pair<std::string, std::string>>&, const std::unordered_set<std::string>&) {
    throw std::logic_error("todo");
}
std::string dataTypeBucketKey(const std::string&) { throw std::logic_error("todo"); }
void applyJsonDataToWorkbook(WorkbookContext&, const Json&, const fs::path&) { throw std::logic_error("todo"); }
