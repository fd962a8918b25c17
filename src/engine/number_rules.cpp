// The integer reading and range rule shared by every part of the engine.
#include <cctype>
#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "engine.h"
#include "velk_text.h"

namespace {

[[noreturn]] void failStoi() {
    throw std::runtime_error("stoi");
}

}  // namespace

int32_t stoiLike(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const size_t firstDigit = pos;
    // The magnitude grows in 64 bits and may reach 2^31, so the smallest int32
    // still fits once the sign is applied; anything larger fails at once.
    int64_t magnitude = 0;
    const int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > limit) failStoi();
        ++pos;
    }
    if (pos == firstDigit) failStoi();
    return checkedInt32(negative ? -magnitude : magnitude);
}

int32_t checkedInt32(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) failStoi();
    return static_cast<int32_t>(value);
}

std::string fixedSixDecimals(double number) {
    // Correctly rounded like the stream's fixed form, without its locale and
    // stream set-up, which dominated the cost of every number written.
    if (std::isfinite(number)) {
        char text[400];
        const std::to_chars_result result =
            std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, 6);
        if (result.ec == std::errc()) return std::string(text, result.ptr);
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(6);
    out << number;
    return out.str();
}
