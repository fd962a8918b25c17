// A conversion whose origin reports are read on their own thread while the
// block writer writes the template and data stages: large enough that both
// threads run at once (the thread sanitizer's build runs it too), and the
// workbook the same as when every stage runs in its turn on one thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
#include "engine_test_support.h"
#include "test_folders.h"
#include "velk_engine.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGroups = 120;      // harmonic values of the model, 49 orders and 3 phases each
constexpr int kReports = 4;       // each report holds a quarter of the groups
constexpr int kLastOrder = 50;

std::string groupModel() {
    std::string xml = "<SCL><Topic name=\"HISDATA\"><DataType value=\"01\"><Item name=\"V\"><Sequence value=\"8\">\n";
    for (int group = 0; group < kGroups; ++group) {
        const std::string n = std::to_string(group);
        xml += "<Value name=\"H" + n + "_%2," + std::to_string(kLastOrder) + "%\" desc=\"谐波" + n + "\" DO=\"MHAI" + n +
               "$MX$HphV\" DA=\"phs*$har[%0]$cVal$mag$f\" Offset=\"-1\"/>\n";
    }
    return xml + "</Sequence></Item></DataType></Topic></SCL>\n";
}

std::string groupData() {
    std::string json = R"({"DATA_TYPE":"01","Monitor":"M1","Value":{)";
    for (int group = 0; group < kGroups; ++group) {
        json += (group ? "," : "") + std::string("\"V_A_H") + std::to_string(group) + "_2\":" + std::to_string(group);
    }
    return json + "}}";
}

// Report `report` of the groups report, report + kReports, ...; every value
// the index of its group, so some agree with the data file and most do not.
std::string groupReport(int report) {
    std::string json = R"({"rpt_id":"brcbStat0)" + std::to_string(report) + R"(","mms_json":{)";
    bool first = true;
    for (int group = report; group < kGroups; group += kReports) {
        for (const char* phase : {"A", "B", "C"}) {
            for (int order = 1; order < kLastOrder; ++order) {
                json += first ? "" : ",";
                first = false;
                json += "\"MHAI" + std::to_string(group) + "$MX$HphV$phs" + phase + "$har[" + std::to_string(order) +
                        "]$cVal$mag$f\":" + std::to_string(group);
            }
        }
    }
    return json + "}}";
}

TEST(ConversionThreads, OriginReportsReadBesideTheBlockWriterGiveTheWorkbookOfStagesInTurn) {
    ScratchFolder folder;
    writeFile(folder.path() / "model.xml", groupModel());
    writeFile(folder.path() / "data.txt", groupData());
    std::vector<std::string> reports;
    for (int report = 0; report < kReports; ++report) {
        const std::string name = "report_" + std::to_string(report) + ".txt";
        writeFile(folder.path() / name, groupReport(report));
        reports.push_back(folder.utf8(name));
    }

    std::string error;
    ASSERT_TRUE(velkRunParser(folder.utf8("model.xml"), std::vector<std::string>{folder.utf8("data.txt")}, reports,
                              folder.utf8("threads.xls"), &error, ""))
        << error;

    // The same stages, each in its turn on this thread.
    const fs::path inTurn = folder.path() / "in_turn.xls";
    WorkbookContext context = createWorkbookTemplateFromXml(folder.path() / "model.xml", inTurn, "");
    applyJsonDataToWorkbook(context, readJsonDataFile(folder.path() / "data.txt"), inTurn);
    for (int report = 0; report < kReports; ++report) {
        addOriginFileToContext(context, velkPathFromUtf8(reports[size_t(report)]), report);
    }
    writeWorkbookStage(context, inTurn);

    const std::string workbook = readFile(folder.path() / "threads.xls");
    EXPECT_EQ(workbook, readFile(inTurn));
    // Every report reached the workbook: a path of the last group of each.
    for (int report = 0; report < kReports; ++report) {
        const int lastGroup = report + (kGroups - 1 - report) / kReports * kReports;
        const std::string path = "MHAI" + std::to_string(lastGroup) + "$MX$HphV$phsC$har[49]$cVal$mag$f";
        EXPECT_NE(workbook.find(path), std::string::npos) << path;
    }
}

}  // namespace
