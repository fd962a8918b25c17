// Finding a device's model on disk, without the network.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "ledger_test_support.h"
#include "velk_messaging.h"

namespace {

namespace fs = std::filesystem;
using ledger_test::ScratchFolder;
using nlohmann::json;

// Each test lays out files in a scratch folder of its own and compares the path
// velkFindDeviceXmlPath returns with the one it placed. The device's id, type and key all differ,
// so the file name that comes back tells which source won. Taken together, the tests fix this
// order: the device's own xmlPath, the saved ICD list, then files named after devType, devKey and
// id, and last config.xmlPath.
class LedgerLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // The saved list's path comes from runtimeJsonPath, not from the scratch folder, so it
        // could outlast a test. It is cleared on both sides, or one test's list would name models
        // in the next.
        ledger_test::forgetSavedResponses();
        config.xmlDir = scratch.utf8("models");
        device.id = "D1";
        device.devType = "TYPE_A";
        device.devKey = "KEY_A";
    }
    void TearDown() override { ledger_test::forgetSavedResponses(); }

    // Gives back the path as joinUtf8Path builds it, since the tests compare whole strings with
    // the lookup's result. Some callers have just removed the model folder, so this counts on
    // writeTextFile to create it.
    std::string model(const std::string& name) {
        const std::string path = joinUtf8Path(config.xmlDir, name);
        writeTextFile(path, "<SCL/>");
        return path;
    }

    // The lookup expects the entries as an array under "data"; a "data" of another kind counts as
    // no list.
    void saveIcdList(const json& entries) {
        writeTextFile(runtimeJsonPath("icd_response.json"), json{{"data", entries}}.dump());
    }

    ScratchFolder scratch;
    VelkToolConfig config;
    VelkLedgerDevice device;
};

TEST_F(LedgerLookup, TheDevicesOwnModelComesFirst) {
    // The entry and its existing 12.xml are a rival that would win if the list were asked before
    // the device's own path.
    saveIcdList(json::array({{{"id", "12"}, {"devType", "TYPE_A"}, {"filePath", "/a"}}}));
    model("12.xml");
    device.xmlPath = scratch.utf8("elsewhere/own.xml");
    writeTextFile(device.xmlPath, "<SCL/>");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), device.xmlPath);
}

TEST_F(LedgerLookup, AMissingDeviceModelFallsThrough) {
    // Nothing is written at this path, so a set xmlPath whose file is missing must not end the
    // search.
    device.xmlPath = scratch.utf8("gone.xml");
    const std::string byType = model("TYPE_A.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), byType);
}

TEST_F(LedgerLookup, TheSavedIcdListNamesTheModelsOfTheDevicesType) {
    // The first entry is passed over for its type, though other.xml exists, and the second for its
    // missing file. The third has no id, so its fileName is used with its own ending: blanks and
    // brackets become underscores, giving LN-01__rev_2_.icd. It beats later.xml by its place in
    // the list, and TYPE_A.xml because the list comes before the type.
    saveIcdList(json::array({
        {{"id", "other"}, {"devType", "TYPE_B"}, {"filePath", "/b"}},
        {{"id", "gone"}, {"devType", "TYPE_A"}, {"filePath", "/gone"}},
        {{"id", ""}, {"fileName", "LN-01 (rev 2).icd"}, {"devType", "TYPE_A"}, {"filePath", "/ln"}},
        {{"id", "later"}, {"devType", "TYPE_A"}, {"filePath", "/later"}},
    }));
    model("other.xml");
    model("TYPE_A.xml");
    model("later.xml");
    const std::string byList = model("LN-01__rev_2_.icd");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), byList);
}

// Never downloaded, such an entry names no download; a model placed by hand
// under its plain name is still found.
TEST_F(LedgerLookup, EntriesWithoutAFilePathAreFoundOnlyUnderTheirPlainNames) {
    saveIcdList(json::array({{{"id", "1 2"}, {"devType", "TYPE_A"}, {"filePath", ""}}}));
    // The id "1 2" would be saved as 1_2.xml by a download. With an empty filePath that form must
    // not match, hence the empty result until "1 2.xml" appears.
    model("1_2.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), "");
    const std::string plain = model("1 2.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), plain);
}

// A name as it stands is tried where it is a safe single file name inside the
// model folder, before the form downloads are saved under.
TEST_F(LedgerLookup, PlainNamesAreTriedWhereTheyAreSafe) {
    struct Case {
        const char* name;
        std::string devType;
        std::string listId;     // an ICD list entry of the device's type, when not empty
        std::string file;       // placed in the model folder
        bool found;
    };
    // The blank that ends "x " falls inside "x .xml", so that name is accepted. "___ A.xml" still
    // holds a blank, which the download form turns into an underscore, so it matches neither form
    // of its id.
    const std::vector<Case> cases = {
        {"device type with a blank", "电能 质量", "", "电能 质量.xml", true},
        {"list id with a blank", "T", "型号 A", "型号 A.xml", true},
        {"list id in the download form too", "T", "型号 A", "___ A.xml", false},
        {"colon", "a:b", "", "a:b.xml", false},
        {"trailing blank", "x ", "", "x .xml", true},
        {"folder separator", "a/b", "", "a/b.xml", false},
        {"device name", "CON", "", "CON.xml", false},
        {"control byte", "a\tb", "", "a\tb.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(velkPathFromUtf8(config.xmlDir));
        ledger_test::forgetSavedResponses();
        if (!c.listId.empty()) {
            saveIcdList(json::array({{{"id", c.listId}, {"devType", c.devType}, {"filePath", "/m"}}}));
        }
        // With key and id empty, a hit can come from nothing but the type or the list entry.
        device.devType = c.devType;
        device.devKey = "";
        device.id = "";
        // Makes a/b.xml a file that can really be written, so the miss in that case comes from
        // refusing the separator and not from an absent file.
        fs::create_directories(velkPathFromUtf8(config.xmlDir) / "a");
        const std::string placed = joinUtf8Path(config.xmlDir, c.file);
        try {
            writeTextFile(placed, "<SCL/>");
        } catch (const std::exception&) {
            // No such file can exist here (Windows: colons, control bytes, device names).
            ASSERT_FALSE(c.found);
        }
        EXPECT_EQ(velkFindDeviceXmlPath(config, device), c.found ? placed : "");
    }
}

// Entries of one name once overwrote each other, so the later entry's model
// is the one a device of that name gets.
TEST_F(LedgerLookup, EntriesOfOneNameGiveTheLaterModel) {
    // The three entries stand for 12.xml, 12_2.xml and 12_3.xml. Among entries of one name the
    // last with a file on disk wins, whereas entries of different names are taken in list order.
    saveIcdList(json::array({
        {{"id", "12"}, {"devType", "TYPE_A"}, {"filePath", "/1"}},
        {{"id", "12"}, {"devType", "TYPE_A"}, {"filePath", "/2"}},
        {{"id", "12"}, {"devType", "TYPE_A"}, {"filePath", "/3"}},
    }));
    model("12.xml");
    const std::string second = model("12_2.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), second);
    const std::string third = model("12_3.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), third);
}

// 8000 entries of one id: each name and each lookup takes linear time (it
// took seconds, with the window frozen, while names were counted up afresh).
TEST_F(LedgerLookup, ManyEntriesOfOneNameAreNamedAndFoundAtOnce) {
    json entries = json::array();
    for (int i = 0; i < 8000; ++i) entries.push_back({{"id", "x"}, {"devType", "TYPE_A"}, {"filePath", "/x"}});
    saveIcdList(entries);
    // No model exists yet, so this lookup has to go through the whole list and the device's names
    // before giving up.
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), "");
    // The first entry is plain x.xml and the second x_2.xml, so entry 8000 is x_8000.xml.
    const std::string last = model("x_8000.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), last);
}

TEST_F(LedgerLookup, WithoutAnUsableIcdListTheDevicesNamesAreTried) {
    struct Case {
        const char* name;
        std::string listText;  // empty: no saved list
    };
    // The text "folder" is a marker for the loop below, which makes a directory at the list's path
    // instead of writing the word.
    const std::vector<Case> cases = {
        {"no list", ""},
        {"no JSON", "{broken"},
        {"no data array", "{\"data\":{}}"},
        {"a folder in its place", "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ledger_test::forgetSavedResponses();
        std::error_code ignored;
        // An earlier case may have left a file or a folder here; either would get in the way of
        // this one.
        fs::remove_all(velkPathFromUtf8(runtimeJsonPath("icd_response.json")), ignored);
        if (c.listText == "folder") {
            fs::create_directories(velkPathFromUtf8(runtimeJsonPath("icd_response.json")));
        } else if (!c.listText.empty()) {
            writeTextFile(runtimeJsonPath("icd_response.json"), c.listText);
        }
        fs::remove_all(velkPathFromUtf8(config.xmlDir));
        // Files are added from the weakest name to the strongest, id, then key, then type, and
        // each new one must take over from those already there.
        const std::string byId = model("D1.xml");
        EXPECT_EQ(velkFindDeviceXmlPath(config, device), byId);
        const std::string byKey = model("KEY_A.xml");
        EXPECT_EQ(velkFindDeviceXmlPath(config, device), byKey);
        const std::string byType = model("TYPE_A.xml");
        EXPECT_EQ(velkFindDeviceXmlPath(config, device), byType);
        // Clears the folder of the last case, which would otherwise stand where later tests write
        // their list.
        fs::remove_all(velkPathFromUtf8(runtimeJsonPath("icd_response.json")), ignored);
    }
}

TEST_F(LedgerLookup, TheConfiguredModelIsTheLastResort) {
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), "");
    config.xmlPath = scratch.utf8("configured.xml");
    // A configured path without a file gives the empty string, not the path itself.
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), "");
    writeTextFile(config.xmlPath, "<SCL/>");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), config.xmlPath);
    const std::string byKey = model("KEY_A.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), byKey);
}

// Device texts are names inside the model folder, never paths of their own.
TEST_F(LedgerLookup, DeviceTextsNeverReachOutsideTheModelFolder) {
    // The file lies right beside the model folder, so "../secret" with ".xml" added would reach it
    // if device texts were joined unchecked.
    const std::string secret = scratch.utf8("secret.xml");
    writeTextFile(secret, "<SCL/>");
    const std::string secretWithoutExtension = scratch.utf8("secret");
    struct Case {
        const char* name;
        VelkLedgerDevice device;
    };
    std::vector<Case> cases(4);
    cases[0] = {"parent in devType", {}};
    cases[0].device.devType = "../secret";
    cases[1] = {"backslash parent in devKey", {}};
    cases[1].device.devKey = "..\\secret";
    cases[2] = {"absolute id", {}};
    // In std::filesystem, joining an absolute path drops the folder in front of it, so an absolute
    // id needs its own case.
    cases[2].device.id = secretWithoutExtension;
    cases[3] = {"parent entries in the saved list", {}};
    cases[3].device.devType = "T";
    // One entry tries the id and the other the fileName, which brings its own ending. Both have
    // type T, so they concern the fourth case alone.
    saveIcdList(json::array({{{"id", "../secret"}, {"devType", "T"}, {"filePath", "/x"}},
                             {{"id", ""}, {"fileName", "../secret.xml"}, {"devType", "T"}, {"filePath", "/y"}}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velkFindDeviceXmlPath(config, c.device), "");
    }
}

TEST_F(LedgerLookup, ReservedDeviceNamesAreLookedUpUnderTheirSafeName) {
    device.devType = "CON";
    device.devKey = "";
    device.id = "";
    // CON names a device on Windows. The underscore in front is expected on every platform, so a
    // model folder can be moved between them.
    const std::string safe = model("_CON.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), safe);
}

}  // namespace
