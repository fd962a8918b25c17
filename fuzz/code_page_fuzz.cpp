// The code-page 936 conversion: any bytes give well-formed UTF-8.
#include "fuzz_support.h"
#include "platform.h"

namespace {

// Decodes each sequence strictly, so the fuzz target below can hold the converter to valid UTF-8
// for any input and to a minimum output length.
bool wellFormedUtf8(const std::string& bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[pos]);
        // Length 0 marks bytes that cannot lead: continuation bytes, C0, C1 and F5 upwards.
        size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                    : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || pos + length > bytes.size()) return false;
        // The shift leaves the lead's payload bits: for length 3, 0x7F >> 3 is 0x0F.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i) {
            const unsigned char next = static_cast<unsigned char>(bytes[pos + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length, this rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
        const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        pos += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::text(data, size);
    const std::string converted = velkCodePage936ToUtf8(input);
    if (!wellFormedUtf8(converted)) fuzz::broken("conversion gave text that is no UTF-8");
    // Every ASCII byte stays itself, so no text is shorter than its ASCII bytes.
    size_t ascii = 0;
    // Trail bytes below 0x80 count too, but their characters take at least two UTF-8 bytes, so the
    // bound holds.
    for (const char c : input) ascii += static_cast<unsigned char>(c) < 0x80;
    if (converted.size() < ascii) fuzz::broken("conversion lost ASCII bytes");
    return 0;
}
