// The window-free rules of the interface: text conversion, path lists, the
// file-field updates and the choices behind the pages' boxes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "desktop_rules.h"
#include "platform.h"
#include "test_folders.h"

namespace {

TEST(TextConversion, RoundTripsEveryPlane) {
    // The texts cover nothing, one-byte characters, three-byte characters inside the basic plane
    // and four-byte characters beyond it, so each has to survive the way to wide text and back
    // byte for byte.
    const std::string texts[] = {"", "plain ASCII", "VELK 映射解析与追踪工具", "emoji 😀 and 𠀀 outside the BMP"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(w8(u8w(text)), text);
    }
    EXPECT_EQ(u8w("工具已启动。"), L"工具已启动。");
    EXPECT_EQ(u8w("😀").size(), 2u);  // one surrogate pair
    EXPECT_EQ(w8(L"已点击"), "已点击");
}

TEST(TextConversion, InvalidUtf8GivesTextWithoutFailing) {
    // The byte 0xFF never occurs in valid UTF-8. The literal is split because "\xffb" would be
    // read as one longer hex escape. Only the two ends are checked below, so what stands in for
    // the bad byte is left open.
    const std::wstring wide = u8w(std::string("a\xff" "b", 3));
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide.front(), L'a');
    EXPECT_EQ(wide.back(), L'b');
}

TEST(PathList, SplitsOnSemicolonsAndLineBreaksAndTrims) {
    struct Case {
        std::string text;
        std::vector<std::string> paths;
    };
    // Semicolon, CR and LF each end a piece; pieces are trimmed and empty ones dropped, which is
    // why CRLF yields no extra entry. Order and duplicates stay, and so does a space inside a
    // path: "jsondata 01.txt" remains one entry.
    const Case cases[] = {
        {" a.txt ; b.txt\r\n\r\nc.txt;", {"a.txt", "b.txt", "c.txt"}},
        {"", {}},
        {" ;\r\n \t;\n\r ", {}},
        {"only.txt", {"only.txt"}},
        {"x.txt\nx.txt", {"x.txt", "x.txt"}},
        {"C:\\数据\\jsondata 01.txt\r\nD:/b.json", {"C:\\数据\\jsondata 01.txt", "D:/b.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitPathList(c.text), c.paths);
    }
}

TEST(PathList, JoinsWithLineBreaksBetweenEntriesOnly) {
    // The line break depends on text already being there: leading empty entries leave no trace,
    // while an empty entry after "a.txt" still adds its own break and shows up as a blank line.
    EXPECT_EQ(joinPaths({"a.txt", "b.txt"}), "a.txt\r\nb.txt");
    EXPECT_EQ(joinPaths({}), "");
    EXPECT_EQ(joinPaths({"", "", "a.txt"}), "a.txt");
    EXPECT_EQ(joinPaths({"a.txt", "", "b.txt"}), "a.txt\r\n\r\nb.txt");
}

TEST(PathList, TrimsOnlyAsciiWhiteSpace) {
    EXPECT_EQ(trimCopy(" \t\r\n\v\fpath\f\v\n\r\t "), "path");
    EXPECT_EQ(trimCopy("   "), "");
    // U+3000 (ideographic space) is made of bytes that are never white space.
    EXPECT_EQ(trimCopy("\xe3\x80\x80x\xe3\x80\x80"), "\xe3\x80\x80x\xe3\x80\x80");
}

TEST(ReadAllText, ReturnsBytesUnchangedOrNothing) {
    const ScratchFolder scratch("velk_desktop_读取_");
    const std::filesystem::path& dir = scratch.path();
    const std::filesystem::path file = dir / velkPathFromUtf8("上下文.json");
    const char raw[] = "{\"xmlPath\":\"a\"}\r\n\x00tail\n";
    // The explicit length keeps the zero byte and what follows it; only the literal's own
    // terminator is taken off. Together with the CRLF this shows up any reading that stops at a
    // zero or translates line ends.
    const std::string content(raw, sizeof(raw) - 1);
    writeFile(file, content);
    EXPECT_EQ(readAllText(velkPathToUtf8(file)), content);
    // A missing file and an empty path give the same result as an empty file, so a caller can't
    // tell them apart by the text.
    EXPECT_EQ(readAllText(velkPathToUtf8(dir / "missing.json")), "");
    EXPECT_EQ(readAllText(""), "");
}

TEST(FileFields, JsonDataFieldKeepsOnePathALine) {
    struct Case {
        std::string field;
        std::string path;
        std::string result;
    };
    // The field is read as a path list and written back with CRLF, so semicolons and blank lines
    // vanish even when the path is already listed: "a.txt;b.txt" plus "b.txt" becomes two lines.
    // The duplicate check is case-sensitive, hence both "A.txt" and "a.txt".
    const Case cases[] = {
        {"", "a.txt", "a.txt"},
        {"a.txt", "a.txt", "a.txt"},
        {"a.txt;b.txt", "c.txt", "a.txt\r\nb.txt\r\nc.txt"},
        {"a.txt;b.txt", "b.txt", "a.txt\r\nb.txt"},
        {"\r\n a.txt \r\n\r\n", "b.txt", "a.txt\r\nb.txt"},
        {"A.txt", "a.txt", "A.txt\r\na.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field + " + " + c.path);
        EXPECT_EQ(jsonDataFieldWith(c.field, c.path), c.result);
    }
}

TEST(FileFields, OriginFieldAppendsEveryTimeOnItsOwnLine) {
    struct Case {
        std::string field;
        std::string path;
        std::string result;
    };
    // Unlike the JSON data field, the existing text is kept as it stands and repeats are allowed.
    // CRLF goes in only when the field is neither empty nor already ended by a line feed, so
    // "a.txt\n" gains no second break.
    const Case cases[] = {
        {"", "o.txt", "o.txt"},
        {"origin.txt", "o.txt", "origin.txt\r\no.txt"},
        {"o.txt", "o.txt", "o.txt\r\no.txt"},
        {"a.txt\r\n", "o.txt", "a.txt\r\no.txt"},
        {"a.txt\n", "o.txt", "a.txt\no.txt"},
        {"a.txt;b.txt", "o.txt", "a.txt;b.txt\r\no.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field + " + " + c.path);
        EXPECT_EQ(originFieldWith(c.field, c.path), c.result);
    }
}

TEST(PageChoices, FilterValuesFollowTheSelection) {
    // The index is the selection. Type 0 is a real choice at the last position, so -1 has to serve
    // as the default, which selections outside 0 to 4 also get.
    const int types[] = {-1, 1, 2, 3, 0};
    const char* const phases[] = {"", "A", "B", "C", "T"};
    for (int selection = 0; selection < 5; ++selection) {
        SCOPED_TRACE(selection);
        EXPECT_EQ(typeFilterForSelection(selection), types[selection]);
        EXPECT_EQ(phaseFilterForSelection(selection), phases[selection]);
    }
    for (int outside : {-1, 5, 99}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(typeFilterForSelection(outside), -1);
        EXPECT_EQ(phaseFilterForSelection(outside), "");
    }
}

TEST(PageChoices, ZoomFollowsTheSelectionOrStays) {
    const int zooms[] = {80, 100, 125, 150};
    // The second argument is the zoom in force. It comes back only for a selection outside 0 to 3;
    // here 125 is passed throughout and still gives way to the chosen value.
    for (int selection = 0; selection < 4; ++selection) EXPECT_EQ(zoomPercentForSelection(selection, 125), zooms[selection]);
    EXPECT_EQ(zoomPercentForSelection(-1, 125), 125);
    EXPECT_EQ(zoomPercentForSelection(4, 80), 80);
}

TEST(PageChoices, MonitorKeyAfterCloseUpPrefersTheCurrentKey) {
    // The second key is a fallback, used only when the first is empty.
    EXPECT_EQ(monitorKeyAfterCloseUp("C:\\trace\\m1", "C:\\trace\\m2"), "C:\\trace\\m1");
    EXPECT_EQ(monitorKeyAfterCloseUp("", "C:\\trace\\m2"), "C:\\trace\\m2");
    EXPECT_EQ(monitorKeyAfterCloseUp("", ""), "");
}

TEST(PageChoices, PreviewPageLoadsOnlyWhenNothingIsLoadedAndTheWorkbookExists) {
    EXPECT_EQ(preferredPreviewWorkbook("shown.xls", "output.xls"), "shown.xls");
    EXPECT_EQ(preferredPreviewWorkbook("", "output.xls"), "output.xls");
    // All three conditions must hold at once; each of the false cases below breaks just one of
    // them.
    EXPECT_TRUE(previewNeedsLoading(true, "output.xls", true));
    EXPECT_FALSE(previewNeedsLoading(false, "output.xls", true));
    EXPECT_FALSE(previewNeedsLoading(true, "output.xls", false));
    EXPECT_FALSE(previewNeedsLoading(true, "", true));
}

TEST(PageChoices, XmlPageRegeneratesWhenStaleOrEmpty) {
    // Either reason is enough: a stale page regenerates although it has text, and an empty one
    // although it isn't stale.
    EXPECT_TRUE(xmlNeedsRegenerating(true, "<SCL/>"));
    EXPECT_TRUE(xmlNeedsRegenerating(false, ""));
    EXPECT_FALSE(xmlNeedsRegenerating(false, "<SCL/>"));
}

}  // namespace
