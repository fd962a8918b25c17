// Bounds on hostile JSON input, shared by the JSON data and origin report readers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.h"
#include "velk.h"

// Deepest nesting of objects and arrays accepted in a JSON data or origin file.
constexpr int kMaxJsonDepth = kVelkMaxJsonDepth;
// Most indices one range of numbered keys or indexed records may cover.
constexpr int64_t kMaxIndexSpan = 100000;

// Most indices the numbered-key groups of one JSON data file may cover together.
constexpr int64_t kMaxMergedIndices = 1000000;
// Most bytes the flattened keys of one JSON data file may hold together (32 MiB):
// deep objects repeat every member name of the path in each leaf's key.
constexpr int64_t kMaxFlatKeyBytes = 32LL << 20;

// A bound on the whole of one input file was passed; the conversion names the file.
struct InputBoundError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fails when a container at nesting `level` (1 for the outermost) is too deep.
void checkJsonNestingLevel(int level);
// One strict JSON text, refused beyond kMaxJsonDepth.
Json parseJsonBounded(const std::string& text);
// Empties `json` from its leaves up, which allocates nothing: the JSON
// library allocates while destroying an object or array that holds any.
void releaseWithoutAllocating(Json& json) noexcept;

// Gives parsed values back without allocating when the scope ends, also
// while an exception passes (memory may have run out).
class JsonRelease {
public:
    explicit JsonRelease(Json& json) noexcept : one_(&json) {}
    explicit JsonRelease(std::vector<Json>& list) noexcept : list_(&list) {}
    ~JsonRelease();
    JsonRelease(const JsonRelease&) = delete;
    JsonRelease& operator=(const JsonRelease&) = delete;

private:
    Json* one_ = nullptr;
    std::vector<Json>* list_ = nullptr;
};

// Compact text of a value: no blanks, non-ASCII characters unescaped.
std::string compactJson(const Json& json);
