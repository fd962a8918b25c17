// Bounds on hostile JSON input, shared by the JSON data and origin report readers.
#pragma once

#include <cstdint>
#include <string>

#include "engine.h"
#include "velk.h"

// Deepest nesting of objects and arrays accepted in a JSON data or origin file.
constexpr int kMaxJsonDepth = kVelkMaxJsonDepth;
// Most indices one range of numbered keys or indexed records may cover.
constexpr int64_t kMaxIndexSpan = 100000;

// Fails when a container at nesting `level` (1 for the outermost) is too deep.
void checkJsonNestingLevel(int level);
// One strict JSON text, refused beyond kMaxJsonDepth.
Json parseJsonBounded(const std::string& text);
// Compact text of a value: no blanks, non-ASCII characters unescaped.
std::string compactJson(const Json& json);
