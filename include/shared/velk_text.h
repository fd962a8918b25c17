// Small text tests shared by every subsystem: the six blanks of the classic
// C locale and the decimal digits, whatever locale the process has, and the
// trimming of those blanks.
#pragma once

#include <string>

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Letter case folded for ASCII only, so UTF-8 bytes stay as they are.
inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciiLowerCopy(std::string text) {
    for (char& c : text) c = asciiLower(c);
    return text;
}

// The text without the blanks at either end.
inline std::string trimCopy(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}
