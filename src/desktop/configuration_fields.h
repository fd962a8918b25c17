// The configuration page's fields (configuration_fields.cpp).
#pragma once

#include <string>
#include <vector>

#include "velk.h"

// One edit box of the configuration page: its label, control id, place and
// size on the page, and the configuration member it shows and is read into.
struct ConfigField {
    const char* label;
    int id;
    int x;
    int y;
    int labelWidth;
    int fieldWidth;
    std::string VelkToolConfig::*member;
};

// Every field in page order: the page is built from this list and the
// configuration read back through it, so a field cannot be shown and not
// read, or read from a control that does not exist.
const std::vector<ConfigField>& configurationFields();
