// Small helpers of the tracing tests: scratch folders, files, the example
// device model and a message-box seam that records what it was asked.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop_rules.h"
#include "message_box_recorder.h"
#include "platform.h"
#include "utf8_test_files.h"
#include "test_folders.h"

namespace tracing_test {

using ::examplePath;
using ::exists;
using ::joined;
using ::removeAll;
using ::writeFile;

inline void copyExample(const std::string& name, const std::string& target) {
    writeFile(target, readAllText(examplePath(name)));
}

using ::MessageBoxRecord;
using ::recordMessageBox;
using ::shownMessageBoxes;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace tracing_test
