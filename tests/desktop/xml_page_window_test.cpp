// The XML page in the real window: the reverse generation's messages and its
// failures, the numbered text in the XML box, the search steps and their
// selection, the export to a chosen file, and when the page regenerates.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "ledger_page.h"
#include "message_box_recorder.h"
#include "pages.h"
#include "preview_page.h"
#include "reverse_xml_test_support.h"
#include "window_test_support.h"
#include "xml_page.h"

namespace {

using namespace reverse_xml_test;

struct SaveDialogScript {
    std::wstring answer;  // the path chosen; empty cancels
    int calls = 0;
    std::wstring title;
    std::wstring defaultExtension;
    std::wstring filter;
    std::string generatedAtCall;
};

// Global because the hook is a plain function with no argument for a test's own data. SetUp
// assigns a fresh value, so counts do not carry over between tests.
SaveDialogScript g_save;

// Keeps the contract of GetSaveFileNameW: TRUE with the path written into lpstrFile, or FALSE for
// a cancelled dialog.
BOOL WINAPI scriptedSaveDialog(OPENFILENAMEW* dialog) {
    ++g_save.calls;
    // A null pointer is turned into an empty string first, since a std::wstring must not be
    // assigned from null.
    g_save.title = dialog->lpstrTitle ? dialog->lpstrTitle : L"";
    g_save.defaultExtension = dialog->lpstrDefExt ? dialog->lpstrDefExt : L"";
    // The filter is a run of null-terminated strings closed by an empty one, so a plain copy would
    // stop after the first. Each piece is joined with a bar: "XML Files\0*.xml;*.icd\0" followed
    // by the closing null is recorded as "XML Files|*.xml;*.icd|".
    const wchar_t* filter = dialog->lpstrFilter;
    g_save.filter.clear();
    while (filter && *filter) {
        g_save.filter += filter;
        g_save.filter += L'|';
        // The extra 1 steps over the terminator to the next piece; at the end of the list it lands
        // on the empty string that stops the loop.
        filter += wcslen(filter) + 1;
    }
    g_save.generatedAtCall = g_app ? g_app->generatedXml : std::string();
    // nMaxFile counts the terminator too, so a path of exactly nMaxFile characters does not fit
    // and is refused. With the check here, the copy below stays inside the caller's buffer.
    if (g_save.answer.empty() || g_save.answer.size() >= dialog->nMaxFile) return FALSE;
    wcscpy(dialog->lpstrFile, g_save.answer.c_str());
    return TRUE;
}

// Runs each test against the main window with both modal dialogs replaced: message boxes are
// recorded and the save dialog is scripted. A real dialog would wait for a click and stop the run.
class XmlPageWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        scratch = scratchFolder.utf8();
        // The recorded boxes are kept outside the fixture, so those of an earlier test have to be
        // dropped before any count is checked.
        shownMessageBoxes().clear();
        g_messageBoxCall = recordMessageBox;
        g_save = SaveDialogScript();
        g_saveFileNameCall = scriptedSaveDialog;
    }
    void TearDown() override {
        MainWindowTest::TearDown();
    }

    // The example model in the form and the converted workbook in the preview.
    void loadExample(const std::string& sheetName = "星形接线") {
        setText(window, kIdXmlPathField, examplePath("LN_D001.xml"));
        state.previewSheets = convertedExampleSheets(scratch);
        state.sheetIndex = sheetIndexNamed(state.previewSheets, sheetName);
        ASSERT_GE(state.sheetIndex, 0);
    }

    // Sends what a clicked button sends its parent: the id in the low word, BN_CLICKED in the high
    // word and the button's handle. SendMessage returns after the handler has run, so a test can
    // check the result on the next line.
    void press(int id) {
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control(id)));
    }

    // The positions are read through the two pointers because the return value of EM_GETSEL has
    // only 16 bits for each, too few for a long XML text. The end is the position just after the
    // last selected character.
    std::pair<DWORD, DWORD> xmlSelection() {
        DWORD start = 0;
        DWORD end = 0;
        SendMessageW(state.xmlEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }

    int currentTab() { return static_cast<int>(SendMessageW(state.tabControl, TCM_GETCURSEL, 0, 0)); }

    ScratchFolder scratchFolder;
    std::string scratch;
};

// A device model that is missing or unreadable is told only when asked, and
// the XML generated earlier stays.
TEST_F(XmlPageWindowTest, DeviceModelThatCannotBeUsedIsToldOnlyWhenAsked) {
    loadExample();
    const std::string broken = joined(scratch, "broken.xml");
    writeFile(broken, "<SCL><Topic></SCL>");
    const std::string empty = joined(scratch, "empty.xml");
    writeFile(empty, "");
    struct Case {
        std::string path;
        std::wstring text;
        UINT icon;
    };
    // The first two cases have no file to read and get the milder request to choose one. The other
    // three have something at the path that yields no XML, and that includes the last, a folder:
    // existing is enough to get past the first message.
    const std::vector<Case> cases = {
        {std::string(), L"请先选择原始XML文件。", MB_ICONINFORMATION},
        {joined(scratch, "absent.xml"), L"请先选择原始XML文件。", MB_ICONINFORMATION},
        {broken, L"XML解析失败。", MB_ICONERROR},
        {empty, L"XML解析失败。", MB_ICONERROR},
        {scratch, L"XML解析失败。", MB_ICONERROR},
    };
    state.generatedXml = "earlier";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        shownMessageBoxes().clear();
        setText(window, kIdXmlPathField, c.path);
        // The quiet call comes first, while the recorder is still empty, so the box counted below
        // can only come from the call that asks for messages.
        EXPECT_EQ(generateReverseXml(state, false), "");
        EXPECT_TRUE(shownMessageBoxes().empty());
        EXPECT_EQ(generateReverseXml(state, true), "");
        ASSERT_EQ(shownMessageBoxes().size(), 1u);
        EXPECT_EQ(shownMessageBoxes()[0].text, c.text);
        EXPECT_EQ(shownMessageBoxes()[0].caption, L"XML逆生成");
        EXPECT_EQ(shownMessageBoxes()[0].type, static_cast<UINT>(MB_OK | c.icon));
        EXPECT_EQ(state.generatedXml, "earlier");
        // The text stays marked stale after a failure, so a later visit to the page tries again
        // instead of taking the earlier text as current.
        EXPECT_TRUE(state.xmlStale);
    }
}

TEST_F(XmlPageWindowTest, NoWorkbookShownGivesNothingWithoutMessage) {
    setText(window, kIdXmlPathField, examplePath("LN_D001.xml"));
    // The model path is valid, so only the sheet can stop the generation. No sheets were loaded,
    // which puts even index 0 outside the list; -1 and 3 cover both sides of it. Unlike an
    // unusable model, this gives no message even when messages are asked for.
    for (int index : {0, -1, 3}) {
        SCOPED_TRACE(index);
        state.sheetIndex = index;
        EXPECT_EQ(generateReverseXml(state, true), "");
    }
    EXPECT_TRUE(shownMessageBoxes().empty());
    EXPECT_EQ(state.generatedXml, "");
    EXPECT_TRUE(state.xmlStale);
}

TEST_F(XmlPageWindowTest, GenerationReportsItsCountAndShowsTheNumberedText) {
    loadExample();
    // Read before generating, for the comparison that shows the model file itself was not written
    // to.
    const std::string before = readAllText(examplePath("LN_D001.xml"));
    const std::string generated = generateReverseXml(state, true);
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(generated, state.generatedXml);
    EXPECT_FALSE(state.xmlStale);
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    // The 9 belongs to this model together with the default sheet of loadExample; with another
    // sheet the count may differ.
    EXPECT_EQ(shownMessageBoxes()[0].text, L"XML逆生成完成，更新配置项: 9");
    EXPECT_EQ(shownMessageBoxes()[0].caption, L"XML逆生成");
    EXPECT_EQ(shownMessageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(windowText(state.xmlEdit), u8w(xmlPreviewDisplayText(generated)));
    // rfind with start 0 can match only at the beginning, so this is a "starts with" check. The
    // number takes three columns, two spaces follow it, and the line ends in CR LF, which a
    // multi-line edit box needs for a break.
    EXPECT_EQ(windowText(state.xmlEdit).rfind(L"  1  <?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
    EXPECT_EQ(readAllText(examplePath("LN_D001.xml")), before);  // the model read stays as it was

    shownMessageBoxes().clear();
    // Marked stale by hand to force a second run on unchanged input. It must give the identical
    // text, and a quiet success clears the mark just as a reported one does.
    state.xmlStale = true;
    EXPECT_EQ(generateReverseXml(state, false), generated);
    EXPECT_TRUE(shownMessageBoxes().empty());
    EXPECT_FALSE(state.xmlStale);
}

TEST_F(XmlPageWindowTest, GenerationTakesTheOpenCellEditFirst) {
    loadExample();
    // The list has to be filled first, because the editor is opened on a list item and
    // findPreviewItem looks the sheet's row up among those items.
    populatePreviewList(state, -1, -1);
    PreviewSheet& sheet = state.previewSheets[static_cast<size_t>(state.sheetIndex)];
    const int row = rowLabelled(sheet, "A相相电压平均值");
    ASSERT_GE(row, 0);
    const int item = findPreviewItem(state.previewList, row);
    ASSERT_GE(item, 0);
    startPreviewEdit(state, item, 4);
    ASSERT_NE(state.cellEditor, nullptr);
    // This changes the text of the editor window only. No key and no loss of focus commits it, so
    // the new value can reach the XML only if the generation closes the editor and stores its text
    // first.
    SetWindowTextW(state.cellEditor, L"DO=\"EDITED$DO\" DA=\"phs*$cVal$mag$f\"");
    const std::string generated = generateReverseXml(state, false);
    EXPECT_EQ(state.cellEditor, nullptr);
    EXPECT_NE(generated.find("DO=\"EDITED$DO\""), std::string::npos);
}

TEST_F(XmlPageWindowTest, EditInTheEditorChangesItsElementAloneAndTheRestComesBackAsItWas) {
    loadExample();
    const std::string model = readAllText(examplePath("LN_D001.xml"));
    populatePreviewList(state, -1, -1);
    // Serves as the baseline: the edited result is later compared with this whole text, so a
    // change anywhere outside the one element fails the test.
    const std::string unedited = generateReverseXml(state, false);
    ASSERT_FALSE(unedited.empty());

    // The C row of the ranged harmonic value: its "_" and its [%0] stay, no
    // Offset is added, only the offset form of its DA changes.
    PreviewSheet& sheet = state.previewSheets[static_cast<size_t>(state.sheetIndex)];
    const int row = rowLabelled(sheet, "C相谐波电压含有率");
    ASSERT_GE(row, 0);
    startPreviewEdit(state, findPreviewItem(state.previewList, row), 2);
    ASSERT_NE(state.cellEditor, nullptr);
    // The 2 typed into column 2 has to come out as the number in the brackets of DA, turning
    // $har[%0] into $har[%2]. The range in the name, %2,5%, stays.
    SetWindowTextW(state.cellEditor, L"2");
    const std::string edited = generateReverseXml(state, false);

    std::string expected = unedited;
    const std::string before = R"(name="HarmV_%2,5%" desc="谐波电压含有率" DO="MHAI1$MX$HRPhV" DA="phs*$har[%0]$cVal$mag$f")";
    const std::string after = R"(name="HarmV_%2,5%" desc="谐波电压含有率" DO="MHAI1$MX$HRPhV" DA="phs*$har[%2]$cVal$mag$f")";
    const size_t at = expected.find(before);
    // Checked before the replacement, since std::string::replace throws when given npos as its
    // position. On failure the generated text is printed.
    ASSERT_NE(at, std::string::npos) << expected;
    expected.replace(at, before.size(), after);
    EXPECT_EQ(edited, expected);
    // Unedited, the text is the model itself as the library prints it.
    EXPECT_NE(unedited.find(R"(<Value name="Ia" desc="电流平均值" DO="MMXU1$MX$A" DA="phs*$cVal$mag$f"/>)"),
              std::string::npos);
    EXPECT_EQ(unedited.find("Offset=\"0\""), std::string::npos);
    // The same element stands word for word in the model file, so the generation without an edit
    // passed it through unchanged.
    EXPECT_NE(model.find(before), std::string::npos);
}

TEST_F(XmlPageWindowTest, ReverseButtonSwitchesToTheXmlPageOnlyWhenSomethingWasGenerated) {
    press(kIdReverseXmlButton);  // no model chosen: told, and the tab stays
    EXPECT_EQ(currentTab(), 0);
    EXPECT_EQ(shownMessageBoxes().size(), 1u);
    loadExample();
    press(kIdReverseXmlButton);
    // The tab index and the page index are the same number: 4 is the XML page and 0 the page shown
    // at the start, which must now be hidden.
    EXPECT_EQ(currentTab(), 4);
    EXPECT_TRUE(shown(state.pages[4]));
    EXPECT_FALSE(shown(state.pages[0]));
    EXPECT_EQ(windowText(state.xmlEdit), u8w(xmlPreviewDisplayText(state.generatedXml)));
}

TEST_F(XmlPageWindowTest, ShowingThePageRegeneratesOnlyWhenStaleOrEmpty) {
    loadExample();
    showPage(state, 4);
    const std::string generated = state.generatedXml;
    ASSERT_FALSE(generated.empty());
    EXPECT_FALSE(state.xmlStale);
    EXPECT_TRUE(shownMessageBoxes().empty());

    // No generation could produce this text, so finding it again proves that none took place. It
    // is also shown with a closing CR LF although the stored text has none.
    state.generatedXml = "<kept/>";
    showPage(state, 4);
    EXPECT_EQ(state.generatedXml, "<kept/>");
    EXPECT_EQ(windowText(state.xmlEdit), L"  1  <kept/>\r\n");

    state.xmlStale = true;
    showPage(state, 4);
    EXPECT_EQ(state.generatedXml, generated);
    EXPECT_FALSE(state.xmlStale);

    // A failing regeneration keeps and shows the earlier text.
    setText(window, kIdXmlPathField, "");
    // Set after the path was cleared, so the test does not depend on whether a change of that
    // field marks the text stale by itself.
    state.xmlStale = true;
    state.generatedXml = "<earlier/>";
    showPage(state, 4);
    EXPECT_EQ(state.generatedXml, "<earlier/>");
    EXPECT_EQ(windowText(state.xmlEdit), L"  1  <earlier/>\r\n");
    EXPECT_TRUE(shownMessageBoxes().empty());
}

TEST_F(XmlPageWindowTest, TypingSelectsTheFirstHitAndTheButtonStepsAndWraps) {
    state.generatedXml = "<a>\n<b>x</b>\n<B>y</B>\n";
    state.xmlStale = false;
    // Assigning generatedXml does not touch the edit box; this call puts the numbered text there
    // for the search to run on.
    updateXmlPreviewText(state);
    setText(window, kIdXmlSearch, "<b>");  // "  1  <a>\r\n" is 10 code units
    EXPECT_EQ(xmlSelection(), std::make_pair(DWORD{15}, DWORD{18}));
    // Typing selects a hit but leaves no search to continue. That is why the first press of the
    // button selects the same hit again and not the second one.
    EXPECT_EQ(state.lastXmlSearch, "");
    EXPECT_EQ(state.xmlSearchPos, 0);

    // The second line starts at 10 and its number takes 5, so <b> is at 15 to 18. That line is 15
    // long, which puts <B> at 30 to 33 and shows that letter case is ignored. The third press
    // finds nothing further and wraps to 15.
    const std::pair<DWORD, DWORD> steps[] = {{15, 18}, {30, 33}, {15, 18}};
    for (const auto& expected : steps) {
        press(kIdXmlSearchButton);
        EXPECT_EQ(xmlSelection(), expected);
        EXPECT_EQ(state.lastXmlSearch, "<b>");
        // The end of the hit is kept as the start of the next search, so a step cannot find the
        // same hit again before it wraps.
        EXPECT_EQ(state.xmlSearchPos, static_cast<int>(expected.second));
    }
    // By default an edit box hides its selection while it lacks the focus, so the button hands the
    // focus over to the XML box.
    EXPECT_EQ(GetFocus(), state.xmlEdit);

    setText(window, kIdXmlSearch, "nowhere");
    EXPECT_EQ(xmlSelection(), std::make_pair(DWORD{15}, DWORD{18}));
    press(kIdXmlSearchButton);
    EXPECT_EQ(xmlSelection(), std::make_pair(DWORD{15}, DWORD{18}));
    // A search without a hit forgets its text and position but leaves the old selection alone, so
    // the next press begins at the top.
    EXPECT_EQ(state.lastXmlSearch, "");
    EXPECT_EQ(state.xmlSearchPos, 0);
    EXPECT_EQ(state.generatedXml, "<a>\n<b>x</b>\n<B>y</B>\n");  // not stale: nothing regenerated
}

TEST_F(XmlPageWindowTest, SearchOnAStalePreviewRegeneratesAndStartsFromTheTop) {
    loadExample();
    state.generatedXml = "<old/>";
    state.xmlStale = true;
    state.lastXmlSearch = "MMXU";
    state.xmlSearchPos = 999999;
    SetWindowTextW(state.xmlSearchEdit, L"MMXU");  // EN_CHANGE resets the step as typing does
    // Set again because the change of the search box has just cleared both values. They now look
    // like a search for the same text already far down, and the press must still select the first
    // hit in the new text.
    state.lastXmlSearch = "MMXU";
    state.xmlSearchPos = 999999;
    press(kIdXmlSearchButton);
    EXPECT_NE(state.generatedXml, "<old/>");
    EXPECT_FALSE(state.xmlStale);
    const std::wstring shownText = windowText(state.xmlEdit);
    EXPECT_EQ(shownText, u8w(xmlPreviewDisplayText(state.generatedXml)));
    const DWORD first = static_cast<DWORD>(shownText.find(L"MMXU"));
    EXPECT_EQ(xmlSelection(), std::make_pair(first, first + 4));
    EXPECT_EQ(state.xmlSearchPos, static_cast<int>(first + 4));
}

TEST_F(XmlPageWindowTest, ExportWritesTheGeneratedTextToTheChosenFile) {
    loadExample();
    // The name is not ASCII, so the path has to survive the way from UTF-8 to the wide dialog
    // buffer and back into the log line.
    const std::string target = joined(scratch, "导出.xml");
    writeFile(target, "an older, longer file that is replaced entirely by the export\n");
    g_save.answer = velkPathFromUtf8(target).wstring();
    press(kIdExportXmlButton);  // stale: regenerated quietly before the dialog
    ASSERT_EQ(g_save.calls, 1);
    EXPECT_EQ(g_save.title, L"导出XML");
    EXPECT_EQ(g_save.defaultExtension, L"xml");
    EXPECT_EQ(g_save.filter, L"XML Files|*.xml;*.icd|All Files|*.*|");
    // The dialog opened with the text already there, so a user is not asked for a file before
    // there is something to write.
    EXPECT_FALSE(g_save.generatedAtCall.empty());
    EXPECT_TRUE(shownMessageBoxes().empty());
    EXPECT_EQ(readAllText(target), state.generatedXml);
    const std::string log = getText(window, kIdLogEdit);
    EXPECT_NE(log.find("XML exported: " + target + "\r\n"), std::string::npos) << log;
}

TEST_F(XmlPageWindowTest, FailedRegenerationExportsNothingAndSaysWhy) {
    // brokenModel counts only together with model, as the choice of path below shows: without
    // model the path is empty whatever brokenModel says.
    struct Case {
        const char* what;
        bool model;       // the example model in the form (else "")
        bool brokenModel; // a model file that is no XML
        bool sheet;       // a workbook shown in the preview
        std::string reason;
    };
    const std::string broken = joined(scratch, "broken.xml");
    writeFile(broken, "<SCL>");
    const Case cases[] = {
        {"no model", false, false, true, "请先选择原始XML文件。"},
        {"no sheet", true, false, false, "表格预览中没有打开的表格。"},
        {"model is no XML", true, true, true, "XML解析失败。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loaded anew on each turn, because the case before may have set the sheet index to -1 or
        // left another path in the form.
        loadExample();
        // An earlier text, generated for another sheet or model.
        state.generatedXml = "<earlier/>\n";
        // The earlier text is recorded as coming from the example model. In the "no sheet" case
        // that is also the model in the form, so the stale mark alone must keep the text from
        // being exported.
        state.generatedXmlModel = examplePath("LN_D001.xml");
        state.xmlStale = true;
        setText(window, kIdXmlPathField, c.model ? (c.brokenModel ? broken : examplePath("LN_D001.xml")) : "");
        if (!c.sheet) state.sheetIndex = -1;
        const std::string target = joined(scratch, "earlier.xml");
        removeAll(target);
        g_save = SaveDialogScript();
        // A path is offered although the dialog should not open. Should the export go ahead after
        // all, it would create the file and be caught by the check for it.
        g_save.answer = velkPathFromUtf8(target).wstring();
        shownMessageBoxes().clear();
        setText(window, kIdLogEdit, "");

        press(kIdExportXmlButton);

        EXPECT_EQ(g_save.calls, 0);
        EXPECT_FALSE(exists(target));
        // The log was emptied just before, so this compares all of it. The "no sheet" case has a
        // reason here although the generation itself says nothing about it.
        EXPECT_EQ(getText(window, kIdLogEdit), "XML not exported: " + c.reason + "\r\n");
        // Exactly one box: the reason is part of the export's own message and is not shown a
        // second time by the generation.
        ASSERT_EQ(shownMessageBoxes().size(), 1u);
        EXPECT_EQ(shownMessageBoxes()[0].text, u8w("没有导出XML：" + c.reason));
        EXPECT_EQ(shownMessageBoxes()[0].caption, L"导出XML");
        EXPECT_EQ(shownMessageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    }
}

TEST_F(XmlPageWindowTest, TextOfAnotherModelIsGeneratedAgainBeforeTheExport) {
    loadExample();
    state.generatedXml = "<another model/>\n";
    state.generatedXmlModel = joined(scratch, "other.xml");
    // Not marked stale, so the differing model path is the only thing left that can cause a new
    // generation.
    state.xmlStale = false;
    const std::string target = joined(scratch, "now.xml");
    g_save.answer = velkPathFromUtf8(target).wstring();
    press(kIdExportXmlButton);
    ASSERT_EQ(g_save.calls, 1);
    EXPECT_EQ(state.generatedXmlModel, examplePath("LN_D001.xml"));
    EXPECT_NE(readAllText(target).find("HarmV_%2,5%"), std::string::npos);
    EXPECT_EQ(readAllText(target), state.generatedXml);
}

TEST_F(XmlPageWindowTest, CancelledExportDoesNothing) {
    loadExample();
    press(kIdExportXmlButton);  // generates, then the dialog is cancelled
    EXPECT_EQ(g_save.calls, 1);
    // Taken after the first press, so whatever its generation logged is part of the baseline. The
    // second press then has only the cancelled dialog to account for.
    const std::string logBefore = getText(window, kIdLogEdit);
    shownMessageBoxes().clear();
    press(kIdExportXmlButton);
    EXPECT_EQ(g_save.calls, 2);
    EXPECT_EQ(getText(window, kIdLogEdit), logBefore);
    EXPECT_TRUE(shownMessageBoxes().empty());
}

TEST_F(XmlPageWindowTest, ExportThatCannotWriteIsReportedNotLoggedAsDone) {
    state.generatedXml = "<a/>";
    state.xmlStale = false;
    // The text is given the model path now in the form, so it counts as current and is exported as
    // it is. No example is loaded here, and a regeneration would fail before the write was tried.
    state.generatedXmlModel = readConfig(window).xmlPath;
    // The parent folder does not exist, so the file cannot be created, while the path itself is
    // short enough for the dialog to accept.
    const std::string target = joined(joined(scratch, "no such folder"), "x.xml");
    g_save.answer = velkPathFromUtf8(target).wstring();
    press(kIdExportXmlButton);
    const std::string log = getText(window, kIdLogEdit);
    EXPECT_EQ(log.find("XML exported: "), std::string::npos) << log;
    EXPECT_NE(log.find("XML export failed: " + target + "\r\n"), std::string::npos) << log;
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].text, u8w("无法写入文件: " + target));
    EXPECT_EQ(shownMessageBoxes()[0].caption, L"导出XML");
    EXPECT_EQ(shownMessageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
}

}  // namespace
