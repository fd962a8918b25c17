// Memory running out at every allocation of a conversion, a file check and an
// ICD import: each ends with its message and a complete workbook, never with
// the end of the program. Every failure point runs in a child process of its
// own, so one that ends the process is reported with its number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "allocation_faults.h"
#include "engine_test_support.h"
#include "velk_engine.h"

namespace fs = std::filesystem;
using allocation_faults::Threads;

namespace {

const char* const kModel = R"(<SCL><Topic name="HISDATA"><DataType value="01"><Item name="V"><Sequence value="7">
<Value name="Ua" desc="相电压" DO="MMXU1$MX$PhV" DA="phs*$cVal$mag$f"/>
<Value name="HarmV_%2,3%" DO="MHAI1$MX$HphV" DA="phs*$har[%0]"/>
</Sequence></Item></DataType></Topic></SCL>)";

const char* const kData =
    R"({"DATA_TYPE":"01","Monitor":"M1","Value":{"V_A_Ua":220.5,"V_A_HarmV_2":1,"V_A_HarmV_3":2}})";

const char* const kFirstReport =
    R"({"rpt_id":"R1","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":220.5,"MMXU1$MX$Hz$mag$f":50}})";

const char* const kSecondReport =
    R"({"rpt_id":"R2","mms_json":{"MHAI1$MX$HphV$phsA$har[2]":1,"MHAI1$MX$HphV$phsA$har[3]":2,"LLN0$ST$Mod":1}})"
    "\n"
    R"({"rpt_id":"R3","mms_json":{"MMXU1$MX$A$phsA$cVal$mag$f":5}})";

const char* const kIcd = R"(<SCL><IED><LDevice><LN lnClass="MMXU" inst="1">
<DOI name="Hz" desc="频率"/><DOI name="A" desc="电流"/></LN></LDevice></IED></SCL>)";

const std::string kPrevious = "the workbook before this run";

// What went wrong at each failure point, and how many were tried.
struct Sweep {
    long tried = 0;
    long ended = 0;  // failure points at which the process ended
    std::vector<std::string> problems;
};

// Runs `attempt(n)` for n = 1 .. points, each in a child process; the attempt
// arms the failure itself and returns "" when all is as it should be.
Sweep sweepFailurePoints(long points, const std::function<std::string(long)>& attempt) {
    Sweep sweep;
    // VELK_FAILURE_POINT=n runs that one point in this process, for a debugger.
    if (const char* only = std::getenv("VELK_FAILURE_POINT")) {
        sweep.tried = 1;
        const std::string problem = attempt(std::atol(only));
        if (!problem.empty()) sweep.problems.push_back("failure point " + std::string(only) + ": " + problem);
        return sweep;
    }
    for (long n = 1; n <= points; ++n) {
        const std::string problem = textFromChildProcess([&] { return attempt(n) + "\n"; });
        ++sweep.tried;
        if (problem.empty()) {
            ++sweep.ended;
            sweep.problems.push_back("failure point " + std::to_string(n) + ": the process ended");
        } else if (problem != "\n") {
            sweep.problems.push_back("failure point " + std::to_string(n) + ": " + problem);
        }
    }
    return sweep;
}

void report(const char* what, const Sweep& sweep) {
    std::cout << what << ": " << sweep.tried << " failure points tried, " << sweep.ended << " ended the process\n";
    for (size_t i = 0; i < sweep.problems.size() && i < 20; ++i) ADD_FAILURE() << sweep.problems[i];
    EXPECT_TRUE(sweep.problems.empty()) << sweep.problems.size() << " failure points went wrong";
}

class MemoryExhaustion : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(folder_.path() / "model.xml", kModel);
        writeFile(folder_.path() / "data.txt", kData);
        writeFile(folder_.path() / "o1.txt", kFirstReport);
        writeFile(folder_.path() / "o2.txt", kSecondReport);
        writeFile(folder_.path() / "icd.xml", kIcd);
        model_ = folder_.utf8("model.xml");
        data_ = folder_.utf8("data.txt");
        first_ = folder_.utf8("o1.txt");
        second_ = folder_.utf8("o2.txt");
        output_ = folder_.utf8("out.xls");
        dataFiles_ = {data_};
        reports_ = {first_, second_};
        ASSERT_TRUE(velkRunParser(model_, std::vector<std::string>{}, {}, output_, nullptr, ""));
        templateStage_ = readFile(output_);
        ASSERT_TRUE(velkRunParser(model_, std::vector<std::string>{data_}, {}, output_, nullptr, ""));
        dataStage_ = readFile(output_);
        ASSERT_TRUE(convert(nullptr));
        converted_ = readFile(output_);
        std::string message;
        ASSERT_TRUE(velkApplyIcdDescriptionsToWorkbook(folder_.utf8("icd.xml"), output_, &message)) << message;
        imported_ = readFile(output_);
        ASSERT_NE(imported_, converted_);
    }

    // The lists are made before any failure is armed: only the engine's allocations are tried.
    bool convert(std::string* error) { return velkRunParser(model_, dataFiles_, reports_, output_, error, ""); }

    // Allocations of one call, counted without failing any.
    long allocationsOf(const std::function<void()>& call, Threads threads = Threads::all) {
        allocation_faults::countOnly(threads);
        call();
        allocation_faults::disarm();
        return allocation_faults::counted();
    }

    std::string memoryMessageProblem(const std::string& message, const std::vector<std::string>& inputs) {
        for (const std::string& input : inputs) {
            if (message == "Memory ran out while converting " + input) return "";
        }
        return "message \"" + message + "\"";
    }

    ScratchFolder folder_;
    std::string model_, data_, first_, second_, output_;
    std::vector<std::string> dataFiles_, reports_;
    std::string templateStage_, dataStage_, converted_, imported_;
};

TEST_F(MemoryExhaustion, AConversionReportsItAndKeepsAWholeWorkbook) {
    // The preload thread makes the count vary a little from run to run.
    const long points = allocationsOf([&] { convert(nullptr); }) * 11 / 10 + 10;
    const Sweep sweep = sweepFailurePoints(points, [&](long n) -> std::string {
        writeFile(velkPathFromUtf8(output_), kPrevious);
        std::string error;
        allocation_faults::failFrom(n);
        const bool converted = convert(&error);
        allocation_faults::disarm();
        const std::string workbook = readFile(velkPathFromUtf8(output_));
        if (converted) return workbook == converted_ ? "" : "converted, but to another workbook";
        const std::set<std::string> stages = {kPrevious, templateStage_, dataStage_};
        if (!stages.count(workbook)) {
            return "the workbook (" + std::to_string(workbook.size()) + " bytes" +
                   (workbook == converted_ ? ", the converted one" : "") + ") is no complete stage: " + error;
        }
        // The origin stage's workbook names the reports, never the workbook.
        return memoryMessageProblem(error, {model_, data_, first_, second_, first_ + ", " + second_});
    });
    report("conversion", sweep);
}

TEST_F(MemoryExhaustion, FileChecksReportIt) {
    struct Case {
        const char* what;
        std::function<std::string()> check;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"origin report check", [&] { return velkOriginFileProblem(second_); }, second_},
        {"JSON data file check", [&] { return velkJsonDataFileProblem(data_); }, data_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.check(), "");
        const long points = allocationsOf([&] { c.check(); }) + 1;
        const Sweep sweep = sweepFailurePoints(points, [&](long n) -> std::string {
            allocation_faults::failFrom(n);
            const std::string problem = c.check();
            allocation_faults::disarm();
            if (problem.empty()) return "";
            return memoryMessageProblem(problem, {c.path});
        });
        report(c.what, sweep);
    }
}

TEST_F(MemoryExhaustion, AnIcdImportReportsItAndLeavesTheWorkbook) {
    const std::string icd = folder_.utf8("icd.xml");
    const auto import = [&](std::string* message) {
        return velkApplyIcdDescriptionsToWorkbook(icd, output_, message);
    };
    writeFile(velkPathFromUtf8(output_), converted_);
    const long points = allocationsOf([&] { import(nullptr); }) + 1;
    const Sweep sweep = sweepFailurePoints(points, [&](long n) -> std::string {
        writeFile(velkPathFromUtf8(output_), converted_);
        std::string message;
        allocation_faults::failFrom(n);
        const bool imported = import(&message);
        allocation_faults::disarm();
        const std::string workbook = readFile(velkPathFromUtf8(output_));
        if (imported) return workbook == imported_ ? "" : "imported, but to another workbook";
        if (workbook != converted_) return "the workbook changed: " + message;
        if (message != "Memory ran out while importing " + icd + " into " + output_) return "message " + message;
        return "";
    });
    report("ICD import", sweep);
}

// The origin reports read ahead run out of memory: they are read again in
// their turn, which gives the same workbook.
TEST_F(MemoryExhaustion, APreloadThatRunsOutIsReadAgainInTurn) {
    const long points = allocationsOf([&] { convert(nullptr); }, Threads::others);
    ASSERT_GT(points, 0);
    const Sweep sweep = sweepFailurePoints(points + 1, [&](long n) -> std::string {
        writeFile(velkPathFromUtf8(output_), kPrevious);
        std::string error;
        allocation_faults::failFrom(n, Threads::others);
        const bool converted = convert(&error);
        allocation_faults::disarm();
        if (!converted) return "failed: " + error;
        return readFile(velkPathFromUtf8(output_)) == converted_ ? "" : "converted to another workbook";
    });
    report("origin preload", sweep);
}

// The first report was read ahead, the second ran out of memory; when the
// first is read again and fails, its own path is named. The reports are read
// ahead from the first data stage's workbook on; the second JSON data file is
// a pipe, so the conversion waits until the first report has been changed.
TEST_F(MemoryExhaustion, AReportReadAgainInTurnIsNamedInItsFailure) {
    const long firstReportAllocations = allocationsOf(
        [&] { velkRunParser(model_, std::vector<std::string>{data_}, {first_}, output_, nullptr, ""); },
        Threads::others);
    ASSERT_GT(firstReportAllocations, 0);
    const std::string pipe = folder_.utf8("data_pipe.txt");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::string message = textFromChildProcess([&] {
        // The writer allocates nothing: its allocations would count as the preload's.
        std::thread writer([&] {
            while (allocation_faults::refused() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int report = open(first_.c_str(), O_WRONLY | O_TRUNC);
            if (write(report, deep.data(), deep.size()) != ssize_t(deep.size())) _exit(2);
            close(report);
            const int data = open(pipe.c_str(), O_WRONLY);
            if (write(data, kData, strlen(kData)) != ssize_t(strlen(kData))) _exit(2);
            close(data);
        });
        std::string error;
        const std::vector<std::string> dataFiles = {data_, pipe};
        allocation_faults::failFrom(firstReportAllocations + 1, Threads::others);
        const bool converted = velkRunParser(model_, dataFiles, reports_, output_, &error, "");
        allocation_faults::disarm();
        writer.join();
        return converted ? std::string("converted") : error;
    });
    EXPECT_EQ(message, first_ + ": JSON nesting deeper than 512 levels");
}

}  // namespace
