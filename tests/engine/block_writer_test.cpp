/*
 * Checks that blocks handed to BlockWriter arrive in the stream whole and in order, and that a
 * stream that refuses or throws neither blocks the caller nor goes unnoticed. Each block is passed
 * as a string that the writer empties; the stream is examined after finishing or after the writer
 * is gone. A stream buffer with limited room plays the failing target.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "engine.h"

namespace {

// Takes `room` bytes, then refuses the rest (a full disk) or throws.
class LimitedBuffer : public std::streambuf {
public:
    LimitedBuffer(size_t room, bool throwWhenFull) : room_(room), throwWhenFull_(throwWhenFull) {}
    const std::string& taken() const { return taken_; }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        // taken_ never outgrows room_, so the subtraction can't wrap below zero.
        const size_t fits = std::min(room_ - taken_.size(), static_cast<size_t>(count));
        taken_.append(text, fits);
        if (fits < static_cast<size_t>(count) && throwWhenFull_) throw std::runtime_error("no room");
        return static_cast<std::streamsize>(fits);
    }
    // No put area is set, so single characters arrive here and are sent through the same limit.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    size_t room_;
    bool throwWhenFull_;
    std::string taken_;
};

TEST(BlockWriter, BlocksReachTheStreamWholeAndInOrder) {
    std::ostringstream out;
    std::string expected;
    {
        BlockWriter writer(out);
        for (int i = 0; i < 2000; ++i) {
            // Lengths run from 1 to 96 * 31 + 1 = 2977 before the number is added.
            std::string block(static_cast<size_t>(i % 97) * 31 + 1, static_cast<char>('a' + i % 26));
            block += std::to_string(i) + "\n";
            expected += block;
            writer.write(block);
            EXPECT_TRUE(block.empty());
        }
        writer.finish();
        EXPECT_EQ(out.str(), expected);
        // Finishing isn't final: the writer accepts further blocks.
        std::string last = "after finish";
        writer.write(last);
        writer.finish();
    }
    EXPECT_EQ(out.str(), expected + "after finish");
}

TEST(BlockWriter, AFullStreamEndsBadAndNothingWaitsForever) {
    LimitedBuffer buffer(1000, false);
    std::ostream out(&buffer);
    BlockWriter writer(out);
    // Ten blocks fill the 1000 bytes; the remaining 40 must still return.
    for (int i = 0; i < 50; ++i) {
        std::string block(100, 'x');
        writer.write(block);
    }
    writer.finish();
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(buffer.taken(), std::string(1000, 'x'));
}

TEST(BlockWriter, AThrowingStreamFailsTheNextCall) {
    LimitedBuffer buffer(10, true);
    std::ostream out(&buffer);
    // Without this, the ostream would swallow the buffer's exception and merely set badbit.
    out.exceptions(std::ios::badbit);
    BlockWriter writer(out);
    std::string block(100, 'x');
    writer.write(block);
    // The failure may surface in a later write or only in finish, so both stand inside.
    EXPECT_THROW(
        {
            for (int i = 0; i < 1000; ++i) {
                std::string more(100, 'y');
                writer.write(more);
            }
            writer.finish();
        },
        std::exception);
}

TEST(BlockWriter, AWriterLeftWithoutFinishingStopsCleanly) {
    std::ostringstream out;
    for (int round = 0; round < 100; ++round) {
        // The writer is destroyed each round without finish, so how many blocks arrive is left
        // open.
        BlockWriter writer(out);
        std::string block(10000, 'z');
        writer.write(block);
    }
    // Whatever was begun is whole: only complete blocks reach the stream.
    EXPECT_EQ(out.str().size() % 10000, 0u);
}

}  // namespace
