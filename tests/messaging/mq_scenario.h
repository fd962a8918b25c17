// Support for the message-queue runtime tests: a scenario folder holding a
// copy of the probe program, the client library under test and the probe's
// script; running it in a process of its own; reading back what the probe
// wrote and what the client stand-in journaled.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform.h"
#include "test_folders.h"

namespace mqtest {

namespace fs = std::filesystem;

inline std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The stand-in's control folder, read by the stand-in from the environment
// (children inherit it).
inline void pointStandinAt(const fs::path& folder) {
    static std::string setting;
    setting = "VELK_MQ_STANDIN_DIR=" + velkPathToUtf8(folder);
    putenv(setting.data());
}

// The journal's calls and library events in order: "Function" for a call
// line, the whole line for "library loaded", "library unloaded" and
// "probe: ..." lines. Getters, deliveries and the opening line of a consumer
// shutdown are left out.
inline std::vector<std::string> journalSteps(const std::vector<std::string>& journal) {
    std::vector<std::string> steps;
    for (const std::string& line : journal) {
        if (line == "library loaded" || line == "library unloaded" || line.rfind("probe: ", 0) == 0) {
            steps.push_back(line);
            continue;
        }
        size_t paren = line.find('(');
        if (paren == std::string::npos || line.empty() || !std::isupper(static_cast<unsigned char>(line[0]))) continue;
        if (line.rfind("Get", 0) == 0) continue;
        if (line.size() >= 7 && line.compare(line.size() - 7, 7, " begins") == 0) continue;
        steps.push_back(line.substr(0, paren));
    }
    return steps;
}

// The steps after the first line equal to marker (empty when it is missing).
inline std::vector<std::string> stepsAfter(const std::vector<std::string>& steps, const std::string& marker) {
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == marker) return std::vector<std::string>(steps.begin() + static_cast<long>(i) + 1, steps.end());
    }
    return {};
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

inline size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) return i;
    }
    return lines.size();
}

struct ScenarioRun {
    int exitCode = -1;
    std::vector<std::string> out;      // probe_out.txt
    std::vector<std::string> journal;  // the stand-in's journal.txt
    std::vector<std::string> steps;    // journalSteps(journal)

    // The "LOG " lines of the probe, without the prefix.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : out) {
            if (line.rfind("LOG ", 0) == 0) lines.push_back(line.substr(4));
        }
        return lines;
    }
};

class Scenario {
public:
    explicit Scenario(const std::string& name)
        : folder_(fs::absolute(fs::path(VELK_MQ_SCENARIO_ROOT)) / velkPathFromUtf8(name)) {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "mq_standin" / "inbox");
        probe_ = folder_ / fs::path(VELK_MQ_PROBE_PATH).filename();
        fs::copy_file(VELK_MQ_PROBE_PATH, probe_);
    }

    const fs::path& folder() const { return folder_; }
    fs::path standinFolder() const { return folder_ / "mq_standin"; }

    // Copies a client library into the folder under one of its search names
    // (the Windows form; the Linux build places its own form of it).
    void placeLibrary(const std::string& source, const std::string& windowsName) {
        fs::path target = folder_ / velkPathFromUtf8(velkPlatformLibraryName(windowsName));
        fs::create_directories(target.parent_path());
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    }

    void placeFullLibrary() { placeLibrary(VELK_MQ_STANDIN_PATH, "rocketmq-client-cpp.dll"); }

    void control(const std::string& line) {
        std::ofstream out(standinFolder() / "control.txt", std::ios::binary | std::ios::app);
        out << line << '\n';
    }

    void injectMessage(const std::string& topic, const std::string& tags, const std::string& keys,
                       const std::string& body, long long storeTimestamp) {
        nlohmann::json message = {{"topic", topic}, {"tags", tags},
                                  {"keys", keys},   {"body", body},
                                  {"storeTimestamp", storeTimestamp}};
        std::string name = "m" + std::to_string(++injected_);
        fs::path temporary = standinFolder() / "inbox" / (name + ".tmp");
        writeFile(temporary, message.dump());
        fs::rename(temporary, standinFolder() / "inbox" / (name + ".json"));
    }

    void script(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        writeFile(folder_ / "probe_script.txt", text);
    }

    ScenarioRun run() {
        pointStandinAt(standinFolder());
        std::string command = "\"" + velkPathToUtf8(fs::absolute(probe_)) + "\"";
        ScenarioRun result;
        result.exitCode = std::system(command.c_str());
        result.out = readLines(folder_ / "probe_out.txt");
        result.journal = readLines(standinFolder() / "journal.txt");
        result.steps = journalSteps(result.journal);
        return result;
    }

private:
    fs::path folder_;
    fs::path probe_;
    int injected_ = 0;
};

// The calls of a complete start, in order.
inline std::vector<std::string> startSteps() {
    return {"CreateProducer",
            "SetProducerNameServerAddress",
            "SetProducerSessionCredentials",
            "SetProducerLogPath",
            "StartProducer",
            "CreatePushConsumer",
            "SetPushConsumerNameServerAddress",
            "SetPushConsumerSessionCredentials",
            "SetPushConsumerLogPath",
            "SetPushConsumerThreadCount",
            "Subscribe",
            "Subscribe",
            "Subscribe",
            "RegisterMessageCallback",
            "StartPushConsumer"};
}

inline std::vector<std::string> exitTeardownSteps() {
    return {"ShutdownPushConsumer", "DestroyPushConsumer", "ShutdownProducer", "DestroyProducer",
            "library unloaded"};
}

}  // namespace mqtest
