// Writes the result workbook (SpreadsheetML 2003).
#include <stdexcept>

#include "engine.h"

namespace {

const char* const kReplacementChar = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at pos that XML 1.0 can
// hold, or 0 when the byte there starts no such sequence.
size_t xmlCharLength(const std::string& text, size_t pos) {
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80) return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
    size_t length = 0;
    uint32_t code = 0;
    uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byteAt(pos + i);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    if (code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

}  // namespace

void writeExcelWorkbook(const fs::path&, const std::vector<std::string>&, const ValueMetaMap&,
                        const std::map<std::string, JsonDataBucket>&, OriginData*, const std::string&) {
    throw std::logic_error("todo");
}

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        switch (c) {
            case '&': out += "&amp;"; ++pos; continue;
            case '<': out += "&lt;"; ++pos; continue;
            case '>': out += "&gt;"; ++pos; continue;
            case '"': out += "&quot;"; ++pos; continue;
            default: break;
        }
        const size_t length = xmlCharLength(text, pos);
        if (length == 0) {
            // A byte XML cannot carry would make the whole workbook unreadable.
            out += kReplacementChar;
            ++pos;
        } else {
            out.append(text, pos, length);
            pos += length;
        }
    }
    return out;
}

std::string cellAttrs(const std::string& styleId, const std::string& extra) {
    if (styleId.empty()) return extra;
    return " ss:StyleID=\"" + styleId + "\"" + extra;
}

std::vector<std::string> splitCommaValues(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            if (start < text.size() || pieces.empty()) pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

const std::vector<std::string>& originHeaderDisplayKeys() {
    static const std::vector<std::string> keys = {"rpt_no", "data_time", "mp_id", "voltage_level",
                                                  "v_wiring_type"};
    return keys;
}
