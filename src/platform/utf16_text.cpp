// UTF-8 to UTF-16 and back, and lower-casing of UTF-16 text. Windows asks
// the system, as its window calls do; elsewhere the same code units are made
// by hand, so both builds agree on lengths and positions in the text.
#include "platform.h"

#ifdef _WIN32
#include <windows.h>

std::wstring velkUtf8ToUtf16(const std::string& text) {
    // The system call treats an input length of zero as an error, so empty text is answered here.
    if (text.empty()) return std::wstring();
    const int inputLength = static_cast<int>(text.size());
    // The first call, without an output buffer, only measures. As the input length is explicit, no
    // terminator is counted, and the result is exactly as long as the text.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), inputLength, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), inputLength, wide.data(), length);
    return wide;
}

std::string velkUtf16ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int inputLength = static_cast<int>(text.size());
    // Measured and then converted in two calls, as in the other direction; both must get the same
    // input and flags or the size would not fit.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), inputLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), inputLength, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::wstring velkLowerCaseUtf16(std::wstring text) {
    // Works in place on exactly this many units, so the length never changes.
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

#else

#include <cwctype>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that starts at text[at], advancing at past it. A byte that
// starts no well-formed sequence becomes U+FFFD and is passed alone.
char32_t decodeAt(const std::string& text, size_t& at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes; anything below it is an overlong form.
    char32_t least = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        ++at;
        return kReplacement;
    }
    // A sequence cut off by the end of the text gives one U+FFFD per byte: a final E2 82 yields
    // two, as the stray 82 is judged by itself on the next call.
    if (at + length > text.size()) {
        ++at;
        return kReplacement;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(byte)) {
            // Passing only the lead lets the offending byte be decoded afresh, so an ASCII letter
            // after a broken lead survives.
            ++at;
            return kReplacement;
        }
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    // The lead ranges still let through E0 80 80 (overlong), ED A0 80 (a surrogate) and F4 90 80
    // 80 (0x110000); these are caught here.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return kReplacement;
    }
    at += length;
    return value;
}

// Splits the value into six-bit groups behind a lead byte that tells the length. Surrogates are
// not checked, so the caller must replace them first.
void appendUtf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

}  // namespace

std::wstring velkUtf8ToUtf16(const std::string& text) {
    std::wstring wide;
    // Enough for any input, since no sequence makes more units than it has bytes; four bytes make
    // two.
    wide.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const char32_t value = decodeAt(text, at);
        if (value >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its lower ten bits
            // 0x200 give DE00.
            wide += static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(value);
        }
    }
    return wide;
}

std::string velkUtf16ToUtf8(const std::wstring& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // wchar_t may be wider than 16 bits, so only the low 16 count as the unit.
        const char32_t unit = static_cast<char32_t>(text[i]) & 0xFFFF;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // Zero at the end of the text is no low surrogate, so a final high one counts as lone.
        const char32_t next = i + 1 < text.size() ? static_cast<char32_t>(text[i + 1]) & 0xFFFF : 0;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i then skips
            // the low half.
            appendUtf8(narrow, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(narrow, kReplacement);
        } else {
            appendUtf8(narrow, unit);
        }
    }
    return narrow;
}

std::wstring velkLowerCaseUtf16(std::wstring text) {
    for (wchar_t& unit : text) {
        // Surrogate halves are no characters by themselves and stay as they are. The mapping
        // follows the C locale in force.
        if (unit < 0xD800 || unit > 0xDFFF) unit = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(unit)));
    }
    return text;
}

#endif
