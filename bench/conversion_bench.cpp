// Conversion benchmark: generates a large device model with JSON data and
// origin reports, times the conversion against a floor (parsing the same
// inputs once and writing the same workbook bytes as often as the
// conversion writes them) and reports peak memory.
//
//   conversion_bench [N ...]          full table, default N = 2000 4000 8000
//   conversion_bench --child MODE DIR [N]  one run in a process of its own, so
//                                          that its peak memory is its own
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "velk.h"

extern char** environ;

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
double measured(int k, char phase, int index) { return 200.0 + k * 0.001 + (phase - 'A') + index * 0.01; }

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
                    mms[key] = measured(k, phase, i) + (k % 50 == 0 ? 1.0 : 0.0);
                }
            } else {
                mms[valueDo(k) + "$" + da] = measured(k, phase, 0) + (k % 13 == 0 ? 0.5 : 0.0);
            }
        }
    }
    for (int f = 0; f < kOriginFiles; ++f)
        writeFile(dir / ("origin" + std::to_string(f) + ".txt"), reports[f].dump());
}

std::vector<std::string> jsonFiles(const fs::path& dir) {
    return {(dir / "jsondata_01.txt").string(), (dir / "jsondata_02.txt").string(), (dir / "jsondata_03.txt").string()};
}
std::vector<std::string> originFiles(const fs::path& dir) {
    std::vector<std::string> files;
    for (int f = 0; f < kOriginFiles; ++f) files.push_back((dir / ("origin" + std::to_string(f) + ".txt")).string());
    return files;
}

int runConversion(const fs::path& dir) {
    std::string error;
    bool ok = velkRunParser((dir / "model.xml").string(), jsonFiles(dir), originFiles(dir),
                            (dir / "final_sorted.xls").string(), &error, "");
    if (!ok) std::cerr << "conversion failed: " << error << "\n";
    return ok ? 0 : 1;
}

// Parses every input once and writes the final workbook bytes as often as a
// conversion writes its workbook (template, each JSON file, origin stage).
int runFloor(const fs::path& dir) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    std::string xml = readFile(dir / "model.xml");
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return 1;
    size_t members = 0;
    for (const std::string& f : jsonFiles(dir)) members += Json::parse(readFile(f)).size();
    for (const std::string& f : originFiles(dir)) members += Json::parse(readFile(f))["mms_json"].size();
    std::string workbook = readFile(dir / "final_sorted.xls");
    for (int i = 0; i < kJsonFiles + 2; ++i) writeFile(dir / "floor_copy.xls", workbook);
    return members > 0 ? 0 : 1;
}

struct Measure {
    double seconds = 0;
    long peakKb = 0;
};

Measure runChild(const std::string& mode, const fs::path& dir, const std::string& extra = "") {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--child", mode, dir.string()};
    if (!extra.empty()) args.push_back(extra);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "spawn failed\n";
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << mode << " run failed\n";
        std::exit(1);
    }
    return m;
}

Measure bestOf(int runs, const std::string& mode, const fs::path& dir) {
    Measure best{1e30, 0};
    for (int i = 0; i < runs; ++i) {
        Measure m = runChild(mode, dir);
        best.seconds = std::min(best.seconds, m.seconds);
        best.peakKb = std::max(best.peakKb, m.peakKb);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--child") {
        std::string mode = argv[2];
        fs::path dir = argv[3];
        if (mode == "generate" && argc == 5) {
            generate(dir, std::stoi(argv[4]));
            return 0;
        }
        if (mode == "convert") return runConversion(dir);
        if (mode == "floor") return runFloor(dir);
        return 0;  // "idle": the baseline footprint of this program
    }
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
    if (sizes.empty()) sizes = {2000, 4000, 8000};

    fs::path root = fs::temp_directory_path() / "velk-bench";
    std::printf("| N | conversion s | floor s | ratio | peak MiB | idle MiB | largest input MiB | output MiB | memory bound MiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (int n : sizes) {
        fs::path dir = root / std::to_string(n);
        fs::remove_all(dir);
        runChild("generate", dir, std::to_string(n));
        Measure conversion = bestOf(3, "convert", dir);
        Measure floor = bestOf(3, "floor", dir);
        Measure idle = runChild("idle", dir);
        uintmax_t largest = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name != "final_sorted.xls" && name != "floor_copy.xls") largest = std::max(largest, entry.file_size());
        }
        uintmax_t output = fs::file_size(dir / "final_sorted.xls");
        double mib = 1024.0 * 1024.0;
        std::printf("| %d | %.3f | %.3f | %.2f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", n, conversion.seconds,
                    floor.seconds, conversion.seconds / floor.seconds, conversion.peakKb / 1024.0, idle.peakKb / 1024.0,
                    largest / mib, output / mib, (4.0 * largest + output) / mib);
        std::fflush(stdout);
    }
    fs::remove_all(root);
    return 0;
}
