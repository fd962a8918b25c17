// A program of its own for each message-queue runtime scenario: the runtime
// stays connected for the rest of a process, so every start that a test
// wants to see from the beginning (and every exit teardown) needs a fresh
// process. The probe lives in its scenario folder beside the library under
// test, makes that folder its working folder and runs probe_script.txt:
//
//   set <member> [value]     a member of the configuration (the rest of the line)
//   add-origin <path>        appends to originPaths
//   init                     velkInitializeMq; its log lines, its result or exception
//   state                    connected, start failure and last error
//   send <topic>|<tags>|<keys>|<body>   a message through the runtime's producer
//   control <line>           appends a directive to the stand-in's control.txt
//   control-clear            removes control.txt
//   make-file <path> / remove <path>   a file relative to the scenario folder
//   wait-journal <text>      until the stand-in's journal holds text (bounded)
//   mark <text>              writes "probe: <text>" into the journal
//
// Results go to probe_out.txt, one line each. "probe: script done" is written
// into the journal last, so what follows it there is the exit teardown.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mq_runtime.h"
#include "platform.h"
#include "velk.h"

namespace fs = std::filesystem;

namespace {

fs::path g_folder;

void appendTo(const fs::path& file, const std::string& line) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line << '\n';
}

void output(const std::string& line) { appendTo(g_folder / "probe_out.txt", line); }

fs::path standinFolder() { return g_folder / "mq_standin"; }

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::map<std::string, std::string VelkToolConfig::*> configMembers() {
    return {
        {"producer", &VelkToolConfig::producer},
        {"ipport", &VelkToolConfig::ipport},
        {"producerAccessKey", &VelkToolConfig::producerAccessKey},
        {"producerSecretKey", &VelkToolConfig::producerSecretKey},
        {"consumer", &VelkToolConfig::consumer},
        {"consumerIpport", &VelkToolConfig::consumerIpport},
        {"consumerAccessKey", &VelkToolConfig::consumerAccessKey},
        {"consumerSecretKey", &VelkToolConfig::consumerSecretKey},
        {"dataStatTopic", &VelkToolConfig::dataStatTopic},
        {"dataRealtimeTopic", &VelkToolConfig::dataRealtimeTopic},
        {"dataStatTag", &VelkToolConfig::dataStatTag},
        {"dataRealtimeTag", &VelkToolConfig::dataRealtimeTag},
        {"traceTopic", &VelkToolConfig::traceTopic},
        {"traceTag", &VelkToolConfig::traceTag},
        {"topicLOG", &VelkToolConfig::topicLOG},
        {"jsonDataPath", &VelkToolConfig::jsonDataPath},
    };
}

std::vector<std::string> splitBars(const std::string& text, size_t parts) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (pieces.size() + 1 < parts) {
        size_t bar = text.find('|', start);
        if (bar == std::string::npos) break;
        pieces.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    pieces.push_back(text.substr(start));
    pieces.resize(parts);
    return pieces;
}

void runInit(const VelkToolConfig& config) {
    std::vector<std::string> lines;
    LogCallback log = [&lines](const std::string& line) { lines.push_back(line); };
    MqEventCallback onEvent = [](const VelkMqEvent& event) { output("EVENT " + event.kind); };
    try {
        bool result = velkInitializeMq(config, log, onEvent);
        for (const std::string& line : lines) output("LOG " + line);
        output(std::string("RESULT ") + (result ? "true" : "false"));
    } catch (const std::exception& e) {
        for (const std::string& line : lines) output("LOG " + line);
        output(std::string("EXCEPTION ") + e.what());
    }
}

void runState() {
    RocketMqRuntime& runtime = RocketMqRuntime::instance();
    output(std::string("STATE connected=") + (runtime.isConnected() ? "1" : "0") +
           " failure=" + std::to_string(static_cast<int>(runtime.lastStartFailure())) +
           " lastError=" + runtime.lastErrorText());
}

void runSend(const std::string& spec) {
    std::vector<std::string> p = splitBars(spec, 4);
    MqSendOutcome outcome = RocketMqRuntime::instance().sendMessage(
        p[0], p[1], p[2], p[3], [](const std::string& id) { output("SENT-LOCKED " + id); });
    output(outcome.sent ? "SENT " + outcome.messageId : "NOTSENT " + outcome.failure);
}

void runWaitJournal(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (readWhole(standinFolder() / "journal.txt").find(text) != std::string::npos) {
            output("WAITED " + text);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    output("TIMEOUT " + text);
}

void runCommand(VelkToolConfig& config, const std::string& command, const std::string& argument) {
    static const auto members = configMembers();
    if (command == "set") {
        size_t blank = argument.find(' ');
        std::string member = argument.substr(0, blank);
        std::string value = blank == std::string::npos ? "" : argument.substr(blank + 1);
        auto found = members.find(member);
        if (found == members.end()) {
            output("UNKNOWN member " + member);
        } else {
            config.*(found->second) = value;
        }
    } else if (command == "add-origin") {
        config.originPaths.push_back(argument);
    } else if (command == "init") {
        runInit(config);
    } else if (command == "state") {
        runState();
    } else if (command == "send") {
        runSend(argument);
    } else if (command == "control") {
        fs::create_directories(standinFolder());
        appendTo(standinFolder() / "control.txt", argument);
    } else if (command == "control-clear") {
        fs::remove(standinFolder() / "control.txt");
    } else if (command == "make-file") {
        fs::create_directories((g_folder / velkPathFromUtf8(argument)).parent_path());
        appendTo(g_folder / velkPathFromUtf8(argument), "not a folder");
    } else if (command == "remove") {
        fs::remove(g_folder / velkPathFromUtf8(argument));
    } else if (command == "wait-journal") {
        runWaitJournal(argument);
    } else if (command == "mark") {
        appendTo(standinFolder() / "journal.txt", "probe: " + argument);
    } else {
        output("UNKNOWN command " + command);
    }
}

// A start that hangs must fail the scenario, not the whole test run.
void startWatchdog() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        output("TIMEOUT watchdog");
        std::_Exit(3);
    }).detach();
}

}  // namespace

int main() {
    g_folder = velkPathFromUtf8(velkExecutablePathUtf8()).parent_path();
    fs::current_path(g_folder);
    startWatchdog();
    VelkToolConfig config = velkDefaultConfig();
    std::ifstream script(g_folder / "probe_script.txt", std::ios::binary);
    std::string line;
    while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        size_t blank = line.find(' ');
        std::string command = line.substr(0, blank);
        std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
        runCommand(config, command, argument);
    }
    fs::create_directories(standinFolder());
    appendTo(standinFolder() / "journal.txt", "probe: script done");
    output("EXIT");
    return 0;
}
