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
//   device <member> [value] / monitor <member> [value]
//                            a member of the traced device or monitor
//   trace <frontType>        velkSendTraceRequest for that device and monitor
//   front-reply <topic>|<tags>|<keys>|<storeTimestamp>|<body>
//                            plays the front end: "{guid}" in keys and body
//                            becomes the guid of the last request in the
//                            stand-in's outbox; the message goes to the inbox
//                            and the probe waits until its first delivery
//                            has been answered ("REPLY <n> -> <result>")
//   make-dir <path> / remove-all <path>   a folder relative to the scenario folder
//
// Every event gives "EVENT <kind>" and "EVENTJSON" + the whole event as JSON,
// with "thread": "main" or "other".
// Results go to probe_out.txt, one line each. "probe: script done" is written
// into the journal last, so what follows it there is the exit teardown.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mq_runtime.h"
#include "platform.h"
#include "velk_messaging.h"

namespace fs = std::filesystem;

namespace {

fs::path g_folder;
std::thread::id g_mainThread;
int g_frontReplies = 0;

void appendTo(const fs::path& file, const std::string& line) {
    // Events arrive on the library's threads while the main thread writes too.
    static std::mutex appending;
    std::lock_guard<std::mutex> lock(appending);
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
        {"tagLOG", &VelkToolConfig::tagLOG},
        {"keyLOG", &VelkToolConfig::keyLOG},
        {"frontInst", &VelkToolConfig::frontInst},
        {"traceRoot", &VelkToolConfig::traceRoot},
        {"xmlDir", &VelkToolConfig::xmlDir},
        {"xmlPath", &VelkToolConfig::xmlPath},
    };
}

std::map<std::string, std::string VelkLedgerDevice::*> deviceMembers() {
    return {
        {"id", &VelkLedgerDevice::id},           {"name", &VelkLedgerDevice::name},
        {"devType", &VelkLedgerDevice::devType}, {"devKey", &VelkLedgerDevice::devKey},
        {"processNo", &VelkLedgerDevice::processNo}, {"xmlPath", &VelkLedgerDevice::xmlPath},
    };
}

std::map<std::string, std::string VelkLedgerMonitor::*> monitorMembers() {
    return {{"id", &VelkLedgerMonitor::id}, {"name", &VelkLedgerMonitor::name}};
}

// "member value": the member's name, then the rest of the line.
template <typename Record>
void setMember(Record& record, const std::map<std::string, std::string Record::*>& members,
               const std::string& argument) {
    size_t blank = argument.find(' ');
    std::string member = argument.substr(0, blank);
    std::string value = blank == std::string::npos ? "" : argument.substr(blank + 1);
    auto found = members.find(member);
    if (found == members.end()) {
        output("UNKNOWN member " + member);
    } else {
        record.*(found->second) = value;
    }
}

void recordEvent(const VelkMqEvent& event) {
    nlohmann::json detail = {{"kind", event.kind},
                             {"title", event.title},
                             {"body", event.body},
                             {"path", event.path},
                             {"monitorId", event.monitorId},
                             {"traceDir", event.traceDir},
                             {"thread", std::this_thread::get_id() == g_mainThread ? "main" : "other"}};
    output("EVENT " + event.kind);
    output("EVENTJSON " + detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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
    MqEventCallback onEvent = recordEvent;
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

struct TraceTarget {
    VelkLedgerDevice device;
    VelkLedgerMonitor monitor;
};

void runTrace(const VelkToolConfig& config, const TraceTarget& target, const std::string& frontType) {
    std::vector<std::string> lines;
    LogCallback log = [&lines](const std::string& line) { lines.push_back(line); };
    try {
        bool result = velkSendTraceRequest(config, target.device, target.monitor, frontType, log, recordEvent);
        for (const std::string& line : lines) output("LOG " + line);
        output(std::string("RESULT ") + (result ? "true" : "false"));
    } catch (const std::exception& e) {
        for (const std::string& line : lines) output("LOG " + line);
        output(std::string("EXCEPTION ") + e.what());
    }
}

// The guid of the last request the stand-in sent, read from its outbox.
std::string lastSentGuid() {
    std::ifstream in(standinFolder() / "outbox.jsonl", std::ios::binary);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (!line.empty()) last = line;
    }
    if (last.empty()) return {};
    try {
        nlohmann::json request = nlohmann::json::parse(nlohmann::json::parse(last).at("body").get<std::string>());
        return request.at("key").get<std::string>();
    } catch (const std::exception&) {
        return {};
    }
}

std::string withGuid(std::string text, const std::string& guid) {
    const std::string placeholder = "{guid}";
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + guid.size())) {
        text.replace(at, placeholder.size(), guid);
    }
    return text;
}

// Waits (bounded) for a journal line that begins with prefix, from line `from` on.
bool waitForJournalLine(const std::string& prefix, size_t from, std::string& found) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream journal(readWhole(standinFolder() / "journal.txt"));
        std::string line;
        for (size_t index = 0; std::getline(journal, line); ++index) {
            if (index >= from && line.rfind(prefix, 0) == 0) {
                found = line;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void runFrontReply(const std::string& spec) {
    std::vector<std::string> p = splitBars(spec, 5);
    const std::string guid = lastSentGuid();
    nlohmann::json message = {{"topic", p[0]},
                              {"tags", p[1]},
                              {"keys", withGuid(p[2], guid)},
                              {"storeTimestamp", std::atoll(p[3].c_str())},
                              {"body", withGuid(p[4], guid)}};
    const std::string name = "p" + std::to_string(1000 + ++g_frontReplies);
    fs::path inbox = standinFolder() / "inbox";
    fs::create_directories(inbox);
    {
        std::ofstream out(inbox / (name + ".tmp"), std::ios::binary | std::ios::trunc);
        out << message.dump();
    }
    fs::rename(inbox / (name + ".tmp"), inbox / (name + ".json"));
    std::string pickedUp;
    if (!waitForJournalLine("inbox " + name + ".json ", 0, pickedUp)) {
        output("TIMEOUT front-reply " + name);
        return;
    }
    if (pickedUp.find(" receivers=0") != std::string::npos) {
        output("REPLY " + std::to_string(g_frontReplies) + " undelivered");
        return;
    }
    // The delivery was queued just before the inbox line; its number names the callback.
    std::vector<std::string> journal;
    {
        std::istringstream all(readWhole(standinFolder() / "journal.txt"));
        std::string line;
        while (std::getline(all, line)) journal.push_back(line);
    }
    std::string delivery;
    for (size_t i = 0; i < journal.size(); ++i) {
        if (journal[i] != pickedUp) continue;
        for (size_t j = i; j-- > 0;) {
            if (journal[j].rfind("queue delivery#", 0) == 0) {
                delivery = journal[j].substr(6, journal[j].find(' ', 6) - 6);
                break;
            }
        }
        break;
    }
    std::string answered;
    if (delivery.empty() || !waitForJournalLine("callback(consumer#1, " + delivery + " ", 0, answered)) {
        output("TIMEOUT front-reply " + name);
        return;
    }
    std::string result = answered.substr(answered.rfind("-> ") + 3);
    output("REPLY " + std::to_string(g_frontReplies) + " -> " + result);
}

void runCommand(VelkToolConfig& config, TraceTarget& target, const std::string& command,
                const std::string& argument) {
    static const auto members = configMembers();
    static const auto deviceFields = deviceMembers();
    static const auto monitorFields = monitorMembers();
    if (command == "set") {
        setMember(config, members, argument);
    } else if (command == "device") {
        setMember(target.device, deviceFields, argument);
    } else if (command == "monitor") {
        setMember(target.monitor, monitorFields, argument);
    } else if (command == "trace") {
        runTrace(config, target, argument);
    } else if (command == "front-reply") {
        runFrontReply(argument);
    } else if (command == "make-dir") {
        fs::create_directories(g_folder / velkPathFromUtf8(argument));
    } else if (command == "remove-all") {
        fs::remove_all(g_folder / velkPathFromUtf8(argument));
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
    g_mainThread = std::this_thread::get_id();
    fs::current_path(g_folder);
    startWatchdog();
    VelkToolConfig config = velkDefaultConfig();
    TraceTarget target;
    std::ifstream script(g_folder / "probe_script.txt", std::ios::binary);
    std::string line;
    while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        size_t blank = line.find(' ');
        std::string command = line.substr(0, blank);
        std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
        runCommand(config, target, command, argument);
    }
    fs::create_directories(standinFolder());
    appendTo(standinFolder() / "journal.txt", "probe: script done");
    output("EXIT");
    return 0;
}
