// Helpers of the detail box tests: the shown text without its line breaks,
// and its longest line.
#pragma once

#include <algorithm>
#include <string>

// The text with every CR LF taken out: what remains of a body when the
// breaks the display put in are removed.
inline std::string withoutLineBreaks(std::string text) {
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 2);
    return text;
}

// The length in characters of the longest line (lines end at CR LF).
inline size_t longestLine(const std::string& text) {
    size_t longest = 0;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            chars = 0;
            ++i;
            continue;
        }
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) longest = std::max(longest, ++chars);
    }
    return longest;
}
