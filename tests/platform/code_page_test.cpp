/*
 * Checks how velkCodePage936ToUtf8 turns bytes into UTF-8 and what it puts in place of bytes that
 * form no character. Chosen cases show the rules singly, a sweep over two-byte sequences condenses
 * its results into a count and a digest, and a last case places a bad byte inside valid text. The
 * tests share only the constant replacement text, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(CodePage936, Conversions) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string utf8;
    };
    // A rejected pair costs one replacement, but an ASCII second byte survives: A2 A0 gives one
    // replacement, while A1 41 gives a replacement and "A". The NUL case passes its length, 8,
    // because a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"ASCII and NUL", std::string("a\0b <x/>", 8), std::string("a\0b <x/>", 8)},
        {"GB2312 text", "\xD6\xD0\xCE\xC4\xB5\xE7\xD1\xB9", "中文电压"},
        {"GBK extension", "\x81\x40\x81\x41", "丂丄"},
        {"euro sign", "\x80", "€"},
        {"middle dot and em dash as Windows maps them", "\xA1\xA4\xA1\xAA", "·—"},
        {"full-width punctuation", "\xA3\xA8\xA3\xA9\xA3\xAC", "（），"},
        {"0xFF is no character", "a\xFF" "b", "a" + kReplacement + "b"},
        {"lone lead byte at the end", "\xD6\xD0\xD6", "中" + kReplacement},
        {"lead byte before a blank keeps the blank", "\xD6 x", kReplacement + " x"},
        {"unassigned pair", "\xA2\xA0z", kReplacement + "z"},
        {"user-defined area", "\xAA\xA1\xF8\xA1\xA1\x40", kReplacement + kReplacement + kReplacement + "@"},
        {"four-byte GB18030 sequence", "\x81\x30\x81\x30", kReplacement + "0" + kReplacement + "0"},
        {"unassigned pair with ASCII trail keeps the trail", "\xA1\x41", kReplacement + "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velkCodePage936ToUtf8(c.bytes), c.utf8);
    }
}

// Every two-byte sequence, converted on its own: the digest of all results
// is the same in both builds, so the two platform converters agree on the
// whole table, also on what they reject.
TEST(CodePage936, WholeTableDigestIsTheSameInBothBuilds) {
    uint64_t digest = 14695981039346656037ull;  // FNV-1a
    auto mix = [&digest](const std::string& text) {
        for (unsigned char byte : text) {
            digest ^= byte;
            digest *= 1099511628211ull;
        }
    };
    size_t rejected = 0;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int trail = 0x30; trail <= 0xFF; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string utf8 = velkCodePage936ToUtf8(pair);
            // Counts only results that begin with the replacement; one further along does not add
            // to the count.
            if (utf8.compare(0, kReplacement.size(), kReplacement) == 0) ++rejected;
            mix(utf8);
            // The separator puts the boundaries into the digest; without it "ab", "c" and "a",
            // "bc" would hash alike.
            mix(std::string(1, '\n'));
        }
    }
    EXPECT_EQ(rejected, 4625u);
    EXPECT_EQ(digest, 125237356116181008ull);
}

TEST(CodePage936, MixedValidAndInvalidTextKeepsTheValidCharacters) {
    // FF must be dropped alone: if it took B5 with it, the pairs after it would shift by one byte.
    const std::string bytes = "desc=\"\xC6\xB5\xC2\xCA\xFF\xB5\xE7\xD1\xB9\"";
    EXPECT_EQ(velkCodePage936ToUtf8(bytes), "desc=\"频率" + kReplacement + "电压\"");
}

}  // namespace
