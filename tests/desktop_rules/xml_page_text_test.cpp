// The XML page's numbered text and the search steps through it, without a
// window: widths of the line numbers, line ends, hits, stepping and wrapping.
#include <gtest/gtest.h>

#include "reverse_xml_test_support.h"

namespace {

// Each line ends in a line feed, so the text has exactly `count` of them; the width test relies on
// that.
std::string lines(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "x\n";
    return text;
}

TEST(XmlPageText, EveryLineIsNumberedAndEndsWithCrLf) {
    struct Case {
        const char* text;
        const char* shown;
    };
    // A final line feed closes its line and opens no further one, while an empty line still gets
    // its number. Just one CR before the line feed belongs to the line end: in "a\r\r\n" the first
    // CR remains as part of the line.
    const Case cases[] = {
        {"", ""},
        {"a", "  1  a\r\n"},
        {"a\n", "  1  a\r\n"},
        {"a\nb", "  1  a\r\n  2  b\r\n"},
        {"a\r\nb\r\n", "  1  a\r\n  2  b\r\n"},
        {"a\r\r\n", "  1  a\r\r\n"},
        {"\n\n", "  1  \r\n  2  \r\n"},
        {"<x>\n  <y/>\n</x>\n", "  1  <x>\r\n  2    <y/>\r\n  3  </x>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(xmlPreviewDisplayText(c.text), c.shown);
    }
}

TEST(XmlPageText, NumberWidthFollowsOnePlusTheLineFeeds) {
    const std::string wide998 = xmlPreviewDisplayText(lines(998));
    EXPECT_EQ(wide998.rfind("  1  x\r\n", 0), 0u);
    EXPECT_NE(wide998.find("\r\n998  x\r\n"), std::string::npos);
    const std::string wide999 = xmlPreviewDisplayText(lines(999));
    EXPECT_EQ(wide999.rfind("   1  x\r\n", 0), 0u);
    EXPECT_NE(wide999.find("\r\n 999  x\r\n"), std::string::npos);
    EXPECT_EQ(wide999.find("1000"), std::string::npos);
    const std::string noFinalFeed = xmlPreviewDisplayText(lines(999) + "y");
    EXPECT_NE(noFinalFeed.find("\r\n1000  y\r\n"), std::string::npos);
}

// Carried by reference from one search to the next: the trimmed term last stepped to, and the
// offset just behind its hit, where the next step begins.
struct SearchState {
    std::string last;
    int position = 0;
};

bool step(const std::wstring& shown, const std::string& term, bool next, SearchState& state, size_t& hit) {
    size_t length = 0;
    const bool found = findXmlSearchHit(shown, term, next, state.last, state.position, hit, length);
    // The length counts UTF-16 units of the trimmed term, not UTF-8 bytes, and is checked only
    // after a hit.
    if (found) {
        EXPECT_EQ(length, u8w(trimCopy(term)).size());
    }
    return found;
}

TEST(XmlPageText, SteppingSearchVisitsEveryHitAndWraps) {
    const std::wstring shown = u8w(xmlPreviewDisplayText("<a>\n<b>名称</b>\n<B>名称</B>\n"));
    // "  1  <a>\r\n" is 10 code units; the hits of "<b>" lie at 15 and 31.
    SearchState state;
    size_t hit = 0;
    const size_t expected[] = {15, 31, 15, 31};
    for (size_t expectedHit : expected) {
        ASSERT_TRUE(step(shown, " <b> ", true, state, hit));
        EXPECT_EQ(hit, expectedHit);
        EXPECT_EQ(state.last, "<b>");
        EXPECT_EQ(state.position, static_cast<int>(expectedHit + 3));
    }
    // A term found in a later line, and one found only in a line number.
    ASSERT_TRUE(step(shown, "名称", true, state, hit));
    // The stored position is 34, where the second "名称" begins; the hit at 18 shows that a new term
    // ignores it.
    EXPECT_EQ(hit, 18u);
    ASSERT_TRUE(step(shown, "  3", true, state, hit));
    // The term is trimmed to "3", so the hit is the digit at 28 and not the blanks at 26.
    EXPECT_EQ(hit, 28u);
}

TEST(XmlPageText, NewTermOrOtherCaseStartsFromTheTop) {
    const std::wstring shown = u8w(xmlPreviewDisplayText("<b>\n<b>\n"));
    SearchState state;
    size_t hit = 0;
    ASSERT_TRUE(step(shown, "<b>", true, state, hit));
    ASSERT_TRUE(step(shown, "<b>", true, state, hit));
    EXPECT_EQ(hit, 15u);
    ASSERT_TRUE(step(shown, "<B>", true, state, hit));
    EXPECT_EQ(hit, 5u);
    // The stored term keeps the spelling just searched for, although the hit itself reads "<b>".
    EXPECT_EQ(state.last, "<B>");
}

TEST(XmlPageText, HighlightWithoutStepFindsTheFirstHitAndKeepsTheStep) {
    const std::wstring shown = u8w(xmlPreviewDisplayText("<b>\n<b>\n"));
    SearchState state{"<b>", 9};
    size_t hit = 0;
    // A step from 9 would reach the hit at 15. With `next` false the search begins at the top and
    // leaves both stored values alone.
    ASSERT_TRUE(step(shown, "<b>", false, state, hit));
    EXPECT_EQ(hit, 5u);
    EXPECT_EQ(state.last, "<b>");
    EXPECT_EQ(state.position, 9);
}

TEST(XmlPageText, NoHitOrEmptyTermChangesNothing) {
    const std::wstring shown = u8w(xmlPreviewDisplayText("<a/>\n"));
    // The last two terms are empty once trimmed, which counts as no hit instead of a match at
    // every position.
    for (const char* term : {"zzz", "", "  \t"}) {
        SCOPED_TRACE(term);
        SearchState state{"old", 4};
        // 77, like "old" and 4, is an arbitrary marker that shows the outputs are written only on
        // success.
        size_t hit = 77;
        EXPECT_FALSE(step(shown, term, true, state, hit));
        EXPECT_EQ(hit, 77u);
        EXPECT_EQ(state.last, "old");
        EXPECT_EQ(state.position, 4);
    }
}

TEST(XmlPageText, StoredPositionBeyondTheTextWrapsToTheTop) {
    const std::wstring shown = u8w(xmlPreviewDisplayText("<a/>\n"));
    // One position lies past the 11 units of text, the other below zero. Both restart at the top:
    // hit 5, and 5 + 4 = 9 is stored.
    for (int position : {5000, -3}) {
        SCOPED_TRACE(position);
        SearchState state{"<a/>", position};
        size_t hit = 0;
        ASSERT_TRUE(step(shown, "<a/>", true, state, hit));
        EXPECT_EQ(hit, 5u);
        EXPECT_EQ(state.position, 9);
    }
}

}  // namespace
