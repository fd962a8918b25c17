/*
 * Makes a new GUID as braced upper-case text, from the system on Windows and from sixteen random
 * bytes elsewhere. The caller's string is written only on success, so a false result leaves it
 * untouched.
 */
#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>

bool velkNewGuidText(std::string& registryText) {
    GUID guid;
    if (CoCreateGuid(&guid) != S_OK) return false;
    wchar_t wide[64] = {};
    int length = StringFromGUID2(guid, wide, 64);
    if (length <= 1) return false;
    // The returned length counts the terminator: 39 means 38 characters of text.
    const std::string text = velkUtf16ToUtf8(std::wstring(wide, static_cast<size_t>(length - 1)));
    if (text.empty()) return false;
    registryText = text;
    return true;
}

#else
#include <fstream>

bool velkNewGuidText(std::string& registryText) {
    unsigned char bytes[16];
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return false;
    // Random UUID: version 4, RFC 4122 variant.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become 10: 0xE5 turns into 0x25, then 0xA5.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        // Dashes before these bytes give the 8-4-4-4-12 digit grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    text += '}';
    registryText = text;
    return true;
}

#endif
