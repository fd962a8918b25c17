// The window-free rules of the ledger page: reading process numbers, the
// item labels, how many process items are prepared and the details texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger_tree.h"

namespace {

// Leading whitespace and one sign are accepted, and reading stops at the first non-digit, so "3.9"
// gives 3 and "0x1F" gives 0. A number outside the int range gives 0 rather than the nearest
// limit: "2147483648" is one above the largest int.
TEST(LedgerNumbers, ToIntReadsTheLeadingDecimalNumber) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"", 0},           {"abc", 0},           {"12", 12},           {"  12", 12},
        {"\t\n5", 5},      {"+7", 7},            {"-2", -2},           {"3x", 3},
        {"3.9", 3},        {"x3", 0},            {"- 3", 0},           {"0x1F", 0},
        {"2147483647", 2147483647},              {"-2147483648", -2147483647 - 1},
        {"2147483648", 0}, {"-2147483649", 0},   {"99999999999999999999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toInt(c.text), c.value);
    }
}

TEST(LedgerLabels, ProcessLabelIsTheNumberInDecimal) {
    EXPECT_EQ(processLabel(1), L"进程 1");
    EXPECT_EQ(processLabel(12), L"进程 12");
    EXPECT_EQ(processLabel(-3), L"进程 -3");
}

// Once the name is cleared the id takes its place and is still repeated after id=, so D001 stands
// twice.
TEST(LedgerLabels, DeviceAndMonitorLabelsFallBackToTheirIds) {
    VelkLedgerDevice device;
    device.id = "D001";
    device.name = "一号装置";
    device.devType = "TYPE_A";
    EXPECT_EQ(deviceLabel(device), L"装置 一号装置  id=D001  type=TYPE_A");
    device.name.clear();
    EXPECT_EQ(deviceLabel(device), L"装置 D001  id=D001  type=TYPE_A");

    VelkLedgerMonitor monitor;
    monitor.id = "M01";
    monitor.name = "测点1";
    EXPECT_EQ(monitorLabel(monitor), L"测点 测点1  id=M01");
    monitor.name.clear();
    EXPECT_EQ(monitorLabel(monitor), L"测点 M01  id=M01");
}

VelkLedgerDevice deviceOf(const std::string& processNo, const std::string& maxProcessNum) {
    VelkLedgerDevice device;
    device.processNo = processNo;
    device.maxProcessNum = maxProcessNum;
    return device;
}

// A number counts when it is 1 or more; zero, negative, empty and non-numeric texts lead to
// process 1. "2abc" stands under 2, in line with toInt's reading of leading digits.
TEST(LedgerProcesses, DevicesStandUnderTheirProcessOrUnderProcessOne) {
    struct Case {
        const char* processNo;
        int process;
    };
    const Case cases[] = {{"3", 3}, {"1", 1}, {"0", 1}, {"-2", 1}, {"", 1}, {"word", 1}, {"2abc", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processNo);
        EXPECT_EQ(processOfDevice(deviceOf(c.processNo, "")), c.process);
    }
}

// The count is the highest processNo or maxProcessNum over the devices, raised to 2 and cut at
// kMaxPreparedProcessItems; an empty list gives 0 instead of 2. For the pairs 2/3 and 5/empty the
// candidates are 2, 3 and 5, so five items are prepared.
TEST(LedgerProcesses, PreparedItemsCoverTheHighestNumberAndAtLeastTwo) {
    struct Case {
        const char* name;
        std::vector<VelkLedgerDevice> devices;
        int count;
    };
    const std::vector<Case> cases = {
        {"no devices", {}, 0},
        {"all one or empty", {deviceOf("1", "1"), deviceOf("", ""), deviceOf("1", "")}, 2},
        {"non-numeric", {deviceOf("abc", "x")}, 2},
        {"process three of eight", {deviceOf("3", "8")}, 8},
        {"highest over all devices", {deviceOf("2", "3"), deviceOf("5", "")}, 5},
        {"negative numbers", {deviceOf("-4", "-9")}, 2},
        {"beyond the prepared limit", {deviceOf("1", "2000000000")}, kMaxPreparedProcessItems},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preparedProcessCount(c.devices), c.count);
    }
}

// The first device has no fields list, so its details come from the fixed members; the second has
// one, which replaces them. The second also carries maxProcessNum 4 from the copy, but its
// expected text omits it because the list does not name it.
std::vector<VelkLedgerDevice> sampleLedger() {
    VelkLedgerDevice first;
    first.id = "D1";
    first.name = "甲";
    first.ip = "10.0.0.1";
    first.status = "0";
    first.devType = "T1";
    first.processNo = "1";
    first.maxProcessNum = "4";

    VelkLedgerDevice second = first;
    second.id = "D2";
    second.name = "";
    second.processNo = "2";
    second.fields = {{"devType", "T1"}, {"id", "D2"}, {"processNo", "2"}, {"备注", "二号"}};

    VelkLedgerMonitor bare;
    bare.id = "M1";
    bare.name = "测点A";
    bare.lineNo = "1";
    bare.voltageLevel = "10kV";
    bare.ptType = "Y";
    bare.status = "1";
    // The member id stays M1 while the list says M2, so the expected M2 text shows that the list
    // is what gets printed.
    VelkLedgerMonitor described = bare;
    described.fields = {{"id", "M2"}, {"lineNo", "2"}, {"note", ""}};
    second.monitorData = {bare, described};
    return {first, second};
}

const wchar_t kHint[] = L"请选择左侧树中的装置或测点。点击装置显示装置台账信息，点击测点显示测点台账信息。";

// A device index below 0 or past the end gives the hint whatever the monitor index is, as in {-5,
// 0}. The monitor count line follows the record even when a field list is used.
TEST(LedgerDetails, EachSelectionShowsItsRecordOrTheHint) {
    const std::vector<VelkLedgerDevice> devices = sampleLedger();
    const std::wstring fixedDevice =
        L"装置台账信息\r\nid: D1\r\nname: 甲\r\nip: 10.0.0.1\r\nstatus: 0\r\ndevType: T1\r\n"
        L"processNo: 1\r\nmaxProcessNum: 4\r\nmonitorDataCount: 0\r\n";
    const std::wstring fieldDevice =
        L"装置台账信息\r\ndevType: T1\r\nid: D2\r\nprocessNo: 2\r\n备注: 二号\r\nmonitorDataCount: 2\r\n";
    // The owner lines come from the device's members, and an empty name stays empty here, unlike
    // in the labels, where the id stands in.
    const std::wstring monitorHead =
        L"测点台账信息\r\n所属装置: \r\n所属装置ID: D2\r\n所属进程号: 2\r\n------------------------------\r\n";
    struct Case {
        int device;
        int monitor;
        std::wstring text;
    };
    const std::vector<Case> cases = {
        {-1, -1, kHint},
        {2, -1, kHint},
        {-5, 0, kHint},
        {0, -1, fixedDevice},
        {0, 0, fixedDevice},  // a monitor index beyond the device's list counts as none
        {1, -1, fieldDevice},
        {1, 2, fieldDevice},
        {1, 0, monitorHead + L"id: M1\r\nname: 测点A\r\nlineNo: 1\r\nvoltageLevel: 10kV\r\nptType: Y\r\nstatus: 1\r\n"},
        {1, 1, monitorHead + L"id: M2\r\nlineNo: 2\r\nnote: \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.device) + "," + std::to_string(c.monitor));
        EXPECT_EQ(ledgerDetailsText(devices, c.device, c.monitor), c.text);
    }
}

// Pairs keep their given order, b before a, and an empty pair still yields a line with a colon and
// a space. An empty list leaves the text as it was.
TEST(LedgerDetails, AppendFieldsAddsOneLinePerPairInOrder) {
    std::wstring text = L"head\r\n";
    appendFields(text, {{"b", "2"}, {"a", "一"}, {"", ""}});
    EXPECT_EQ(text, L"head\r\nb: 2\r\na: 一\r\n: \r\n");
    appendFields(text, {});
    EXPECT_EQ(text, L"head\r\nb: 2\r\na: 一\r\n: \r\n");
}

}  // namespace
