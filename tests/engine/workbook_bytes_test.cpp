// The workbook's bytes stay as they were: workbooks of the examples and of a
// generated model with every kind of cell, compared by size and digest with
// the workbooks that the writer produced before it was rewritten for speed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_test_support.h"
#include "test_folders.h"
#include "platform.h"
#include "velk_engine.h"

namespace {

namespace fs = std::filesystem;

// FNV-1a over the whole file, as 16 hex digits, with its size.
std::string sizeAndDigest(const std::string& bytes) {
    uint64_t digest = 14695981039346656037ull;
    for (const char c : bytes) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xE5 would otherwise be
        // sign-extended and flip the upper 56 bits of the digest, so the stored values would hold
        // on some platforms only.
        digest ^= static_cast<unsigned char>(c);
        digest *= 1099511628211ull;
    }
    // The longest text is 20 digits of size, the colon, 16 hex digits and the terminating zero, 38
    // bytes in all.
    char text[48];
    std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(), static_cast<unsigned long long>(digest));
    return text;
}

std::string exampleFile(const std::string& name) {
    return velkPathToUtf8(fs::path(VELK_SOURCE_DIR) / "examples" / name);
}

// A model whose values give every kind of row and cell: star, delta and
// common wiring, the four statistic blocks, ranges wider than the 64 value
// columns, Offsets, texts to escape and bytes that XML cannot hold.
std::string generatedModel() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SCL>\n";
    // The two arrays run in parallel, and index b also numbers the logical node: b = 2 gives
    // MAX_Ua, 最大值 and MMXU3. generatedJson uses the same prefixes and generatedOrigins the same
    // node numbers, so a change of order here must be made there too.
    const char* blocks[] = {"平均值", "95值", "最大值", "最小值"};
    const char* prefixes[] = {"", "G_", "MAX_", "MIN_"};
    for (const char* topic : {"HISDATA", "RTDATA"}) {
        for (const char* type : {"01", "02", "03"}) {
            xml += std::string("<Topic name=\"") + topic + "\"><DataType value=\"" + type + "\">\n";
            xml += "<Item name=\"V\"><Sequence value=\"7\">\n";
            for (int b = 0; b < 4; ++b) {
                const std::string p = prefixes[b];
                xml += "<Value name=\"" + p + "Ua\" desc=\"相电压" + blocks[b] + "\" DO=\"MMXU" + std::to_string(b + 1) +
                       "$MX$PhV\" DA=\"phs*$cVal$mag$f\"/>\n";
                // The range 2 to 70 makes 69 values, five more than the 64 value columns. The data
                // generators supply HarmV_2 to HarmV_70 and har[2] to har[70] to match.
                xml += "<Value name=\"" + p + "HarmV_%2,70%\" desc=\"谐波&amp;&lt;含有率&gt;&quot;'" + blocks[b] +
                       "\" DO=\"MHAI" + std::to_string(b + 1) + "$MX$HRPhV\" DA=\"phs*$har[%0]$cVal$mag$f\"/>\n";
            }
            // These 72 values differ in name only and share one DO and DA, so for phase A they all
            // lead to the path that generatedOrigins puts into 72 reports. The JSON data holds
            // nothing for them.
            for (int k = 0; k < 72; ++k) {
                xml += "<Value name=\"P" + std::to_string(k) + "\" desc=\"功率平均值\" DO=\"MMXU7$MX$W\" "
                       "DA=\"phs*$cVal$mag$f\"/>\n";
            }
            // A control character, a byte that never occurs in UTF-8, a lead byte followed by "("
            // and a three-byte character cut short by the closing quote. The model is therefore
            // not well-formed XML, and a strict parser would refuse it.
            xml += "<Value name=\"Odd\" desc=\"\x01\xFF\xC3(坏\xE4\xB8\" DO=\"MMXU9$MX$Odd\" DA=\"phs*$cVal$mag$f\"/>\n";
            xml += "</Sequence><Sequence value=\"112\">\n";
            xml += "<Value name=\"Uab\" desc=\"线电压平均值\" DO=\"MMXU1$MX$PPV\" DA=\"phs*$cVal$mag$f\"/>\n";
            xml += "</Sequence></Item>\n<Item name=\"I\">\n";
            // These values stand directly under the Item, without a Sequence. The range is written
            // as 2 to 5 with Offset 1, while both data generators supply the orders 3 to 6.
            xml += "<Value name=\"HarmI_%2,5%\" desc=\"谐波电流\" DO=\"MHAI1$MX$HA\" DA=\"phs*$har[%1]$cVal$mag$f\" "
                   "Offset=\"1\"/>\n";
            xml += "</Item>\n<Item name=\"PQ\"><Sequence value=\"8\">\n";
            xml += "<Value name=\"Freq\" desc=\"频率平均值\" DO=\"MMXU1$MX$Hz\" DA=\"mag$f\"/>\n";
            xml += "</Sequence></Item>\n</DataType></Topic>\n";
        }
    }
    return xml + "</SCL>\n";
}

// Returns text rather than a double, so that the digits reach the file exactly as written: k = 12
// gives 212.12345672, with eight decimals. The last digit repeats the last digit of k.
std::string sixDecimalsLong(int k) {
    return std::to_string(200 + k) + ".1234567" + std::to_string(k % 10);
}

// One JSON data file per data type: numbers with many decimals, texts to
// escape, "null" values and escaped control characters.
std::string generatedJson(const std::string& type) {
    // The doubled backslash leaves the escape itself in the file, so the control character only
    // comes into being when the JSON is parsed.
    std::string json = "{\"DATA_TYPE\":\"" + type + "\",\"Monitor\":\"M&<1>\\\"'\",\"Note\":\"a\\u0001b\\u001fc\",";
    json += "\"Value\":{";
    const char* prefixes[] = {"", "G_", "MAX_", "MIN_"};
    // Counts on over all phases and prefixes, so that each numbered value is unique and a swapped
    // cell changes the digest. The "null" at 40 does not use up a number: V_A_HarmV_39 is
    // 238.12345678 and V_A_HarmV_41 is 239.12345679.
    int k = 0;
    for (const char* phase : {"A", "B", "C"}) {
        for (const char* p : prefixes) {
            json += std::string("\"V_") + phase + "_" + p + "Ua\":" + sixDecimalsLong(k++) + ",";
            for (int i = 2; i <= 70; ++i) {
                json += std::string("\"V_") + phase + "_" + p + "HarmV_" + std::to_string(i) + "\":" +
                        (i == 40 ? std::string("\"null\"") : sixDecimalsLong(k++)) + ",";
            }
        }
        json += std::string("\"V_") + phase + "_Odd\":\"x&y<z>\\\"q'\\u0002\",";
        json += std::string("\"V_") + phase + "_Uab\":" + sixDecimalsLong(k++) + ",";
        for (int i = 3; i <= 6; ++i) {
            json += std::string("\"I_") + phase + "_HarmI_" + std::to_string(i) + "\":0." + std::to_string(i) + ",";
        }
    }
    // Every entry before this one ends with a comma, so this one has to stay last; its two braces
    // close Value and the whole object.
    json += "\"PQ_T_Freq\":50.0049999}}";
    return json;
}

// Line voltages are named by the pair of phases, starting from the given one: B gives phsBC.
// Anything other than A or B ends up as phsCA.
std::string phaseCode(const std::string& phase, bool delta) {
    if (!delta) return "phs" + phase;
    return phase == "A" ? "phsAB" : phase == "B" ? "phsBC" : "phsCA";
}

// 75 reports: the values of the model spread over 71 of them, one path in 72
// of them (so the header blocks widen past the 73 declared columns); values
// equal, different and missing, plus records that match nothing.
std::vector<std::string> generatedOrigins() {
    std::vector<std::string> mms(75);
    int slot = 0;
    // Deals the entries out in turn, so neighbouring harmonics land in different reports; the 813
    // entries give each of the 71 reports 11 or 12. The value is inserted as raw JSON, so a caller
    // that wants a string must bring the quotes along.
    auto add = [&](const std::string& key, const std::string& value) {
        std::string& text = mms[slot % 71];
        if (!text.empty()) text += ",";
        text += "\"" + key + "\":" + value;
        ++slot;
    };
    int k = 0;
    for (const std::string phase : {"A", "B", "C"}) {
        for (int b = 0; b < 4; ++b) {
            add("MMXU" + std::to_string(b + 1) + "$MX$PhV$phs" + phase + "$cVal$mag$f",
                b == 2 ? "\"1,2.5,x&y\"" : sixDecimalsLong(k));
            ++k;
            // Here k moves on for skipped and replaced harmonics as well, unlike in generatedJson.
            // For phase A without prefix, order 2 is 201.12345671 in both sources, order 11 is
            // 999.9999995 against 211.12345671, order 17 is missing, and order 41 is 240.12345670
            // against 239.12345679.
            for (int i = 2; i <= 70; ++i, ++k) {
                if (i % 17 == 0) continue;  // missing
                const std::string value = i % 11 == 0 ? "999.9999995" : sixDecimalsLong(k);
                add("MHAI" + std::to_string(b + 1) + "$MX$HRPhV$phs" + phase + "$har[" + std::to_string(i) + "]$cVal$mag$f",
                    value);
            }
        }
        // A number given as a string, with spaces around it and a trailing zero.
        add("MMXU1$MX$PPV$" + phaseCode(phase, true) + "$cVal$mag$f", "\" 380.50 \"");
        add("MMXU9$MX$Odd$phs" + phase + "$cVal$mag$f", "\"x&y<z>\\\"q'\"");
        for (int i = 3; i <= 6; ++i) {
            add("MHAI1$MX$HA$phs" + phase + "$har[" + std::to_string(i) + "]$cVal$mag$f", "0.3");
        }
    }
    add("MMXU1$MX$Hz$mag$f", "50.005");
    add("Unmatched$<&>$x", "\"-0.0000001\"");
    add("Unmatched$list", "\"1.5,,abc,-2\"");
    std::vector<std::string> reports;
    for (size_t i = 0; i < mms.size(); ++i) {
        const std::string name = i % 7 == 3 ? "" : "rpt&<" + std::to_string(i) + ">";
        // The same path in 72 reports: each of the items that share it takes the next one.
        if (i < 72) {
            // Report 71 received nothing from add, so its entry must not start with a comma.
            // Reports 72 to 74 get no entry at all and keep an empty mms_json.
            mms[i] += std::string(mms[i].empty() ? "" : ",") + "\"MMXU7$MX$W$phsA$cVal$mag$f\":" +
                      sixDecimalsLong(static_cast<int>(i));
        }
        reports.push_back("{\"rpt_id\":\"" + name + "\",\"rpt_no\":" + std::to_string(i) +
                          ",\"data_time\":\"2026-12-22 00:00:00\",\"mp_id\":\"M\\\"1\",\"voltage_level\":\"10kV\","
                          "\"mms_json\":{" + mms[i] + "}}");
    }
    return reports;
}

class WorkbookBytes : public ::testing::Test {
protected:
    // Runs one conversion and returns the workbook's size and digest. Each call uses the same
    // output name, so the file is read before the next call. ASSERT_TRUE cannot be used in a
    // function that returns a value; after a failed conversion the comparison still runs, so the
    // error printed here is the one to look at first.
    std::string convert(const std::string& model, const std::vector<std::string>& json,
                        const std::vector<std::string>& origins, const std::string& frontType) {
        const std::string output = scratch_.utf8("final_sorted.xls");
        std::string error;
        EXPECT_TRUE(velkRunParser(model, json, origins, output, &error, frontType)) << error;
        return sizeAndDigest(readFile(velkPathFromUtf8(output)));
    }

    ScratchFolder scratch_;
};

TEST_F(WorkbookBytes, ExampleWorkbooksAreUnchanged) {
    const std::string model = exampleFile("LN_D001.xml");
    const std::vector<std::string> json = {exampleFile("jsondata_01.txt"), exampleFile("jsondata_02.txt"),
                                           exampleFile("jsondata_03.txt")};
    const std::vector<std::string> origins = {exampleFile("origin_1.txt"), exampleFile("origin_2.txt")};
    struct Case {
        const char* name;
        std::vector<std::string> json;
        std::vector<std::string> origins;
        const char* frontType;
        const char* expected;
    };
    // The second and third case share one digest: three files by data type and a single combined
    // file must give identical bytes. When the output is changed on purpose, the failure message
    // shows the new text to enter here.
    const std::vector<Case> cases = {
        {"template", {}, {}, "", "518140:84abfd16435f1609"},
        {"json data", json, {}, "", "538840:fb423dd17c40002e"},
        {"json data in one file", {exampleFile("jsondata.txt")}, {}, "", "538840:fb423dd17c40002e"},
        {"origin reports", json, origins, "", "816503:cd50d1521ae96448"},
        {"statistics front type", json, origins, "cfg_stat_data", "576527:138f87c4859c542b"},
        {"real-time front type", json, origins, "cfg_3s_data", "323811:3344cde2d2d88c74"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(model, c.json, c.origins, c.frontType), c.expected) << c.name;
}

TEST_F(WorkbookBytes, GeneratedWorkbookWithEveryKindOfCellIsUnchanged) {
    writeFile(scratch_.path() / "model.xml", generatedModel());
    std::vector<std::string> json;
    for (const char* type : {"01", "02", "03"}) {
        const std::string name = std::string("jsondata_") + type + ".txt";
        writeFile(scratch_.path() / name, generatedJson(type));
        json.push_back(scratch_.utf8(name));
    }
    std::vector<std::string> origins;
    const std::vector<std::string> reports = generatedOrigins();
    // The reports are passed on in numeric order. The names are not zero-padded, so a list sorted
    // by name would put origin_10 before origin_2.
    for (size_t i = 0; i < reports.size(); ++i) {
        const std::string name = "origin_" + std::to_string(i) + ".txt";
        writeFile(scratch_.path() / name, reports[i]);
        origins.push_back(scratch_.utf8(name));
    }
    const std::string model = scratch_.utf8("model.xml");
    EXPECT_EQ(convert(model, {}, {}, ""), "9625142:79502ee8ca3eaa48") << "template";
    EXPECT_EQ(convert(model, json, {}, ""), "9895054:36553853c6ed866e") << "json data";
    EXPECT_EQ(convert(model, json, origins, ""), "16847260:95fa19b1bdba8cae") << "origin reports";
    EXPECT_EQ(convert(model, json, origins, "cfg_3s_data"), "9505002:f98fdd2b6157ca15") << "real-time front type";
}

// A conversion keeps the sheets' item rows from stage to stage: each stage's
// workbook is the one written afresh from the same state.
TEST_F(WorkbookBytes, EveryStageWritesWhatAFreshWriterWrites) {
    writeFile(scratch_.path() / "model.xml", generatedModel());
    const fs::path stage = scratch_.path() / "stage.xls";
    const fs::path fresh = scratch_.path() / "fresh.xls";
    for (const char* frontType : {"", "cfg_3s_data"}) {
        WorkbookContext context = createWorkbookTemplateFromXml(scratch_.path() / "model.xml", stage, frontType);
        const auto expectSameAsFresh = [&](const std::string& what) {
            // The stage was written from this same context, so the marks are emptied to let the
            // fresh writer begin without any left over from that write.
            context.origin.used.clear();
            writeExcelWorkbook(fresh, statBlocks(), context.metas, context.jsonData,
                               context.hasOrigin ? &context.origin : nullptr, frontType);
            EXPECT_EQ(sizeAndDigest(readFile(stage)), sizeAndDigest(readFile(fresh))) << what << " " << frontType;
        };
        expectSameAsFresh("template");
        // The data types go in one after another and the stage is checked after each, so a row
        // kept wrongly shows at the step that caused it.
        for (const char* type : {"01", "02", "03"}) {
            applyJsonDataToWorkbook(context, Json::parse(generatedJson(type)), stage);
            expectSameAsFresh(std::string("json data ") + type);
        }
        const std::vector<std::string> reports = generatedOrigins();
        for (size_t i = 0; i < reports.size(); ++i) {
            const fs::path report = scratch_.path() / ("origin_" + std::to_string(i) + ".txt");
            writeFile(report, reports[i]);
            addOriginFileToContext(context, report, static_cast<int32_t>(i));
        }
        // The reports are only collected in the loop above; the stage file is written once, after
        // the last of them.
        writeWorkbookStage(context, stage);
        expectSameAsFresh("origin reports");
    }
}

// Values straight from a bucket: bytes that no JSON file can carry.
TEST_F(WorkbookBytes, RawBytesInValuesAndHeadersAreUnchanged) {
    // The value is described by hand, so neither the XML reader nor the JSON parser can reject or
    // alter the bytes before they reach the writer.
    ValueMeta meta;
    meta.name = "Ua";
    meta.topic = "HISDATA";
    meta.dataType = "01";
    meta.item = "V";
    meta.wiring = "star";
    meta.sequence = "7";
    meta.DO = "MMXU1$MX$PhV";
    meta.DA = "phs*$cVal$mag$f";
    ValueMetaMap metas;
    metas["Ua"].push_back(meta);
    // The literal is split after \x01 and \x1F because a hex escape takes in all hex digits that
    // follow: "\x01b" would be the single byte 0x1B.
    const std::string nasty = std::string("a\x01" "b\x1F" "c\t\n\r\x7F") + "\xFF\xC3(" + "中文&<>\"'" + "\xE4\xB8";
    std::map<std::string, JsonDataBucket> data;
    // The list for phase A ends in two empty entries, phase B holds the text "null", and phase C
    // has no entry at all.
    data["01"].values = {{"Value_V_A_Ua", nasty + "," + nasty + ",,"}, {"Value_V_B_Ua", "null"}};
    // The raw bytes appear once as a header's value and once as its name, so both are covered.
    data["01"].headers = {{"Monitor", nasty}, {nasty, "x"}};
    data["01"].filled = true;
    const fs::path output = scratch_.path() / "raw.xls";
    writeExcelWorkbook(output, statBlocks(), metas, data, nullptr, "");
    EXPECT_EQ(sizeAndDigest(readFile(output)), "122411:5601d12c9f4209ae");
}

}  // namespace
