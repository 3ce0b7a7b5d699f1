// The byte scrambler, its inverse and the plain tests.
#include "protocol/scrambler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/commands.h"

namespace quil::proto {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Scrambler, ChainCarriesFromOnePassToTheNext) {
    // Two passes over {1, 0} with seed 2: pass 1 gives {3, 3}; pass 2 starts with chain 3.
    Bytes data{0x01, 0x00};
    Scramble(data.data(), 2, 2);
    // In pass 2 the first byte becomes 3^3 = 0 and the second 3^0 = 3. Had the chain gone back to
    // the seed for each pass, the result would be {1, 2}.
    EXPECT_EQ(data, (Bytes{0x00, 0x03}));
}

// Vectors worked out from the rules alone (chain = seed; the number's count of passes, each
// byte XORed with the chain, which becomes that byte), not with the code under test.
TEST(Scrambler, FixedVectorsOfBothBlockLengths) {
    Bytes serial{'A', '1', 'B', '2', 'C', '3', 'D', '4'};
    Scramble(serial.data(), kSerialSize, kScrambleSerial);
    EXPECT_EQ(serial, (Bytes{0x6D, 0x02, 0x06, 0x06, 0x59, 0x18, 0x2D, 0x6F}));

    Bytes block(kUserBlockSize);
    // The cast keeps the low 8 bits, so i = 7 gives 270, stored as 14.
    for (int i = 0; i < kUserBlockSize; ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
    Scramble(block.data(), kUserBlockSize, kScrambleBlock);
    const char* const expected =
        "b686d314007448bc108c18344074980c10fcc8b40094081cf0ccb814801438cc"
        "f09c08940034c8fc900c187440b4188c103c48748014881c304c78940014f871"
        "069a5b0080800000000000808000000080800000000000808000000000008080"
        "00000000008080000000808000000000008080000000000080800000008080bd";
    std::string hex;
    char two[3];
    for (uint8_t b : block) {
        // The leading zero keeps each byte two digits wide (7 becomes 07), so the text lines up
        // with the expected one. The third element of the buffer takes the terminating 0.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(hex, expected);
}

TEST(Scrambler, UnscrambleIsTheExactInverseOnRandomBlocks) {
    // The fixed seed gives the same blocks in each run, so a failure can be repeated and the
    // inequality check below cannot fail just now and then.
    std::mt19937 random(2005);
    const struct {
        int n;
        uint8_t number;
    } cases[] = {{kSerialSize, kScrambleSerial},
                 {kUserBlockSize, kScrambleBlock},
                 {kSerialSize, 1},
                 {kUserBlockSize, 0xFF},
                 {2, 7}};
    for (const auto& c : cases) {
        for (int round = 0; round < 50; ++round) {
            Bytes plain(static_cast<size_t>(c.n));
            for (auto& b : plain) b = static_cast<uint8_t>(random());
            Bytes data = plain;
            Scramble(data.data(), c.n, c.number);
            EXPECT_NE(data, plain);
            // The inverse needs the same length and number as the scrambling, since the number is
            // both the seed and the count of passes to undo.
            Unscramble(data.data(), c.n, c.number);
            ASSERT_EQ(data, plain) << "n " << c.n << " number " << int(c.number);
        }
    }
}

TEST(Scrambler, EightZeroBytesUnscrambleToTheSeed) {
    Bytes data(kSerialSize, 0);
    Unscramble(data.data(), kSerialSize, kScrambleSerial);
    // Scrambling a block of the seed followed by zeros gives seed^seed = 0, and from there the
    // chain stays 0 through the other bytes and passes. The inverse of eight zeros must therefore
    // be that block.
    EXPECT_EQ(data[0], kScrambleSerial);
    for (int i = 1; i < kSerialSize; ++i) EXPECT_EQ(data[static_cast<size_t>(i)], 0);
}

TEST(Scrambler, PlainSerialTest) {
    // The literal with the embedded zero is split because \04 would be read as one octal escape.
    // '[' directly follows 'Z' in ASCII and so tests the upper edge of the letters.
    const struct {
        const char* bytes;  // 8 bytes
        bool plain;
    } cases[] = {
        {"A1B2C3D4", true},
        {"ZZZZ0009", true},
        {"ABCDEFG\x01", true},  // the eighth is free
        {"a1B2C3D4", false},
        {"A1B2C3\0"
         "4",
         false},
        {"A1B2-3D4", false},
        {"A1B2C3[4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainSerial(reinterpret_cast<const uint8_t*>(c.bytes)), c.plain) << c.bytes;
}

TEST(Scrambler, PlainBlockTest) {
    const struct {
        int spaceRun;
        int badOffset;  // -1 none
        uint8_t bad;
        bool plain;
    } cases[] = {
        {6, -1, 0, true},     {5, -1, 0, false},     {40, 100, 0x00, false},
        {40, 3, 0x1F, false}, {40, 127, 0x80, true}, {40, 0, 0xFF, true},
    };
    for (const auto& c : cases) {
        Bytes block(kUserBlockSize, 'x');
        // The spaces start at offset 10, so a run of 40 covers 10 to 49 and the bad bytes at 0, 3,
        // 100 and 127 leave it whole. Those rows are decided by the byte alone: 0x80 and 0xFF must
        // pass, which a signed comparison with the space would refuse.
        std::memset(block.data() + 10, ' ', static_cast<size_t>(c.spaceRun));
        if (c.badOffset >= 0) block[static_cast<size_t>(c.badOffset)] = c.bad;
        EXPECT_EQ(IsPlainBlock(block.data()), c.plain) << c.spaceRun << " " << c.badOffset;
    }
}

}  // namespace
}  // namespace quil::proto
