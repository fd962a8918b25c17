// Shared by the ledger tests: a scratch folder per test, fixture reading and
// a configuration that points at a running ledger double.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ledger_double.h"
#include "messaging.h"
#include "platform.h"
#include "test_folders.h"
#include "velk.h"

namespace ledger_test {

// Binary mode keeps line ends as they are on disk, so the bytes can be compared exactly. A file
// that cannot be opened gives an empty string and no exception.
inline std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds on the source folder set at compile time, so fixtures are found whatever the working
// folder is. A misspelt name yields an empty text, not an error.
inline std::string fixture(const std::string& name) {
    return readFileBytes(velkPathFromUtf8(std::string(VELK_SOURCE_DIR) + "/tests/fixtures/ledger/" + name));
}

using ::currentTestName;
using ::ScratchFolder;
using ::WorkingFolder;

// Copies the double's addresses and keeps no link to it, so the double must still be running when
// the configuration is used.
inline VelkToolConfig configFor(const LedgerDouble& server, const std::string& xmlDir) {
    VelkToolConfig config;
    config.webDevice = server.baseUrl() + LedgerDouble::ledgerPath();
    config.webIcd = server.baseUrl() + LedgerDouble::icdPath();
    config.webFileDownload = server.baseUrl() + LedgerDouble::downloadPath();
    config.xmlDir = xmlDir;
    return config;
}

// Leaves the status at the default of Reply; status() below is for tests that need a certain code.
inline LedgerDouble::Reply ok(const std::string& body) {
    LedgerDouble::Reply reply;
    reply.body = body;
    return reply;
}

inline LedgerDouble::Reply status(int code, const std::string& body = "") {
    LedgerDouble::Reply reply;
    reply.status = code;
    reply.body = body;
    return reply;
}

// Removes the saved ledger and ICD list responses of earlier tests.
inline void forgetSavedResponses() {
    // Taking an error_code keeps a failed removal from throwing, so a test's set-up and clean-up
    // can call this freely.
    std::error_code ignored;
    std::filesystem::remove(velkPathFromUtf8(runtimeJsonPath("ledger_response.json")), ignored);
    std::filesystem::remove(velkPathFromUtf8(runtimeJsonPath("icd_response.json")), ignored);
}

struct LogLines {
    std::vector<std::string> lines;
    // The callback holds a pointer to this object, so the object must stay in place and outlive
    // every use of the callback.
    LogCallback callback() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    // Compares whole lines; a part of a line does not count.
    bool contains(const std::string& line) const {
        for (const std::string& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
};

}  // namespace ledger_test
