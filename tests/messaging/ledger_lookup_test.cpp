// Finding a device's model on disk, without the network.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "ledger_test_support.h"

namespace {

namespace fs = std::filesystem;
using ledger_test::ScratchFolder;
using nlohmann::json;

class LedgerLookup : public ::testing::Test {
protected:
    void SetUp() override {
        ledger_test::forgetSavedResponses();
        config.xmlDir = scratch.utf8("models");
        device.id = "D1";
        device.devType = "TYPE_A";
        device.devKey = "KEY_A";
    }
    void TearDown() override { ledger_test::forgetSavedResponses(); }

    std::string model(const std::string& name) {
        const std::string path = joinUtf8Path(config.xmlDir, name);
        writeTextFile(path, "<SCL/>");
        return path;
    }

    void saveIcdList(const json& entries) {
        writeTextFile(runtimeJsonPath("icd_response.json"), json{{"data", entries}}.dump());
    }

    ScratchFolder scratch;
    VelkToolConfig config;
    VelkLedgerDevice device;
};

TEST_F(LedgerLookup, TheDevicesOwnModelComesFirst) {
    saveIcdList(json::array({{{"id", "12"}, {"devType", "TYPE_A"}, {"filePath", "/a"}}}));
    model("12.xml");
    device.xmlPath = scratch.utf8("elsewhere/own.xml");
    writeTextFile(device.xmlPath, "<SCL/>");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), device.xmlPath);
}

TEST_F(LedgerLookup, AMissingDeviceModelFallsThrough) {
    device.xmlPath = scratch.utf8("gone.xml");
    const std::string byType = model("TYPE_A.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), byType);
}

TEST_F(LedgerLookup, TheSavedIcdListNamesTheModelsOfTheDevicesType) {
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

TEST_F(LedgerLookup, EntriesWithoutAFilePathWereNeverDownloaded) {
    saveIcdList(json::array({{{"id", "12"}, {"devType", "TYPE_A"}, {"filePath", ""}}}));
    model("12.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), "");
}

TEST_F(LedgerLookup, WithoutAnUsableIcdListTheDevicesNamesAreTried) {
    struct Case {
        const char* name;
        std::string listText;  // empty: no saved list
    };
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
        fs::remove_all(velkPathFromUtf8(runtimeJsonPath("icd_response.json")), ignored);
        if (c.listText == "folder") {
            fs::create_directories(velkPathFromUtf8(runtimeJsonPath("icd_response.json")));
        } else if (!c.listText.empty()) {
            writeTextFile(runtimeJsonPath("icd_response.json"), c.listText);
        }
        fs::remove_all(velkPathFromUtf8(config.xmlDir));
        const std::string byId = model("D1.xml");
        EXPECT_EQ(velkFindDeviceXmlPath(config, device), byId);
        const std::string byKey = model("KEY_A.xml");
        EXPECT_EQ(velkFindDeviceXmlPath(config, device), byKey);
        const std::string byType = model("TYPE_A.xml");
        EXPECT_EQ(velkFindDeviceXmlPath(config, device), byType);
        fs::remove_all(velkPathFromUtf8(runtimeJsonPath("icd_response.json")), ignored);
    }
}

TEST_F(LedgerLookup, TheConfiguredModelIsTheLastResort) {
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), "");
    config.xmlPath = scratch.utf8("configured.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), "");
    writeTextFile(config.xmlPath, "<SCL/>");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), config.xmlPath);
    const std::string byKey = model("KEY_A.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), byKey);
}

// Device texts are names inside the model folder, never paths of their own.
TEST_F(LedgerLookup, DeviceTextsNeverReachOutsideTheModelFolder) {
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
    cases[2].device.id = secretWithoutExtension;
    cases[3] = {"parent entries in the saved list", {}};
    cases[3].device.devType = "T";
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
    const std::string safe = model("_CON.xml");
    EXPECT_EQ(velkFindDeviceXmlPath(config, device), safe);
}

}  // namespace
