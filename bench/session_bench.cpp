// Tracing session benchmark for the window (Windows build; run under Wine
// and Xvfb). It opens the real main window, hidden, with a trace started for
// one workspace and the JSON page shown, and plays the message-queue consumer:
// a thread writes each message's file into the workspace as the routing does
// and hands the event to the window's own event callback.
//
//   session_bench session [--paced N] [--rate R] [--burst M] [--cap S] [--close-after S] [DIR]
//       N messages at R per second (default 3000 at 20), then M at once
//       (default 2000); every other message is a trace reply (a new origin
//       file), the others data messages (three data types, each replacing
//       its file). Reports the window's answer time (a question every 200 ms
//       from another thread), the delay from each message's arrival to the
//       end of the conversion that served it, the number of conversions, peak
//       memory and how long closing takes. --cap ends the session after S
//       seconds, with the messages not yet served counted; --close-after closes
//       the window S seconds into the session instead of after it.
//   session_bench convert [--replies N] [--runs R] [DIR]
//       a workspace of N trace replies (default 2500) and three data files,
//       converted R times (default 3) by the engine alone, as the command line
//       does, and by the window's conversion of a workspace (no preview).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "desktop_rules.h"
#include "main_window.h"
#include "pages.h"
#include "platform.h"
#include "tracing.h"
#include "velk.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeWhole(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string example(const std::string& name) {
    return readWhole(velkPathFromUtf8(VELK_SOURCE_DIR) / "examples" / velkPathFromUtf8(name));
}

std::string quotedJson(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A fresh workspace whose trace context names the example model.
fs::path freshWorkspace(const fs::path& root) {
    const fs::path dir = root / "monitor_M1";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
    const std::string model = velkPathToUtf8(velkPathFromUtf8(VELK_SOURCE_DIR) / "examples" / "LN_D001.xml");
    writeWhole(dir / "trace_context.json", "{\"xmlPath\": " + quotedJson(model) +
                                               ", \"outputPath\": " +
                                               quotedJson(velkPathToUtf8(dir / "final_sorted.xls")) +
                                               ", \"frontType\": \"cfg_stat_data\"}");
    return dir;
}

struct Percentiles {
    double median = 0;
    double p95 = 0;
    double worst = 0;
};

Percentiles percentiles(std::vector<double> values) {
    Percentiles result;
    if (values.empty()) return result;
    std::sort(values.begin(), values.end());
    result.median = values[values.size() / 2];
    result.p95 = values[std::min(values.size() - 1, values.size() * 95 / 100)];
    result.worst = values.back();
    return result;
}

void printPercentiles(const char* what, const Percentiles& p, const char* unit) {
    std::printf("%-34s median %9.3f  p95 %9.3f  worst %9.3f %s\n", what, p.median, p.p95, p.worst, unit);
}

// The main window, hidden, as the tests open it.
struct OpenWindow {
    AppState state;
    HWND window = nullptr;
    OpenWindow() {
        g_app = &state;
        beginVelkInterface(state);
        window = createVelkMainWindow(state);
    }
};

// The log box's whole lines from byte `from` of its UTF-8 text on; `from`
// moves past them. (The box wraps, so its own line count is of no use.)
std::vector<std::string> newLogLines(HWND log, size_t& from) {
    const int length = GetWindowTextLengthW(log);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(log, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    const std::string all = w8(text);
    std::vector<std::string> lines;
    for (size_t end; (end = all.find("\r\n", from)) != std::string::npos; from = end + 2) {
        lines.push_back(all.substr(from, end - from));
    }
    return lines;
}

// A message the probe posts to the window's thread, as input would queue
// behind what is posted before it; its handling time is recorded.
constexpr UINT kPostedProbe = WM_APP + 0x70;
std::vector<double> g_postedAnswers;
std::vector<Clock::time_point> g_postedAsked;

// Runs the window's messages for about `milliseconds`, however many there are.
void pumpFor(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
    MSG message;
    while (GetTickCount() - start < 2 * milliseconds && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (message.message == kPostedProbe && message.hwnd == nullptr) {
            g_postedAnswers.push_back(secondsSince(g_postedAsked[static_cast<size_t>(message.wParam)]));
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

int runSession(int paced, double rate, int burst, double cap, double closeAfter, const fs::path& root) {
    const fs::path dir = freshWorkspace(root);
    const std::string ws = velkPathToUtf8(dir);
    auto open = std::make_unique<OpenWindow>();
    AppState& state = open->state;
    HWND window = open->window;
    if (!window) return 1;
    state.traceStarted = true;
    state.currentMonitorKey = ws;
    selectTabAndShowPage(state, 2);

    const int total = paced + burst;
    std::vector<Clock::time_point> arrival(static_cast<size_t>(total));
    std::atomic<int> sent{0};
    const std::string replies[2] = {example("origin_1.txt"), example("origin_2.txt")};
    const std::string data[3] = {example("jsondata_01.txt"), example("jsondata_02.txt"), example("jsondata_03.txt")};
    const MqEventCallback callback = makeMqEventCallback(state);
    const Clock::time_point start = Clock::now();
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        for (int i = 0; i < total && !stop; ++i) {
            if (i < paced) std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                                     std::chrono::duration<double>(i / rate)));
            std::string kind;
            std::string body;
            fs::path file;
            if (i % 2 == 0) {
                kind = "trace";
                body = replies[(i / 2) % 2];
                file = dir / ("origin" + std::to_string(i / 2 + 1) + ".txt");
            } else {
                kind = "data";
                body = data[(i / 2) % 3];
                file = dir / ("jsondata_0" + std::to_string((i / 2) % 3 + 1) + ".txt");
            }
            writeWhole(file, body);
            arrival[static_cast<size_t>(i)] = Clock::now();
            sent = i + 1;
            callback(VelkMqEvent{kind, kind + " " + std::to_string(i), body, velkPathToUtf8(file), "M1", ws});
        }
    });

    std::vector<double> answers;
    std::atomic<bool> probing{true};
    const DWORD windowThread = GetCurrentThreadId();
    g_postedAsked.assign(100000, Clock::time_point());
    std::thread probe([&] {
        for (size_t asked = 0; probing && asked < g_postedAsked.size(); ++asked) {
            g_postedAsked[asked] = Clock::now();
            PostThreadMessageW(windowThread, kPostedProbe, asked, 0);
            DWORD_PTR result = 0;
            const Clock::time_point sentAt = Clock::now();
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 600000, &result);
            answers.push_back(secondsSince(sentAt));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    // Conversion lines in order: each serves the oldest messages not yet served.
    std::vector<double> delays;
    int served = 0;
    int conversions = 0;
    size_t readUpTo = 0;
    newLogLines(state.logEdit, readUpTo);
    int logLength = GetWindowTextLengthW(state.logEdit);
    bool closed = false;
    Clock::time_point closeAsked;
    while (true) {
        pumpFor(20);
        if (!IsWindow(window)) break;
        const int length = GetWindowTextLengthW(state.logEdit);
        if (length != logLength) {
            logLength = length;
            const std::vector<std::string> lines = newLogLines(state.logEdit, readUpTo);
            const Clock::time_point now = Clock::now();
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].rfind("Auto parse updated(", 0) != 0) continue;
                ++conversions;
                int events = 1;
                const std::string servedPrefix = "Auto parse served ";
                if (i + 1 < lines.size() && lines[i + 1].rfind(servedPrefix, 0) == 0) {
                    events = std::atoi(lines[i + 1].c_str() + servedPrefix.size());
                }
                for (int e = 0; e < events && served < sent; ++e, ++served) {
                    delays.push_back(std::chrono::duration<double>(now - arrival[static_cast<size_t>(served)]).count());
                }
            }
        }
        const double elapsed = secondsSince(start);
        if (!closed && closeAfter > 0 && elapsed >= closeAfter) {
            closed = true;
            closeAsked = Clock::now();
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        if (closeAfter <= 0 && ((served >= total && sent >= total) || (cap > 0 && elapsed >= cap))) break;
        if (closed && secondsSince(closeAsked) > 60) break;  // the watchdog below reports it
    }
    const double sessionSeconds = secondsSince(start);
    if (std::getenv("VELK_BENCH_DEBUG")) {
        size_t everything = 0;
        std::ofstream dump(root / "log.txt", std::ios::binary);
        for (const std::string& line : newLogLines(state.logEdit, everything)) dump << line << "\n";
    }
    stop = true;
    probing = false;

    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
    std::printf("messages sent %d of %d (%d paced at %.1f/s, %d at once), served %d, conversions %d\n", sent.load(),
                total, paced, rate, burst, served, conversions);
    std::printf("session %.1f s%s\n", sessionSeconds, cap > 0 && served < total ? " (cut at the cap)" : "");
    printPercentiles("window answer time (sent message)", percentiles(answers), "s");
    printPercentiles("posted message handled after", percentiles(g_postedAnswers), "s");
    printPercentiles("arrival to conversion delay", percentiles(delays), "s");
    if (served < sent) {
        const double oldest = std::chrono::duration<double>(Clock::now() - arrival[static_cast<size_t>(served)]).count();
        std::printf("unserved messages at the end %d, the oldest waiting %.1f s\n", sent.load() - served, oldest);
    }
    std::printf("peak working set %.1f MiB, peak private bytes %.1f MiB\n", memory.PeakWorkingSetSize / 1048576.0,
                memory.PeakPagefileUsage / 1048576.0);
    std::fflush(stdout);
    if (!closed) {
        closeAsked = Clock::now();
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    // A window that does not close within a minute is reported and left.
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
        while (!ended && secondsSince(closeAsked) < 60) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ended) return;
        std::printf("close: the program had not ended %.0f s after the window was asked to close\n",
                    secondsSince(closeAsked));
        std::fflush(stdout);
        ExitProcess(0);
    });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    const double loopEnded = secondsSince(closeAsked);
    open.reset();  // a conversion still running ends here
    const double allEnded = secondsSince(closeAsked);
    ended = true;
    watchdog.join();
    std::printf("close: message loop ended after %.2f s, program state gone after %.2f s\n", loopEnded, allEnded);
    endVelkInterface();
    g_app = nullptr;
    consumer.join();
    probe.join();
    return 0;
}

int runConvert(int replies, int runs, const fs::path& root) {
    const fs::path dir = freshWorkspace(root);
    const std::string ws = velkPathToUtf8(dir);
    const std::string bodies[2] = {example("origin_1.txt"), example("origin_2.txt")};
    for (int i = 1; i <= replies; ++i) writeWhole(dir / ("origin" + std::to_string(i) + ".txt"), bodies[i % 2]);
    for (const char* name : {"jsondata_01.txt", "jsondata_02.txt", "jsondata_03.txt"}) {
        writeWhole(dir / name, example(name));
    }
    const std::string model = velkPathToUtf8(velkPathFromUtf8(VELK_SOURCE_DIR) / "examples" / "LN_D001.xml");
    auto open = std::make_unique<OpenWindow>();
    AppState& state = open->state;
    if (!open->window) return 1;
    // Another workspace is current, so the conversion leaves the preview alone.
    state.currentMonitorKey = velkPathToUtf8(root / "elsewhere");
    std::vector<double> engine;
    std::vector<double> inWindow;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point begun = Clock::now();
        std::string error;
        if (!velkRunParser(model, collectJsonDataFiles(ws), collectOriginFiles(ws), velkPathToUtf8(dir / "cli.xls"),
                           &error, "cfg_stat_data")) {
            std::printf("engine conversion failed: %s\n", error.c_str());
            return 1;
        }
        engine.push_back(secondsSince(begun));
        begun = Clock::now();
        autoParseTraceDir(state, ws, "trace-start");
        inWindow.push_back(secondsSince(begun));
    }
    const bool same = readWhole(dir / "cli.xls") == readWhole(dir / "final_sorted.xls");
    std::printf("workspace of %d replies and 3 data files, %d runs each, taking turns\n", replies, runs);
    printPercentiles("engine alone (command line)", percentiles(engine), "s");
    printPercentiles("window's workspace conversion", percentiles(inWindow), "s");
    std::printf("best in window / best engine alone: %.2f; same workbook: %s\n",
                *std::min_element(inWindow.begin(), inWindow.end()) / *std::min_element(engine.begin(), engine.end()),
                same ? "yes" : "no");
    DestroyWindow(open->window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    open.reset();
    endVelkInterface();
    g_app = nullptr;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: session_bench session|convert [options] [DIR]\n");
        return 2;
    }
    const std::string mode = argv[1];
    int paced = 3000;
    double rate = 20;
    int burst = 2000;
    double cap = 0;
    double closeAfter = 0;
    int replies = 2500;
    int runs = 3;
    fs::path root = fs::temp_directory_path() / "velk_session_bench";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--paced" && hasValue) paced = std::atoi(argv[++i]);
        else if (arg == "--rate" && hasValue) rate = std::atof(argv[++i]);
        else if (arg == "--burst" && hasValue) burst = std::atoi(argv[++i]);
        else if (arg == "--cap" && hasValue) cap = std::atof(argv[++i]);
        else if (arg == "--close-after" && hasValue) closeAfter = std::atof(argv[++i]);
        else if (arg == "--replies" && hasValue) replies = std::atoi(argv[++i]);
        else if (arg == "--runs" && hasValue) runs = std::atoi(argv[++i]);
        else root = velkPathFromUtf8(arg);
    }
    fs::create_directories(root);
    if (mode == "session") return runSession(paced, rate, burst, cap, closeAfter, root);
    if (mode == "convert") return runConvert(replies, std::max(1, runs), root);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
