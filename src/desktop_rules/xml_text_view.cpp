// The XML page's text: line numbers in front of every line, and the search
// that steps through the hits of a term in what the box shows.
#include <algorithm>
#include <utility>

#include "reverse_xml.h"

namespace {

// Counts one digit for 0, then one more for each division by ten: 1000 goes to 100, 10, 1 and
// gives 4.
size_t decimalDigits(size_t number) {
    size_t digits = 1;
    while (number >= 10) {
        number /= 10;
        ++digits;
    }
    return digits;
}

std::string paddedNumber(size_t number, size_t width) {
    std::string text = std::to_string(number);
    // A number already wider than width is left whole, since the subtraction would otherwise wrap
    // round.
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// Lower-cases every code unit, as the system does for any language.
std::wstring lowered(std::wstring text) { return velkLowerCaseUtf16(std::move(text)); }

}  // namespace

std::string xmlPreviewDisplayText(const std::string& text) {
    if (text.empty()) return std::string();
    // This is an upper bound: a text ending in a line break counts one line more than is shown. It
    // only sets the column width and the reserved size.
    const size_t lineCount = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    const size_t width = std::max<size_t>(3, decimalDigits(lineCount));
    std::string display;
    // Each line gains at most its number, two spaces and a two-character line break, hence width +
    // 4.
    display.reserve(text.size() + lineCount * (width + 4));
    size_t start = 0;
    size_t number = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // next is fixed before end is moved back over a carriage return, so the following line
        // starts after the whole line break. A final line break puts start at the end of text and
        // adds no empty numbered line.
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        if (end > start && text[end - 1] == '\r') --end;
        display += paddedNumber(number++, width);
        display += "  ";
        display.append(text, start, end - start);
        display += "\r\n";
        start = next;
    }
    return display;
}

// The outputs are written only on a hit. With next false the search runs from the top and leaves
// lastSearch and searchPos alone, so a later step is not disturbed.
bool findXmlSearchHit(const std::wstring& displayText, const std::string& search, bool next,
                      std::string& lastSearch, int& searchPos, size_t& hitPosition, size_t& hitLength) {
    const std::string term = trimCopy(search);
    if (term.empty()) return false;
    const std::wstring haystack = lowered(displayText);
    const std::wstring needle = lowered(u8w(term));
    if (needle.empty()) return false;

    size_t from = 0;
    // Stepping resumes only for the same trimmed term; a new term starts at the top. The clamp
    // keeps a negative position, or one left from a longer text, inside the current text.
    if (next && term == lastSearch) from = std::min(static_cast<size_t>(std::max(searchPos, 0)), haystack.size());
    size_t hit = haystack.find(needle, from);
    // Past the last hit the search wraps to the top. When from is 0 the whole text has already
    // been searched.
    if (hit == std::wstring::npos && from != 0) hit = haystack.find(needle);
    if (hit == std::wstring::npos) return false;

    hitPosition = hit;
    hitLength = needle.size();
    if (next) {
        lastSearch = term;
        // The next step starts behind this hit, so hits do not overlap: "aa" in "aaaa" is found at
        // 0, then 2, then at 0 again.
        searchPos = static_cast<int>(hit + needle.size());
    }
    return true;
}
