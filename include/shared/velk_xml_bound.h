// The bound on attributes per XML element, checked before a text is parsed.
// The XML parser compares each new attribute with every earlier one of its
// element, so an element of many attributes takes time quadratic in their
// number; no device model, ICD file or workbook has more than a few dozen.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

constexpr std::size_t kVelkMaxXmlAttributes = 1000;

// The text of the refusal, after the file's path and ": ".
inline std::string velkXmlAttributeBoundText() {
    return "an XML element holds more than " + std::to_string(kVelkMaxXmlAttributes) + " attributes";
}

// Whether no element of the text holds more than kVelkMaxXmlAttributes
// attributes, in one pass. The text is read as the parser reads it: up to its
// first zero byte; comments, CDATA sections, processing instructions and
// declarations hold no attributes; within a tag (an end tag too, which the
// parser reads alike) every quoted value is one attribute. Where the text is no XML, the count may go astray only after
// the point where parsing fails.
inline bool velkXmlAttributesWithinBound(const char* data, std::size_t size) {
    const std::string_view text(data, strnlen(data, size));
    const auto skipPast = [&](std::size_t from, std::string_view end) {
        const std::size_t found = text.find(end, from);
        return found == std::string_view::npos ? text.size() : found + end.size();
    };
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = text.substr(i);
        if (rest.substr(0, 4) == "<!--") {
            i = skipPast(i + 4, "-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            i = skipPast(i + 9, "]]>");
        } else if (rest.substr(0, 2) == "<?") {
            i = skipPast(i + 2, "?>");
        } else if (rest.substr(0, 2) == "<!") {
            i = skipPast(i + 2, ">");
        } else {
            std::size_t attributes = 0;
            for (++i; i < text.size() && text[i] != '>'; ++i) {
                if (text[i] != '"' && text[i] != '\'') continue;
                if (++attributes > kVelkMaxXmlAttributes) return false;
                const std::size_t close = text.find(text[i], i + 1);
                if (close == std::string_view::npos) return true;
                i = close;
            }
        }
    }
    return true;
}

inline bool velkXmlAttributesWithinBound(const std::string& text) {
    return velkXmlAttributesWithinBound(text.data(), text.size());
}
