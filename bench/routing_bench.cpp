// Routing benchmark: trace replies delivered through the client stand-in
// library into one traced monitor's workspace, in messages per second from
// the moment they reach the stand-in's inbox until the last one's event.
//
//   routing_bench [COUNT]   COUNT replies (default 1000) sharing one report
//                           name, then COUNT replies of distinct names
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "velk_messaging.h"

namespace fs = std::filesystem;

namespace {

const char* const kTag = "bench";

// Guards g_replies, which the event callback raises and deliverAndTime resets and reads; g_changed
// is always signalled with this mutex held.
std::mutex g_mutex;
std::condition_variable g_changed;
int g_replies = 0;

// Events of other kinds are passed over, so the count can be compared directly with the number of
// replies staged.
void countEvent(const VelkMqEvent& event) {
    if (event.kind != "trace") return;
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_replies;
    g_changed.notify_all();
}

// Puts count messages into a folder beside the inbox, then moves the folder
// into place at once, so the stand-in picks them up together.
void stageReplies(const fs::path& control, const std::string& topic, int count, bool oneName) {
    // Staging sits under the same parent as the inbox, so the later move is a plain directory
    // rename with no copying. Clearing it first keeps leftovers out of the batch.
    const fs::path staging = control / "inbox.staging";
    fs::remove_all(staging);
    fs::create_directories(staging);
    for (int i = 0; i < count; ++i) {
        const std::string report = oneName ? "RPT" : "RPT" + std::to_string(i);
        // The body is JSON text held in a string, not a nested object. With distinct names, i = 2
        // gives {"monitor":"MP-1","rpt_name":"RPT2","n":2}.
        nlohmann::json message = {{"topic", topic},
                                  {"tags", kTag},
                                  {"keys", ""},
                                  {"storeTimestamp", 0},
                                  {"body", R"({"monitor":"MP-1","rpt_name":")" + report + R"(","n":)" +
                                               std::to_string(i) + "}"}};
        char name[32];
        // Zero padding makes name order equal number order up to 999999: r000002.json sorts before
        // r000010.json.
        std::snprintf(name, sizeof name, "r%06d.json", i);
        std::ofstream out(staging / name, std::ios::binary);
        out << message.dump();
    }
}

// Needs a batch prepared by stageReplies. The counter is zeroed before the rename, since a reset
// after it could wipe out replies already counted.
double deliverAndTime(const fs::path& control, int count) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_replies = 0;
    }
    const auto start = std::chrono::steady_clock::now();
    fs::rename(control / "inbox.staging", control / "inbox");
    std::unique_lock<std::mutex> lock(g_mutex);
    // The wait releases the mutex so countEvent can get in, and it tests the count before
    // sleeping, so replies that all arrived before the lock was taken are still noticed.
    if (!g_changed.wait_for(lock, std::chrono::minutes(5), [&] { return g_replies >= count; })) {
        std::cerr << "only " << g_replies << " of " << count << " replies arrived\n";
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 in atoi and is then raised to 1.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const fs::path root = fs::temp_directory_path() / "velk-routing-bench";
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path library = VELK_MQ_STANDIN_PATH;
    // Copied before the working directory changes, because a relative library path would
    // afterwards resolve against root.
    fs::copy_file(library, root / library.filename());
    fs::current_path(root);
    const fs::path control = root / "mq_standin";
    // putenv keeps the pointer it is given instead of copying the text, so the string is static to
    // outlive the call.
    static std::string setting = "VELK_MQ_STANDIN_DIR=" + control.string();
    putenv(setting.data());

    VelkToolConfig config = velkDefaultConfig();
    config.traceRoot = (root / "traces").string();
    config.traceTag = kTag;
    VelkLedgerDevice device;
    device.id = "D1";
    device.name = "bench";
    device.processNo = "1";
    VelkLedgerMonitor monitor;
    monitor.id = "MP-1";
    monitor.name = "m";
    LogCallback log = [](const std::string&) {};
    velkInitializeMq(config, log, countEvent);
    velkSendTraceRequest(config, device, monitor, "cfg_stat_data", log, countEvent);

    std::printf("| replies | report names | seconds | messages/s |\n|---|---|---|---|\n");
    for (const bool oneName : {true, false}) {
        // Clearing and staging both happen before the clock starts, so writing the message files
        // does not count towards the rate.
        velkClearTraceRecords(config, device, monitor);
        stageReplies(control, config.traceTopic, count, oneName);
        const double seconds = deliverAndTime(control, count);
        std::printf("| %d | %s | %.3f | %.0f |\n", count, oneName ? "one" : "distinct", seconds, count / seconds);
        std::fflush(stdout);
    }
    fs::current_path(fs::temp_directory_path());
    return 0;
}
