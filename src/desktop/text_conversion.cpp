// UTF-8 inside the interface, UTF-16 only at the calls into the window system.
#include "desktop.h"

// Both conversions call the API twice, first without a buffer for the length, then to fill a
// string of that size. Passing the input length instead of -1 keeps embedded NULs and counts no
// terminator; a zero length would make the call fail.
std::wstring u8w(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int inputLength = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), inputLength, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), inputLength, wide.data(), length);
    return wide;
}

std::string w8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int inputLength = static_cast<int>(text.size());
    // CP_UTF8 requires both default-character arguments to be null.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), inputLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), inputLength, narrow.data(), length, nullptr, nullptr);
    return narrow;
}
