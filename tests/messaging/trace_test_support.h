// Support for the trace workspace and routing tests that run in the test
// process itself: a runtime that is not connected but has an event callback,
// a traced monitor in a scratch trace root, messages handed to the routing as
// if a consumer thread had read them, and the lines they add to the message log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "messaging.h"
#include "mq_runtime.h"
#include "platform.h"
#include "test_folders.h"
#include "velk_messaging.h"

namespace tracetest {

namespace fs = std::filesystem;

const std::string kNode = "b81f5e09c37a4d62f0e8a5193bc7d04a";

inline std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// File names directly inside a folder, sorted.
inline std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(velkPathToUtf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<VelkMqEvent>& capturedEvents() {
    static std::vector<VelkMqEvent> events;
    return events;
}

// The message log's lines written after the object was made, each without
// its leading time stamp (checked) and blank.
class MessageLogTail {
public:
    MessageLogTail() : start_(currentSize()) {}

    std::vector<std::string> lines() const {
        std::string text = readWhole(file());
        std::vector<std::string> result;
        std::istringstream in(text.substr(std::min(start_, text.size())));
        std::string line;
        static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )");
        while (std::getline(in, line)) {
            EXPECT_TRUE(std::regex_search(line, stamp)) << line;
            result.push_back(line.size() > 24 ? line.substr(24) : line);
        }
        return result;
    }

    static fs::path file() { return velkPathFromUtf8(runtimeLogPath("mq_messages.log")); }

private:
    static size_t currentSize() {
        std::error_code error;
        auto size = fs::file_size(file(), error);
        return error ? 0 : static_cast<size_t>(size);
    }
    size_t start_;
};

// A scratch trace root, a runtime whose event callback records every event,
// and one traced monitor.
class RoutingBench : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::absolute(fs::path("trace_tests")) / info->test_suite_name() / info->name();
        fs::remove_all(root_);
        fs::create_directories(root_);
        config.traceRoot = velkPathToUtf8(root_);
        config.xmlDir = velkPathToUtf8(root_ / "models");
        // Not connected (no client library here), but the callback is kept.
        velkInitializeMq(config, nullptr, [](const VelkMqEvent& event) { capturedEvents().push_back(event); });
        capturedEvents().clear();
        device.id = "D01";
        device.name = "dev";
        device.processNo = "1";
        monitor.id = "MP-01";
        monitor.name = "m1";
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string trace(const std::string& frontType = "cfg_stat_data", const std::string& guid = "G-1") {
        RocketMqRuntime::instance().setTraceTarget(config, device, monitor, frontType, guid);
        return velkTraceDirectoryFor(config, device, monitor);
    }

    int handle(const std::string& topic, const std::string& body, const std::string& keys = "",
               long long storeTimestamp = 0, const std::string& tags = kNode) {
        ReceivedMessage received;
        received.topic = topic;
        received.tags = tags;
        received.keys = keys;
        received.body = body;
        received.storeTimestamp = storeTimestamp;
        return RocketMqRuntime::instance().handleReceivedMessage(received);
    }

    int data(const std::string& body, const std::string& keys = "", long long storeTimestamp = 0) {
        return handle(config.dataStatTopic, body, keys, storeTimestamp);
    }
    int reply(const std::string& body, const std::string& keys = "") { return handle(config.traceTopic, body, keys); }

    fs::path root() const { return root_; }
    std::vector<VelkMqEvent>& events() { return capturedEvents(); }

    VelkToolConfig config;
    VelkLedgerDevice device;
    VelkLedgerMonitor monitor;

private:
    fs::path root_;
};

}  // namespace tracetest
