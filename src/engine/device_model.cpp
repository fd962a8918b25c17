// Reads the value points of a device model.
#include <stdexcept>

#include "engine.h"

ValueMetaMap loadValueMetas(const fs::path&) {
    throw std::logic_error("todo");
}

std::string collapseRepeatedAlternatives(const std::string& text) {
    return text;
}

std::string metaNameToKeyName(const ValueMeta& meta) {
    return meta.name;
}
