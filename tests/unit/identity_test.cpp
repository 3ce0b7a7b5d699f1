// Reader identity over a scripted port: serial number, user data block, version, total.
#include "protocol/identity.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/reader.h"
#include "protocol/commands.h"
#include "protocol/crc16.h"
#include "protocol/scrambler.h"
#include "support/comma_locale.h"
#include "support/fake_port.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a full-length serial reply: a four-byte head, the serial, then zeros up to kSerialReply.
// The zeros end a short serial. A text that fills the rest of the reply leaves none, which the
// 16-character test relies on.
Bytes SerialReply(const Bytes& serial) {
    Bytes reply{0xFB, 0x48, 0x00, 0x00};
    reply.insert(reply.end(), serial.begin(), serial.end());
    reply.resize(proto::kSerialReply, 0);
    return reply;
}

// The terminating zero is left out, so sizes match the bytes on the line.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Takes its bytes by value, because Scramble works in place and callers go on using the original.
Bytes Scrambled(Bytes bytes, uint8_t number) {
    proto::Scramble(bytes.data(), static_cast<int>(bytes.size()), number);
    return bytes;
}

// Each test queues replies in the fake port, makes a call on the reader, then checks the bytes
// written and the time-outs asked for.
class IdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reader = std::make_unique<CReader>();
        reader->port = &fake;
        reader->portHandle = fake.Open();
    }
    // The reader only borrows the fixture's port, so it is detached before the reader is
    // destroyed.
    void TearDown() override { reader->port = nullptr; }

    std::string Serial(int expected) {
        char text[32];
        // The buffer starts as 31 z's and a terminator. An untouched buffer then reads back as all
        // z's, and a missing terminator shows as z's after the serial.
        std::memset(text, 'z', sizeof text - 1);
        text[sizeof text - 1] = '\0';
        EXPECT_EQ(reader->ReadSerial(text), expected);
        return std::string(text);
    }

    test::FakePort fake;
    std::unique_ptr<CReader> reader;
};

TEST_F(IdentityTest, PlainSerialIsTakenAsReceived) {
    reader->lastError = 5;
    fake.Reply(SerialReply(Text("A1B2C3D4")));
    EXPECT_EQ(Serial(8), "A1B2C3D4");
    EXPECT_EQ(fake.Written(), (Bytes{0xFA, 0x48}));
    EXPECT_EQ(fake.timeouts, (std::vector<int>{333}));
    EXPECT_EQ(reader->lastError, 5);  // a successful read leaves the error code
}

// Here the reply supplies no zero after the text, so ReadSerial has to write the terminator
// itself.
TEST_F(IdentityTest, PlainSerialRunningToTheReplyEndIsTerminated) {
    fake.Reply(SerialReply(Text("ABCDEFGH12345678")));
    EXPECT_EQ(Serial(16), "ABCDEFGH12345678");
}

TEST_F(IdentityTest, ScrambledSerialIsUnscrambled) {
    const Bytes scrambled = Scrambled(Text("Kq-2005x"), proto::kScrambleSerial);
    // Makes sure that the test takes the unscrambling path. If the scrambled bytes happened to
    // pass as plain, ReadSerial would return them as received.
    ASSERT_FALSE(proto::IsPlainSerial(scrambled.data()));
    fake.Reply(SerialReply(scrambled));
    EXPECT_EQ(Serial(8), "Kq-2005x");
}

// A lower case letter or a zero among the first seven bytes is enough to make a serial count as
// scrambled, even when it looks readable.
TEST_F(IdentityTest, LowerCaseOrZeroAmongTheFirstSevenIsUnscrambled) {
    for (const Bytes& bytes : {Text("A1b2C3D4"), Bytes{'A', '1', 0, '2', 'C', '3', 'D', '4'}}) {
        Bytes plain = bytes;
        proto::Unscramble(plain.data(), proto::kSerialSize, proto::kScrambleSerial);
        plain.push_back(0);
        fake.Reply(SerialReply(bytes));
        // Unscrambling may produce a zero byte, and the text ends there. The expected length is
        // therefore taken from the string and not fixed at 8.
        const std::string expected(reinterpret_cast<const char*>(plain.data()));
        EXPECT_EQ(Serial(static_cast<int>(expected.size())), expected);
    }
}

// A reply with the right two-byte head but no serial counts as success and is treated like eight
// zeros. Unscrambling zeros leaves the seed as the first character and a zero after it, so the
// result is a one-character string, not an empty one.
TEST_F(IdentityTest, ShortOrZeroSerialGivesTheSeedCharacter) {
    const std::string seed(1, static_cast<char>(proto::kScrambleSerial));
    fake.Reply({0xFB, 0x48});
    EXPECT_EQ(Serial(1), seed);
    fake.Reply(SerialReply(Bytes(8, 0)));
    EXPECT_EQ(Serial(1), seed);
}

// The read fails on no reply, on a wrong second byte (0x49 for 0x48) and on a lone wrong first
// byte. Each gives -1 and code 8, and the caller's buffer is not written.
TEST_F(IdentityTest, FailedSerialReadLeavesTheBufferUntouched) {
    const std::string untouched(31, 'z');
    for (const Bytes& reply : {Bytes{}, Bytes{0xFB, 0x49, 'A', 'B'}, Bytes{0xFA}}) {
        reader->lastError = 0;
        fake.Reply(reply);
        EXPECT_EQ(Serial(-1), untouched);
        EXPECT_EQ(reader->lastError, 8);
    }
}

// A null buffer is caught before anything is sent and gives code 6, distinct from the 8 of a
// failed exchange.
TEST_F(IdentityTest, NullBuffersFailWithoutTraffic) {
    EXPECT_EQ(reader->ReadSerial(nullptr), -1);
    EXPECT_EQ(reader->lastError, 6);
    EXPECT_FALSE(reader->WriteSerial(nullptr));
    EXPECT_FALSE(reader->WriteUserBlock(nullptr));
    EXPECT_FALSE(reader->ReadUserBlock(nullptr));
    EXPECT_FALSE(reader->ReadVersion(nullptr));
    EXPECT_EQ(reader->lastError, 6);
    EXPECT_TRUE(fake.writes.empty());
}

// The reader must check for a missing port itself. ReadTotal has no separate failure value and
// returns 0, so only lastError tells the failure from a count of zero.
TEST_F(IdentityTest, NoPortFailsWithCommunicationError) {
    reader->port = nullptr;
    char text[17] = "untouched";
    EXPECT_EQ(reader->ReadSerial(text), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_EQ(reader->ReadTotal(), 0);
    EXPECT_TRUE(fake.writes.empty());
}

// The request is two head bytes plus the eight scrambled serial bytes. Feeding those eight back as
// a reply shows that reading undoes writing. A successful write resets lastError to 0, whereas a
// successful serial read leaves it alone.
TEST_F(IdentityTest, WrittenSerialReadsBackThroughAStoringReader) {
    const Bytes serial = Text("QX7-2005");
    reader->lastError = 3;
    fake.Reply({0xFB, 0x4F, 0x01, 0x00});
    ASSERT_TRUE(reader->WriteSerial(serial.data()));
    EXPECT_EQ(reader->lastError, 0);
    ASSERT_EQ(fake.writes.size(), 1u);
    const Bytes& request = fake.writes[0];
    ASSERT_EQ(request.size(), 10u);
    EXPECT_EQ(request[0], 0xFA);
    EXPECT_EQ(request[1], 0x4F);
    const Bytes stored(request.begin() + 2, request.end());
    EXPECT_EQ(stored, Scrambled(serial, proto::kScrambleSerial));
    EXPECT_EQ(fake.timeouts, (std::vector<int>{333}));
    // The round trip works only if the stored bytes do not look plain; otherwise the read would
    // hand them back still scrambled.
    ASSERT_FALSE(proto::IsPlainSerial(stored.data()));
    fake.Reply(SerialReply(stored));
    EXPECT_EQ(Serial(8), "QX7-2005");
}

TEST_F(IdentityTest, UnacknowledgedSerialWriteFails) {
    const Bytes serial = Text("A1B2C3D4");
    // The third byte must be 1 and all four bytes must arrive. The last reply has the 1 but is a
    // byte short, so it fails too.
    for (const Bytes& reply : {Bytes{0xFB, 0x4F, 0x00, 0x00}, Bytes{}, Bytes{0xFB, 0x4F, 0x01}}) {
        reader->lastError = 0;
        fake.Reply(reply);
        EXPECT_FALSE(reader->WriteSerial(serial.data()));
        EXPECT_EQ(reader->lastError, 8);
    }
}

// The 132-byte request that a user data block write sends after the serial read.
Bytes BlockRequestFor(test::FakePort& fake) {
    EXPECT_EQ(fake.writes.size(), 2u);
    EXPECT_EQ(fake.writes[0], (Bytes{0xFA, 0x48}));
    // GoogleTest's fatal checks need a void function, so a wrong number of writes gives an empty
    // request, and the caller's check for 132 bytes ends the test.
    return fake.writes.size() == 2 ? fake.writes[1] : Bytes{};
}

// The request is 2 head bytes, 128 scrambled block bytes and a 2-byte check value, 132 in all. The
// check value covers 136 bytes, because the scrambled serial goes in front of the block. The
// serial itself is not sent, which is why WriteUserBlock must read it first.
TEST_F(IdentityTest, UserBlockCarriesOneCrcOverScrambledSerialAndBlock) {
    Bytes block(proto::kUserBlockSize);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    fake.Reply(SerialReply(Text("A1B2C3D4")));
    fake.Reply({0xFB, 0x51, 0x01, 0x00});
    reader->lastError = 9;
    ASSERT_TRUE(reader->WriteUserBlock(block.data()));
    EXPECT_EQ(reader->lastError, 0);
    // The serial read waits up to 333 ms, the block write up to 1000 ms.
    EXPECT_EQ(fake.timeouts, (std::vector<int>{333, 1000}));
    const Bytes request = BlockRequestFor(fake);
    ASSERT_EQ(request.size(), 132u);
    EXPECT_EQ(request[0], 0xFA);
    EXPECT_EQ(request[1], 0x51);
    const Bytes body(request.begin() + 2, request.begin() + 130);
    EXPECT_EQ(body, Scrambled(block, proto::kScrambleBlock));
    Bytes both = Scrambled(Text("A1B2C3D4"), proto::kScrambleSerial);
    both.insert(both.end(), body.begin(), body.end());
    const uint16_t check = Crc16(both.data(), static_cast<uint16_t>(both.size()), 0);
    // The check value goes low byte first.
    EXPECT_EQ(request[130], check & 0xFF);
    EXPECT_EQ(request[131], check >> 8);
}

// The bytes on the line for a serial and a block, worked out by hand from the rules (the chained
// XOR passes; CRC-16 0x1021 from 0 over the 8 + 128 scrambled bytes), not with the scrambler.
TEST_F(IdentityTest, SerialAndBlockWritesSendFixedBytes) {
    const Bytes serial = Text("A1B2C3D4");
    fake.Reply({0xFB, 0x4F, 0x01, 0x00});
    ASSERT_TRUE(reader->WriteSerial(serial.data()));
    EXPECT_EQ(fake.Written(), (Bytes{0xFA, 0x4F, 0x6D, 0x02, 0x06, 0x06, 0x59, 0x18, 0x2D, 0x6F}));

    Bytes block(proto::kUserBlockSize);
    for (int i = 0; i < proto::kUserBlockSize; ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
    // BlockRequestFor expects exactly two writes, so the serial write above has to be dropped
    // first.
    fake.writes.clear();
    fake.Reply(SerialReply(serial));
    fake.Reply({0xFB, 0x51, 0x01, 0x00});
    ASSERT_TRUE(reader->WriteUserBlock(block.data()));
    const Bytes request = BlockRequestFor(fake);
    ASSERT_EQ(request.size(), 132u);
    // The text follows the request's layout: the two head bytes, four rows of 32 block bytes, then
    // the check value 0xEB49 as 49 eb. Other tests build their expected bytes with the same
    // scrambler as the reader, so a change in it could pass them unnoticed but would fail here.
    const char* const expected =
        "fa51"
        "b686d314007448bc108c18344074980c10fcc8b40094081cf0ccb814801438cc"
        "f09c08940034c8fc900c187440b4188c103c48748014881c304c78940014f871"
        "069a5b0080800000000000808000000080800000000000808000000000008080"
        "00000000008080000000808000000000008080000000000080800000008080bd"
        "49eb";
    std::string hex;
    char two[3];
    for (uint8_t b : request) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(hex, expected);
}

// A failed serial read does not stop the block write. The check value is then built on eight zero
// bytes, scrambled like any serial, and the call still succeeds with lastError 0. Of a longer
// serial only the first eight characters count.
TEST_F(IdentityTest, CheckValueFollowsTheSerialAndAFailedSerialReadCountsAsZero) {
    const Bytes block(proto::kUserBlockSize, 'q');
    const struct {
        Bytes serialReply;
        Bytes serial;  // the 8 bytes the check value binds to
    } cases[] = {
        {SerialReply(Text("A1B2C3D4")), Text("A1B2C3D4")},
        {SerialReply(Text("A1B2C3D5")), Text("A1B2C3D5")},
        {SerialReply(Text("ABCDEFGH1234")), Text("ABCDEFGH")},  // first 8 of a longer text
        {{}, Bytes(8, 0)},
    };
    std::vector<uint16_t> checks;
    for (const auto& c : cases) {
        fake.writes.clear();
        fake.Reply(c.serialReply);
        fake.Reply({0xFB, 0x51, 0x01, 0x00});
        EXPECT_TRUE(reader->WriteUserBlock(block.data()));
        EXPECT_EQ(reader->lastError, 0);
        const Bytes request = BlockRequestFor(fake);
        ASSERT_EQ(request.size(), 132u);
        const Bytes key = Scrambled(c.serial, proto::kScrambleSerial);
        // UserBlockCheck expects both parts already scrambled, so the serial is scrambled first
        // and the block is taken straight from the request.
        const uint16_t check = proto::UserBlockCheck(key.data(), request.data() + 2);
        EXPECT_EQ(request[130] | (request[131] << 8), check);
        checks.push_back(check);
    }
    // The first two serials differ only in their last character and the block is the same, so the
    // check values differ because of the serial alone.
    EXPECT_NE(checks[0], checks[1]);
}

TEST_F(IdentityTest, UnacknowledgedUserBlockWriteFails) {
    const Bytes block(proto::kUserBlockSize, 'q');
    fake.Reply(SerialReply(Text("A1B2C3D4")));
    // An acknowledgement byte of 2 is refused like 0; only 1 counts. The serial read before it
    // succeeds, so the failure comes from the write.
    fake.Reply({0xFB, 0x51, 0x02, 0x00});
    EXPECT_FALSE(reader->WriteUserBlock(block.data()));
    EXPECT_EQ(reader->lastError, 8);
}

// Here the block follows directly after two head bytes, without the two extra bytes that a serial
// reply has, so a full reply is 130 bytes.
Bytes BlockReply(const Bytes& block) {
    Bytes reply{0xFB, 0x52};
    reply.insert(reply.end(), block.begin(), block.end());
    return reply;
}

// The reader has to tell a plain block from a scrambled one by its contents. The plain sample
// holds six spaces at offset 20 and is taken as received. The same sample scrambled, and a
// scrambled text with no run of spaces, must both come back unscrambled.
TEST_F(IdentityTest, UserBlockReadsPlainAsReceivedAndScrambledUnscrambled) {
    Bytes plain(proto::kUserBlockSize, 'A');
    std::memset(plain.data() + 20, ' ', 6);
    plain[127] = 0xC8;  // bytes of 0x80 and above are allowed in a plain block
    Bytes text(proto::kUserBlockSize, 0);
    std::memcpy(text.data(), "no run of spaces here", 21);
    const struct {
        Bytes received;
        Bytes expected;
    } cases[] = {
        {plain, plain},
        {Scrambled(text, proto::kScrambleBlock), text},
        {Scrambled(plain, proto::kScrambleBlock), plain},
    };
    for (const auto& c : cases) {
        // The buffer is larger than needed and filled with 0xEE to show where writing stops. The
        // call stores 128 bytes and a zero at index 128, so callers must provide 129 bytes; index
        // 129 must stay 0xEE.
        uint8_t out[140];
        std::memset(out, 0xEE, sizeof out);
        reader->lastError = 4;
        fake.Reply(BlockReply(c.received));
        ASSERT_TRUE(reader->ReadUserBlock(out));
        EXPECT_EQ(Bytes(out, out + 128), c.expected);
        EXPECT_EQ(out[128], 0);
        EXPECT_EQ(out[129], 0xEE);
        EXPECT_EQ(reader->lastError, 4);
    }
    EXPECT_EQ(fake.writes.back(), (Bytes{0xFA, 0x52}));
    EXPECT_EQ(fake.timeouts.back(), 333);
}

// One byte missing from 130 fails the whole read, and nothing is copied: the first byte of the
// buffer is still 7.
TEST_F(IdentityTest, ShortUserBlockReplyFails) {
    Bytes reply = BlockReply(Bytes(proto::kUserBlockSize, 'A'));
    reply.pop_back();
    uint8_t out[129] = {7};
    fake.Reply(reply);
    EXPECT_FALSE(reader->ReadUserBlock(out));
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_EQ(out[0], 7);
}

// Both numbers are printed in decimal without padding, so minor 10 gives 1.10. The longest text,
// 255.255, fills the 8-byte buffer with its terminator. Unlike a serial or block read, a
// successful version read resets lastError to 0.
TEST_F(IdentityTest, VersionText) {
    const struct {
        uint8_t major, minor;
        const char* text;
    } cases[] = {{2, 0, "2.0"}, {1, 10, "1.10"}, {255, 255, "255.255"}, {0, 0, "0.0"}};
    for (const auto& c : cases) {
        char text[8] = "xxxxxxx";
        reader->lastError = 8;
        fake.Reply({0xFB, 0x54, c.major, c.minor});
        ASSERT_TRUE(reader->ReadVersion(text));
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(reader->lastError, 0);
    }
    EXPECT_EQ(fake.writes.back(), (Bytes{0xFA, 0x54}));
}

TEST_F(IdentityTest, FailedVersionReadLeavesTheBuffer) {
    char text[8] = "keep";
    // The minor byte is missing, so no partial text may reach the buffer.
    fake.Reply({0xFB, 0x54, 2});
    EXPECT_FALSE(reader->ReadVersion(text));
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(reader->lastError, 8);
}

// The text is read as a decimal fraction, so 1.10 equals 1.1 and minor 10 ranks below minor 2.
// Empty or non-numeric text gives 0.
TEST(VersionNumber, ReadsDecimalTextInAnyLocale) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"2.0", 2.0},         {"1.10", 1.1}, {"1.255", 1.255},
                 {"255.255", 255.255}, {"", 0.0},     {"x", 0.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(proto::VersionNumber(c.text), c.value) << c.text;
}

// The C library's number parsing follows LC_NUMERIC and stops at a dot when the locale uses a
// comma. The text 2.0 would still give 2 that way, so 1.255 is the case that shows the difference.
TEST(VersionNumber, CommaLocaleStillReadsTheDot) {
    if (test::SetCommaLocale(LC_NUMERIC) == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_DOUBLE_EQ(proto::VersionNumber("2.0"), 2.0);
    EXPECT_DOUBLE_EQ(proto::VersionNumber("1.255"), 1.255);
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    std::setlocale(LC_NUMERIC, "C");
}

// The count is four bytes, low byte first: 78 56 34 12 gives 0x12345678. It is signed, so four
// 0xFF bytes give -1 as a valid reading, not as an error. A short reply gives 0 with code 8, and a
// success leaves lastError as it was, so callers must clear it beforehand to recognise a failure.
TEST_F(IdentityTest, TotalCounter) {
    reader->lastError = 6;
    fake.Reply({0xFB, 0x4A, 0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(reader->ReadTotal(), 0x12345678);
    EXPECT_EQ(reader->lastError, 6);
    fake.Reply({0xFB, 0x4A, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(reader->ReadTotal(), -1);
    fake.Reply({0xFB, 0x4A, 1, 0, 0});
    EXPECT_EQ(reader->ReadTotal(), 0);
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_EQ(fake.writes.back(), (Bytes{0xFA, 0x4A}));
    EXPECT_EQ(fake.timeouts.back(), 333);
}

}  // namespace
}  // namespace quil
