#include "platform.h"

#include <climits>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace {

const char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD

bool isLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool isTrailByte(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

// Strict converter: decode() appends the UTF-8 form of a run of code page 936
// text and returns true, or returns false (appending nothing) when the run
// holds anything that is no character of the code page.
#ifdef _WIN32
constexpr unsigned kCodePage936 = 936;

class StrictDecoder {
public:
    bool decode(const char* data, size_t size, std::string& out) {
        if (size == 0) return true;
        if (size > static_cast<size_t>(INT_MAX)) return false;
        const int length = static_cast<int>(size);
        const int wideLength = MultiByteToWideChar(kCodePage936, MB_ERR_INVALID_CHARS, data, length, nullptr, 0);
        if (wideLength <= 0) return false;
        std::wstring wide(static_cast<size_t>(wideLength), L'\0');
        MultiByteToWideChar(kCodePage936, MB_ERR_INVALID_CHARS, data, length, wide.data(), wideLength);
        const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
        if (utf8Length <= 0) return false;
        const size_t start = out.size();
        out.resize(start + static_cast<size_t>(utf8Length));
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &out[start], utf8Length, nullptr, nullptr);
        return true;
    }
};
#else
// glibc's "CP936" table is Microsoft's code page 936, which the Windows
// build converts with, so both builds give the same characters.
class StrictDecoder {
public:
    StrictDecoder() : handle_(iconv_open("UTF-8", "CP936")) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error("Code page 936 conversion is not available");
        }
    }
    ~StrictDecoder() { iconv_close(handle_); }
    StrictDecoder(const StrictDecoder&) = delete;
    StrictDecoder& operator=(const StrictDecoder&) = delete;

    bool decode(const char* data, size_t size, std::string& out) {
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(data);
        size_t inLeft = size;
        std::string converted;
        char buffer[4096];
        while (inLeft > 0) {
            char* next = buffer;
            size_t outLeft = sizeof buffer;
            const size_t result = iconv(handle_, &in, &inLeft, &next, &outLeft);
            converted.append(buffer, static_cast<size_t>(next - buffer));
            if (result == static_cast<size_t>(-1) && errno != E2BIG) return false;
        }
        out += converted;
        return true;
    }

private:
    iconv_t handle_;
};
#endif

// U+E000 to U+F8FF in UTF-8: EE 80 80 to EF A3 BF.
bool containsPrivateUse(const std::string& utf8, size_t from) {
    for (size_t i = from; i + 1 < utf8.size(); ++i) {
        const unsigned char first = static_cast<unsigned char>(utf8[i]);
        const unsigned char second = static_cast<unsigned char>(utf8[i + 1]);
        if (first == 0xEE || (first == 0xEF && second >= 0x80 && second <= 0xA3)) return true;
    }
    return false;
}

// The user-defined areas of the code page hold no real characters, and only
// the Windows table gives them private-use code points; rejecting them keeps
// both builds alike.
bool decodeAssigned(StrictDecoder& decoder, const char* data, size_t size, std::string& out) {
    const size_t start = out.size();
    if (!decoder.decode(data, size, out)) return false;
    if (!containsPrivateUse(out, start)) return true;
    out.resize(start);
    return false;
}

// Length of the character starting at pos: 2 for a lead byte followed by a
// possible trail byte, else 1.
size_t characterLength(const std::string& bytes, size_t pos) {
    const bool pair = isLeadByte(static_cast<unsigned char>(bytes[pos])) && pos + 1 < bytes.size() &&
                      isTrailByte(static_cast<unsigned char>(bytes[pos + 1]));
    return pair ? 2 : 1;
}

// Character by character, so each sequence the code page rejects becomes one
// U+FFFD while everything around it is still converted.
std::string decodeWithReplacement(StrictDecoder& decoder, const std::string& bytes) {
    std::string out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const unsigned char byte = static_cast<unsigned char>(bytes[pos]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++pos;
            continue;
        }
        const size_t length = characterLength(bytes, pos);
        if (decodeAssigned(decoder, &bytes[pos], length, out)) {
            pos += length;
            continue;
        }
        out += kReplacementUtf8;
        // An ASCII byte behind a rejected pair is a character of its own.
        const bool asciiTrail = length == 2 && static_cast<unsigned char>(bytes[pos + 1]) < 0x80;
        pos += asciiTrail ? 1 : length;
    }
    return out;
}

}  // namespace

std::string velkCodePage936ToUtf8(const std::string& bytes) {
    StrictDecoder decoder;
    std::string out;
    if (decodeAssigned(decoder, bytes.data(), bytes.size(), out)) return out;
    return decodeWithReplacement(decoder, bytes);
}
