// Small text tests shared by every subsystem: the six blanks of the classic
// C locale and the decimal digits, whatever locale the process has, the
// trimming of those blanks, the ends of a text and the phase letters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The six blanks as one text, for std::string's find functions.
constexpr char kBlankCharacters[] = " \t\n\v\f\r";

constexpr bool isBlank(char c) {
    for (size_t i = 0; i + 1 < sizeof kBlankCharacters; ++i) {
        if (c == kBlankCharacters[i]) return true;
    }
    return false;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the run of digits from pos ends: pos itself when there is none.
inline size_t digitRunEnd(const std::string& text, size_t pos) {
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    return pos;
}

inline bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

inline bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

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

// The phases of the workbook, in their order: A, B, C, and T for the total;
// a key's or field name's piece between "_" names one of them.
inline const char* const kPhaseLetters[] = {"A", "B", "C", "T"};

inline bool isPhasePiece(std::string_view piece) {
    for (const char* phase : kPhaseLetters) {
        if (piece == phase) return true;
    }
    return false;
}
