// Conversion benchmark: generates a large device model with JSON data and
// origin reports, times the conversion against its floor and reports the
// bytes written and the peak memory.
//
// The floor is the work no conversion can avoid: parse each input once with
// tinyxml2 and nlohmann-json, then write each stage's workbook once (template,
// one per JSON data file, one for the origin reports), as many bytes as that
// stage writes, to a temporary file renamed over the output.
//
// Every timed run, floor and conversion alike, starts from the same disk
// state: the previous run's output files are removed and its data flushed to
// disk (sync) before the run, outside its time, so that pages still being
// written back do not slow the next run. On Windows nothing is flushed.
//
//   conversion_bench [--runs R] [--old-floor] [N ...]
//       full table, default N = 2000 4000 8000 16000, best of R = 3 runs, the
//       conversion and the floor taking turns; --old-floor adds the earlier
//       yardstick (the final workbook written five times, read back through
//       a string stream) for comparison
//   conversion_bench --child MODE DIR [N]  one run in a process of its own, so
//                                          that its peak memory is its own
#ifdef _WIN32
#include <windows.h>
#include <process.h>
#include <psapi.h>
#else
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tinyxml2.h>

#include "engine.h"
#include "velk_engine.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr int kJsonFiles = 3;
constexpr int kOriginFiles = 20;

struct Combo {
    const char* topic;
    const char* dataType;
    const char* sequence;  // "7" star, "112" delta
};
const Combo kCombos[] = {{"HISDATA", "01", "7"}, {"HISDATA", "01", "112"}, {"HISDATA", "02", "7"},
                         {"HISDATA", "03", "7"}, {"RTDATA", "01", "7"},    {"RTDATA", "02", "112"}};

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool isRanged(int k) { return k % 10 == 0; }
std::string valueName(int k) { return isRanged(k) ? "H" + std::to_string(k) + "_%2,50%" : "U" + std::to_string(k); }
std::string valueDo(int k) { return (isRanged(k) ? "MHAI1$MX$H" : "MMXU1$MX$V") + std::to_string(k); }
std::string valueDa(int k) { return isRanged(k) ? "phs*$har[%0]$cVal$mag$f" : "phs*$cVal$mag$f"; }
const Combo& comboOf(int k) { return kCombos[k % 6]; }
std::string phaseCode(const Combo& c, char phase) {
    bool delta = std::string(c.sequence) == "112";
    if (!delta) return std::string("phs") + phase;
    return phase == 'A' ? "phsAB" : phase == 'B' ? "phsBC" : "phsCA";
}
// A measured value in thousandths, added up as integers and divided once, so
// that every build, whatever its floating-point unit, writes the same inputs.
double measured(int k, char phase, int index, int offsetThousandths = 0) {
    return (200000 + k + 1000 * (phase - 'A') + 10 * index + offsetThousandths) / 1000.0;
}

void generate(const fs::path& dir, int n) {
    fs::create_directories(dir);
    // Device model: one Value element per k, grouped under its topic, data type and wiring.
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SCL>\n";
    for (const Combo& c : kCombos) {
        xml << "<Topic name=\"" << c.topic << "\"><DataType value=\"" << c.dataType
            << "\"><Item name=\"V\"><Sequence value=\"" << c.sequence << "\">\n";
        for (int k = 0; k < n; ++k) {
            if (&comboOf(k) != &c) continue;
            xml << "<Value name=\"" << valueName(k) << "\" desc=\"电压" << k << "平均值\" DO=\"" << valueDo(k)
                << "\" DA=\"" << valueDa(k) << "\"/>\n";
        }
        xml << "</Sequence></Item></DataType></Topic>\n";
    }
    xml << "</SCL>\n";
    writeFile(dir / "model.xml", xml.str());

    // JSON data: one file per data type, numbered keys for the ranged values.
    const char* types[kJsonFiles] = {"01", "02", "03"};
    for (int t = 0; t < kJsonFiles; ++t) {
        Json record = Json::object();
        record["DATA_TYPE"] = types[t];
        record["Monitor"] = "M1";
        for (int k = 0; k < n; ++k) {
            if (std::string(comboOf(k).dataType) != types[t]) continue;
            for (char phase : {'A', 'B', 'C'}) {
                std::string base = std::string("Value_V_") + phase + "_";
                if (isRanged(k)) {
                    for (int i = 2; i <= 50; ++i)
                        record[base + "H" + std::to_string(k) + "_" + std::to_string(i)] = measured(k, phase, i);
                } else {
                    record[base + "U" + std::to_string(k)] = measured(k, phase, 0);
                }
            }
        }
        writeFile(dir / ("jsondata_" + std::string(types[t]) + ".txt"), record.dump());
    }

    // Origin reports: each file covers a slice of the MMS paths; about 95 % are covered.
    std::vector<Json> reports(kOriginFiles);
    for (int f = 0; f < kOriginFiles; ++f) {
        reports[f]["rpt_id"] = "report" + std::to_string(f);
        reports[f]["data_time"] = "2026-12-22 00:00:00";
        reports[f]["mms_json"] = Json::object();
    }
    for (int k = 0; k < n; ++k) {
        if (k % 20 == 7) continue;  // missing
        Json& mms = reports[k % kOriginFiles]["mms_json"];
        const Combo& c = comboOf(k);
        for (char phase : {'A', 'B', 'C'}) {
            std::string da = valueDa(k);
            da.replace(da.find("phs*"), 4, phaseCode(c, phase));
            if (isRanged(k)) {
                for (int i = 2; i <= 50; ++i) {
                    std::string key = valueDo(k) + "$" + da;
                    key.replace(key.find("[%0]"), 4, "[" + std::to_string(i) + "]");
                    mms[key] = measured(k, phase, i, k % 50 == 0 ? 1000 : 0);
                }
            } else {
                mms[valueDo(k) + "$" + da] = measured(k, phase, 0, k % 13 == 0 ? 500 : 0);
            }
        }
    }
    for (int f = 0; f < kOriginFiles; ++f)
        writeFile(dir / ("origin" + std::to_string(f) + ".txt"), reports[f].dump());
}

std::vector<std::string> jsonFiles(const fs::path& dir) {
    return {(dir / "jsondata_01.txt").u8string(), (dir / "jsondata_02.txt").u8string(), (dir / "jsondata_03.txt").u8string()};
}
std::vector<std::string> originFiles(const fs::path& dir) {
    std::vector<std::string> files;
    for (int f = 0; f < kOriginFiles; ++f) files.push_back((dir / ("origin" + std::to_string(f) + ".txt")).u8string());
    return files;
}

int runConversion(const fs::path& dir) {
    std::string error;
    bool ok = velkRunParser((dir / "model.xml").u8string(), jsonFiles(dir), originFiles(dir),
                            (dir / "final_sorted.xls").u8string(), &error, "");
    if (!ok) std::cerr << "conversion failed: " << error << "\n";
    return ok ? 0 : 1;
}

// The sizes of the workbooks that the stages of a conversion write, in stage
// order, from the engine's stage functions called as a conversion calls them.
std::vector<uintmax_t> measureStageSizes(const fs::path& dir) {
    const fs::path output = dir / "stage_size.xls";
    std::vector<uintmax_t> sizes;
    try {
        WorkbookContext context = createWorkbookTemplateFromXml(dir / "model.xml", output, "");
        sizes.push_back(fs::file_size(output));
        for (const std::string& file : jsonFiles(dir)) {
            applyJsonDataToWorkbook(context, readJsonDataFile(file), output);
            sizes.push_back(fs::file_size(output));
        }
        const std::vector<std::string> origins = originFiles(dir);
        for (size_t i = 0; i < origins.size(); ++i) {
            addOriginFileToContext(context, origins[i], static_cast<int32_t>(i));
        }
        writeWorkbookStage(context, output);
        sizes.push_back(fs::file_size(output));
    } catch (const std::exception& error) {
        std::cerr << "stage sizes: " << error.what() << "\n";
        return {};
    }
    fs::remove(output);
    return sizes;
}

void saveStageSizes(const fs::path& dir, const std::vector<uintmax_t>& sizes) {
    std::ofstream out(dir / "stage_sizes.txt", std::ios::binary);
    for (uintmax_t size : sizes) out << size << "\n";
}

std::vector<uintmax_t> loadStageSizes(const fs::path& dir) {
    std::ifstream in(dir / "stage_sizes.txt", std::ios::binary);
    std::vector<uintmax_t> sizes;
    for (uintmax_t size = 0; in >> size;) sizes.push_back(size);
    return sizes;
}

// Writes size bytes to path + ".tmp" in large blocks and renames it over path.
bool writeStageBytes(const fs::path& path, uintmax_t size) {
    static const std::string block(size_t{1} << 20, 'x');
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!out) return false;
        for (uintmax_t left = size; left > 0;) {
            const size_t now = static_cast<size_t>(std::min<uintmax_t>(left, block.size()));
            out.write(block.data(), static_cast<std::streamsize>(now));
            left -= now;
        }
        out.close();
        if (!out) return false;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    return !error;
}

// Parses the device model with tinyxml2 and every JSON input with
// nlohmann-json, as a conversion must at least; false when nothing was read.
bool parseInputsOnce(const fs::path& dir) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    std::string xml = readFile(dir / "model.xml");
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
    size_t members = 0;
    for (const std::string& f : jsonFiles(dir)) members += Json::parse(readFile(f)).size();
    for (const std::string& f : originFiles(dir)) members += Json::parse(readFile(f))["mms_json"].size();
    return members > 0;
}

// Parses every input once, then writes each stage's workbook once.
int runFloor(const fs::path& dir) {
    const std::vector<uintmax_t> sizes = loadStageSizes(dir);
    if (sizes.empty() || !parseInputsOnce(dir)) return 1;
    for (uintmax_t size : sizes) {
        if (!writeStageBytes(dir / "floor_output.xls", size)) return 1;
    }
    return 0;
}

// The yardstick of earlier measurements: the inputs parsed once, the final
// workbook read back through a string stream and written five times.
int runOldFloor(const fs::path& dir) {
    if (!parseInputsOnce(dir)) return 1;
    std::string workbook = readFile(dir / "final_sorted.xls");
    for (int i = 0; i < kJsonFiles + 2; ++i) writeFile(dir / "floor_copy.xls", workbook);
    return 0;
}

struct Measure {
    double seconds = 0;
    long peakKb = 0;
};

// A child times its own work and notes it in the data folder, so that
// starting a process (slow under Wine) stays out of the figures.
fs::path childTimeFile(const fs::path& dir) { return dir / "child_seconds.txt"; }

#ifdef _WIN32
fs::path selfPath() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

long selfPeakKb() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

// The spawned program sees its arguments joined by blanks.
std::wstring quoted(const std::wstring& text) {
    return text.find(L' ') == std::wstring::npos ? text : L"\"" + text + L"\"";
}

// Runs the child and returns its exit code; its peak memory is its own report.
int spawnChild(const std::vector<std::string>& args, long& peakKb) {
    std::vector<std::wstring> wide;
    for (const std::string& arg : args) wide.push_back(quoted(fs::u8path(arg).wstring()));
    std::vector<const wchar_t*> argv;
    for (const std::wstring& arg : wide) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const fs::path self = selfPath();
    const intptr_t code = _wspawnv(_P_WAIT, self.wstring().c_str(), argv.data());
    peakKb = 0;
    return static_cast<int>(code);
}
#else
fs::path selfPath() { return fs::read_symlink("/proc/self/exe"); }

long selfPeakKb() { return 0; }

int spawnChild(const std::vector<std::string>& args, long& peakKb) {
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string self = selfPath().string();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    peakKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

#ifdef _WIN32
void flushToDisk() {}
#else
void flushToDisk() { sync(); }
#endif

// Removes what earlier timed runs wrote and flushes everything to disk. The
// conversion's workbook is kept only when the next run reads it.
void startFromCleanDisk(const fs::path& dir, bool keepWorkbook) {
    std::error_code ignored;
    for (const char* name : {"floor_output.xls", "floor_output.xls.tmp", "floor_copy.xls"}) fs::remove(dir / name, ignored);
    if (!keepWorkbook) fs::remove(dir / "final_sorted.xls", ignored);
    flushToDisk();
}

Measure runChild(const std::string& mode, const fs::path& dir, const std::string& extra = "") {
    std::vector<std::string> args = {selfPath().u8string(), "--child", mode, dir.u8string()};
    if (!extra.empty()) args.push_back(extra);
    fs::remove(childTimeFile(dir));
    Measure m;
    if (spawnChild(args, m.peakKb) != 0) {
        std::cerr << mode << " run failed\n";
        std::exit(1);
    }
    std::ifstream in(childTimeFile(dir));
    long ownPeakKb = 0;
    in >> m.seconds >> ownPeakKb;
    m.peakKb = std::max(m.peakKb, ownPeakKb);
    return m;
}

void keepBest(Measure& best, const Measure& run) {
    best.seconds = std::min(best.seconds, run.seconds);
    best.peakKb = std::max(best.peakKb, run.peakKb);
}

struct Timings {
    Measure conversion{1e30, 0};
    Measure floor{1e30, 0};
    Measure oldFloor{1e30, 0};
};

// The modes take turns, so a machine whose speed drifts slows them alike.
Timings bestOf(int runs, const fs::path& dir, bool withOldFloor) {
    Timings best;
    for (int i = 0; i < runs; ++i) {
        startFromCleanDisk(dir, false);
        keepBest(best.conversion, runChild("convert", dir));
        startFromCleanDisk(dir, withOldFloor);
        keepBest(best.floor, runChild("floor", dir));
        if (withOldFloor) {
            startFromCleanDisk(dir, true);
            keepBest(best.oldFloor, runChild("old-floor", dir));
        }
    }
    startFromCleanDisk(dir, false);
    return best;
}


int runChildMode(const std::string& mode, const fs::path& dir, const std::string& extra) {
    if (mode == "generate" && !extra.empty()) {
        generate(dir, std::stoi(extra));
        return 0;
    }
    if (mode == "convert") return runConversion(dir);
    if (mode == "floor") return runFloor(dir);
    if (mode == "old-floor") return runOldFloor(dir);
    if (mode == "stages") {
        const std::vector<uintmax_t> stageSizes = measureStageSizes(dir);
        saveStageSizes(dir, stageSizes);
        return stageSizes.empty() ? 1 : 0;
    }
    return 0;  // "idle": the baseline footprint of this program
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--child") {
        const std::string mode = argv[2];
        const fs::path dir = fs::u8path(argv[3]);
        const auto start = std::chrono::steady_clock::now();
        const int code = runChildMode(mode, dir, argc == 5 ? argv[4] : "");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::ofstream(childTimeFile(dir)) << seconds << " " << selfPeakKb() << "\n";
        return code;
    }
    std::vector<int> sizes;
    int runs = 3;
    bool withOldFloor = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--old-floor") {
            withOldFloor = true;
        } else {
            sizes.push_back(std::stoi(arg));
        }
    }
    if (sizes.empty()) sizes = {2000, 4000, 8000, 16000};

    fs::path root = fs::temp_directory_path() / "velk-bench";
    const double mib = 1024.0 * 1024.0;
#ifdef _WIN32
    std::printf("Each timed run starts after the previous run's output files were removed.\n\n");
#else
    std::printf("Each timed run starts after the previous run's output files were removed and its data flushed "
                "to disk (sync).\n\n");
#endif
    std::printf("| N | conversion s | floor s | ratio |%s written MB per run | peak MiB | idle MiB | largest input MiB "
                "| output MiB | memory bound MiB |\n",
                withOldFloor ? " old floor s | old ratio |" : "");
    std::printf("|---|---|---|---|%s---|---|---|---|---|---|\n", withOldFloor ? "---|---|" : "");
    for (int n : sizes) {
        fs::path dir = root / std::to_string(n);
        fs::remove_all(dir);
        runChild("generate", dir, std::to_string(n));
        // In a child too: a child's peak memory counts its parent's at the start.
        runChild("stages", dir);
        const std::vector<uintmax_t> stageSizes = loadStageSizes(dir);
        const Timings best = bestOf(runs, dir, withOldFloor);
        Measure idle = runChild("idle", dir);
        uintmax_t largest = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".xls" && entry.path().filename() != "stage_sizes.txt") {
                largest = std::max(largest, entry.file_size());
            }
        }
        uintmax_t written = 0;
        for (uintmax_t size : stageSizes) written += size;
        // The last stage writes the output workbook.
        const uintmax_t output = stageSizes.empty() ? 0 : stageSizes.back();
        char oldColumns[64] = "";
        if (withOldFloor) {
            std::snprintf(oldColumns, sizeof oldColumns, " %.3f | %.2f |", best.oldFloor.seconds,
                          best.conversion.seconds / best.oldFloor.seconds);
        }
        std::printf("| %d | %.3f | %.3f | %.2f |%s %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", n,
                    best.conversion.seconds, best.floor.seconds, best.conversion.seconds / best.floor.seconds,
                    oldColumns, written / 1e6, best.conversion.peakKb / 1024.0, idle.peakKb / 1024.0, largest / mib,
                    output / mib, 0.25 * static_cast<double>(largest + output) / mib);
        std::fflush(stdout);
    }
    fs::remove_all(root);
    return 0;
}
