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
#include "velk.h"

namespace ledger_test {

inline std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string fixture(const std::string& name) {
    return readFileBytes(velkPathFromUtf8(std::string(VELK_SOURCE_DIR) + "/tests/fixtures/ledger/" + name));
}

inline std::string currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

// An empty folder of its own for the running test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() : path_(std::filesystem::temp_directory_path() / ("velk_" + currentTestName())) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string utf8(const std::string& name = "") const {
        return velkPathToUtf8(name.empty() ? path_ : path_ / velkPathFromUtf8(name));
    }

private:
    std::filesystem::path path_;
};

// Makes the folder the working folder for the life of the object.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

inline VelkToolConfig configFor(const LedgerDouble& server, const std::string& xmlDir) {
    VelkToolConfig config;
    config.webDevice = server.baseUrl() + LedgerDouble::ledgerPath();
    config.webIcd = server.baseUrl() + LedgerDouble::icdPath();
    config.webFileDownload = server.baseUrl() + LedgerDouble::downloadPath();
    config.xmlDir = xmlDir;
    return config;
}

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
    std::error_code ignored;
    std::filesystem::remove(velkPathFromUtf8(runtimeJsonPath("ledger_response.json")), ignored);
    std::filesystem::remove(velkPathFromUtf8(runtimeJsonPath("icd_response.json")), ignored);
}

struct LogLines {
    std::vector<std::string> lines;
    LogCallback callback() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    bool contains(const std::string& line) const {
        for (const std::string& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
};

}  // namespace ledger_test
