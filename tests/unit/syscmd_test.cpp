// System commands 3 to 27 over a scripted port.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "api/reader.h"
#include "protocol/scrambler.h"
#include "protocol/service.h"
#include "support/fake_port.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

// The reply to FA 4E, with the count low byte first: 0x1234 travels as 34 12. Commands that ask
// for the item count first need this reply scripted ahead of their own.
Bytes ItemCount(int n) {
    return {0xFB, 0x4E, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SysCmdTest : public ::testing::Test {
  protected:
    // Connects the reader straight to the fake port and fills the buffer with 0xEE, the pattern by
    // which UntouchedFrom recognises bytes that no command wrote.
    void SetUp() override {
        reader = std::make_unique<CReader>();
        reader->port = &fake;
        reader->portHandle = fake.Open();
        std::memset(buffer, 0xEE, sizeof buffer);
    }
    // The port is a member of the fixture and not the reader's to keep, so it is detached before
    // the reader is destroyed.
    void TearDown() override { reader->port = nullptr; }

    int Run(int code) { return reader->SysCmd(code, buffer); }
    // Copies the bytes out, since the byte buffer need not be aligned for an int32_t.
    int32_t FirstInt() const {
        int32_t v;
        std::memcpy(&v, buffer, sizeof v);
        return v;
    }
    Bytes Out(int n) const { return Bytes(buffer, buffer + n); }
    // A command that writes 0xEE itself cannot be told from one that writes nothing, so expected
    // data should avoid that value.
    bool UntouchedFrom(int offset) const {
        for (size_t i = static_cast<size_t>(offset); i < sizeof buffer; ++i)
            if (buffer[i] != 0xEE) return false;
        return true;
    }

    test::FakePort fake;
    std::unique_ptr<CReader> reader;
    // Larger than the 8192-byte limit that the stream and raster tests run into, so a write past
    // the expected end still lands where UntouchedFrom can see it.
    uint8_t buffer[9000];
};

TEST_F(SysCmdTest, CodesOutsideTheRangeDoNothing) {
    for (int code : {2, 28, 0, -1, 1000}) {
        // A value no command would leave by chance: an unknown code must neither set nor clear the
        // error.
        reader->lastError = 5;
        EXPECT_EQ(Run(code), 0);
        EXPECT_EQ(reader->lastError, 5);
        EXPECT_EQ(reader->SysCmd(code, nullptr), 0);
    }
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_TRUE(UntouchedFrom(0));
}

TEST_F(SysCmdTest, NullBufferIsRefusedWithoutTraffic) {
    for (int code = 3; code <= 27; ++code) {
        // Codes 5, 7 and 22 and the version-gated 26 and 27 work without a buffer, so a null
        // pointer is valid for them. Their tests are below.
        if (code == 5 || code == 7 || code == 22 || code == 26 || code == 27) continue;
        reader->lastError = 0;
        EXPECT_EQ(reader->SysCmd(code, nullptr), 0) << code;
        EXPECT_EQ(reader->lastError, 6) << code;
    }
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(SysCmdTest, ActionsTakeANullBuffer) {
    // Codes 5 and 7 clear the last error on success; 22 leaves the 9 standing and waits twice as
    // long.
    const struct {
        int code;
        Bytes reply;
        Bytes request;
        int timeout;
        int errorAfter;
    } cases[] = {
        {5, {0xFB, 0x43, 1, 0}, {0xFA, 0x43}, 1000, 0},
        {7, {0xFB, 0x45, 1, 0}, {0xFA, 0x45}, 1000, 0},
        {22, {0xFB, 0x05}, {0xFA, 0x05}, 2000, 9},
    };
    for (const auto& c : cases) {
        // The fake port keeps collecting writes and timeouts, so each case has to start from empty
        // lists.
        fake.writes.clear();
        fake.timeouts.clear();
        reader->lastError = 9;
        fake.Reply(c.reply);
        EXPECT_EQ(reader->SysCmd(c.code, nullptr), 1) << c.code;
        EXPECT_EQ(fake.Written(), c.request);
        EXPECT_EQ(fake.timeouts, (std::vector<int>{c.timeout}));
        EXPECT_EQ(reader->lastError, c.errorAfter);
    }
}

TEST_F(SysCmdTest, SimpleValuesTravelByteForByte) {
    // One entry in `replies` serves one read. Code 6 reads twice, a head with the status and then
    // the two data bytes, hence its two timeouts; the other codes need one. Codes 15 and 16 leave
    // the earlier error 3 in place, the rest clear it.
    const struct {
        int code;
        Bytes in;
        std::vector<Bytes> replies;
        Bytes request;
        std::vector<int> timeouts;
        Bytes out;
        int errorAfter;
    } cases[] = {
        {6, {}, {{0xFB, 0x44, 0, 0}, {0x34, 0x12}}, {0xFA, 0x44}, {1000, 333}, {0x34, 0x12}, 0},
        {8, {}, {{0xFB, 0x46, 1, 2, 3, 4}}, {0xFA, 0x46}, {1000}, {1, 2, 3, 4}, 0},
        {9, {1, 2, 3, 4}, {{0xFB, 0x47, 1, 0}}, {0xFA, 0x47, 1, 2, 3, 4}, {1000}, {}, 0},
        {14, {5, 6, 7, 8}, {{0xFB, 0x4B, 1, 0}}, {0xFA, 0x4B, 5, 6, 7, 8}, {333}, {}, 0},
        {15, {}, {{0xFB, 0x4C, 9, 8, 7, 6}}, {0xFA, 0x4C}, {333}, {9, 8, 7, 6}, 3},
        {16, {0x34, 0x12}, {{0xFB, 0x4D, 1, 0}}, {0xFA, 0x4D, 0x34, 0x12}, {1000}, {}, 3},
        {21, {4, 3, 2, 1}, {{0xFB, 0x53, 1, 0}}, {0xFA, 0x53, 4, 3, 2, 1}, {333}, {}, 0},
    };
    for (const auto& c : cases) {
        fake.writes.clear();
        fake.timeouts.clear();
        std::memset(buffer, 0xEE, sizeof buffer);
        if (!c.in.empty()) std::memcpy(buffer, c.in.data(), c.in.size());
        for (const auto& r : c.replies) fake.Reply(r);
        reader->lastError = 3;
        EXPECT_EQ(Run(c.code), 1) << c.code;
        EXPECT_EQ(fake.Written(), c.request) << c.code;
        EXPECT_EQ(fake.timeouts, c.timeouts) << c.code;
        if (!c.out.empty()) {
            EXPECT_EQ(Out(static_cast<int>(c.out.size())), c.out) << c.code;
        }
        // The input bytes must survive as well, so the untouched part starts after the longer of
        // input and output.
        EXPECT_TRUE(UntouchedFrom(static_cast<int>(std::max(c.in.size(), c.out.size()))));
        EXPECT_EQ(reader->lastError, c.errorAfter) << c.code;
    }
}

TEST_F(SysCmdTest, SimpleFailuresReportStatusOrCommunicationError) {
    // A status that is not zero becomes the error itself, as with code 6. A short reply, an
    // acknowledgement other than 1 or an answer to another command gives 8.
    const struct {
        int code;
        Bytes reply;
        int error;
    } cases[] = {
        {6, {0xFB, 0x44, 16, 0}, 16}, {8, {0xFB, 0x46, 1, 2, 3}, 8}, {9, {0xFB, 0x47, 0, 0}, 8},
        {16, {0xFB, 0x4D, 2, 0}, 8},  {5, {0xFB, 0x45, 1, 0}, 8},
    };
    for (const auto& c : cases) {
        std::memset(buffer, 0xEE, sizeof buffer);
        fake.Reply(c.reply);
        reader->lastError = 0;
        EXPECT_EQ(Run(c.code), 0) << c.code;
        EXPECT_EQ(reader->lastError, c.error) << c.code;
        // Of these codes, 6 and 8 are the ones that return data, so they are the ones that could
        // spoil the buffer on failure.
        if (c.code == 6 || c.code == 8) {
            EXPECT_TRUE(UntouchedFrom(0));
        }
    }
}

TEST_F(SysCmdTest, ItemCountGoesToTheFirstFourBytesOnSuccessOnly) {
    reader->lastError = 4;
    fake.Reply(ItemCount(0x1234));
    EXPECT_EQ(Run(17), 1);
    EXPECT_EQ(FirstInt(), 0x1234);
    EXPECT_TRUE(UntouchedFrom(4));
    // The count is also stored in the reader, where code 12 takes it from later without asking the
    // device.
    EXPECT_EQ(reader->itemCount, 0x1234);
    EXPECT_EQ(reader->lastError, 4);
    std::memset(buffer, 0xEE, sizeof buffer);
    fake.Silence();
    EXPECT_EQ(Run(17), 0);
    EXPECT_TRUE(UntouchedFrom(0));
    EXPECT_EQ(reader->lastError, 8);
}

// Builds a header followed by counting bytes 1, 2, 3 and so on, so a copy that starts at the wrong
// offset shows up at once.
Bytes TableReply(uint8_t code, int n) {
    Bytes reply{0xFB, code};
    for (int i = 0; i < n; ++i) reply.push_back(static_cast<uint8_t>(i + 1));
    return reply;
}

TEST_F(SysCmdTest, TableACopiesTheReplyFromOffsetTwo) {
    fake.Reply(ItemCount(61));
    const Bytes reply = TableReply(0x41, 126);
    fake.Reply(reply);
    reader->lastError = 2;
    EXPECT_EQ(Run(3), 1);
    EXPECT_EQ(fake.Written(), (Bytes{0xFA, 0x4E, 0xFA, 0x41}));
    // Four bytes for the count, then 2 * (61 + 3) = 128 for the table. The caller gets 126,
    // without the two header bytes.
    EXPECT_EQ(fake.reads, (std::vector<int>{4, 128}));
    EXPECT_EQ(Out(126), Bytes(reply.begin() + 2, reply.end()));
    EXPECT_TRUE(UntouchedFrom(126));
    EXPECT_EQ(reader->lastError, 2);
}

TEST_F(SysCmdTest, TableBReadsHeadThenData) {
    // TableReply serves only as a source of counting bytes here; its header is cut off, since
    // table B sends the data apart from its head.
    const Bytes reply = TableReply(0, 128);
    const Bytes data(reply.begin() + 2, reply.end());
    fake.Reply(ItemCount(62));
    fake.Reply({0xFB, 0x42, 0, 0});
    fake.Reply(data);
    reader->lastError = 2;
    EXPECT_EQ(Run(4), 1);
    // With 62 items the data take 2 * (62 + 2) = 128 bytes, read after a head of four that carries
    // the status.
    EXPECT_EQ(fake.reads, (std::vector<int>{4, 4, 128}));
    EXPECT_EQ(fake.timeouts, (std::vector<int>{333, 1000, 1000}));
    EXPECT_EQ(Out(128), data);
    EXPECT_TRUE(UntouchedFrom(128));
    EXPECT_EQ(reader->lastError, 0);
}

TEST_F(SysCmdTest, Table3UsesTheStoredCount) {
    // No count request goes out, so the stored value must be set beforehand. 124 items give 124 +
    // 2 = 126 bytes of output.
    reader->itemCount = 124;
    const Bytes reply = TableReply(0x33, 126);
    fake.Reply(reply);
    EXPECT_EQ(Run(12), 1);
    EXPECT_EQ(fake.Written(), (Bytes{0xFA, 0x33}));
    EXPECT_EQ(Out(126), Bytes(reply.begin() + 2, reply.end()));
    EXPECT_TRUE(UntouchedFrom(126));
    EXPECT_EQ(reader->lastError, 0);
}

TEST_F(SysCmdTest, CountsBeyondTheReplyBuffersAreRefused) {
    const struct {
        int code;
        int n;
        Bytes written;
    } cases[] = {
        {3, 62, {0xFA, 0x4E}},
        {3, 0xFFFF, {0xFA, 0x4E}},
        {4, 63, {0xFA, 0x4E}},
        {12, 125, {}},
    };
    for (const auto& c : cases) {
        fake.writes.clear();
        if (c.code == 12) {
            reader->itemCount = c.n;
        } else {
            fake.Reply(ItemCount(c.n));
        }
        reader->lastError = 0;
        EXPECT_EQ(Run(c.code), 0) << c.code;
        EXPECT_EQ(reader->lastError, 8);
        // The count request may go out, but the table itself is not asked for once the count is
        // too large.
        EXPECT_EQ(fake.Written(), c.written) << c.code;
        EXPECT_TRUE(UntouchedFrom(0));
    }
}

TEST_F(SysCmdTest, TableBStatusBecomesTheError) {
    fake.Reply(ItemCount(2));
    fake.Reply({0xFB, 0x42, 16, 0});
    EXPECT_EQ(Run(4), 0);
    EXPECT_EQ(reader->lastError, 16);
    EXPECT_TRUE(UntouchedFrom(0));
}

// The status word is both bytes, unsigned: a high byte that is set is no success, and neither
// byte is taken as a sign.
TEST_F(SysCmdTest, StatusWordsKeepBothBytesUnsigned) {
    // The word is low byte + 256 * high byte: 80 FF gives 128 + 65280 = 65408. Taking either byte
    // as signed would give a different number.
    const struct {
        Bytes word;
        int error;
    } words[] = {
        {{0x00, 0x01}, 256},   {{0x10, 0x01}, 272},   {{0x34, 0x12}, 0x1234},
        {{0xFF, 0xFF}, 65535}, {{0x80, 0xFF}, 65408}, {{0xFF, 0x00}, 255},
    };
    for (const auto& w : words) {
        SCOPED_TRACE(w.error);
        std::memset(buffer, 0xEE, sizeof buffer);
        fake.Reply(ItemCount(2));
        fake.Reply(Concat({0xFB, 0x42}, w.word));
        // The data for two items, 2 * (2 + 2) = 8 bytes, lie ready. Code that overlooked the
        // status would find them, succeed and write to the buffer.
        fake.Reply(Bytes(8, 0x11));
        reader->lastError = 0;
        EXPECT_EQ(Run(4), 0);
        EXPECT_EQ(reader->lastError, w.error);
        EXPECT_TRUE(UntouchedFrom(0));
        // The data were not read, so they are dropped before they can answer the next command.
        fake.script.clear();

        fake.Reply(Concat({0xFB, 0x44}, w.word));
        fake.Reply({0x34, 0x12});
        reader->lastError = 0;
        EXPECT_EQ(Run(6), 0);
        EXPECT_EQ(reader->lastError, w.error);
        EXPECT_TRUE(UntouchedFrom(0));
        fake.script.clear();
    }
}

// A pair stream: head FB 32 00 00, 46 zero bytes, then `tail` from offset 50.
Bytes PairStream(const Bytes& tail, const Bytes& beforeScan = {}) {
    // The head takes offsets 0 to 3 and the filler 4 to 49. `beforeScan` overwrites the start of
    // the filler and may hold at most 46 bytes.
    Bytes stream{0xFB, 0x32, 0, 0};
    Bytes skip(46, 0);
    std::copy(beforeScan.begin(), beforeScan.end(), skip.begin());
    stream = Concat(stream, skip);
    return Concat(stream, tail);
}

// Three replies for three reads: the item count, the four-byte head and the rest. The stream
// therefore needs at least four bytes.
void ScriptPairs(test::FakePort& fake, int n, const Bytes& stream) {
    fake.Reply(ItemCount(n));
    fake.Reply(Bytes(stream.begin(), stream.begin() + 4));
    fake.Reply(Bytes(stream.begin() + 4, stream.end()));
}

TEST_F(SysCmdTest, PairStreamRequestIsLimitedToTheItemCount) {
    const struct {
        uint8_t byte0;
        int n;
        uint8_t sent;
    } cases[] = {{100, 48, 0x30}, {20, 48, 20}, {0xC8, 48, 0xC8}};
    // 100 is cut to the 48 items and 20 stays. 0xC8 goes out unchanged: as a signed byte it is
    // -56, which is not above 48.
    for (const auto& c : cases) {
        fake.writes.clear();
        fake.timeouts.clear();
        // The buffer is input and output at once. Each run writes the pair count over this byte,
        // so it must be set anew for each case.
        buffer[0] = c.byte0;
        ScriptPairs(fake, c.n, PairStream({}));
        EXPECT_EQ(Run(10), 1);
        EXPECT_EQ(fake.writes.back(), (Bytes{0xFA, 0x32, c.sent}));
        EXPECT_EQ(fake.timeouts, (std::vector<int>{333, 2000, 820}));
    }
}

// One entry lies across four parallel tables: first value, its tag, second value, its tag.
Bytes Entry(const CReader& r, int k) {
    return {r.pairTables[0][k], r.pairTables[1][k], r.pairTables[2][k], r.pairTables[3][k]};
}

TEST_F(SysCmdTest, PairStreamFillsAndReversesTheTables) {
    buffer[0] = 10;
    reader->lastError = 7;
    // 01 is the tag for 20 and 21, and 02 the tag for 30 and 31. The tables are reversed after the
    // scan, so the pair received last becomes entry 0.
    ScriptPairs(fake, 48, PairStream({0x01, 0x20, 0x21, 0x02, 0x30, 0x31}));
    EXPECT_EQ(Run(10), 1);
    EXPECT_EQ(FirstInt(), 2);
    EXPECT_TRUE(UntouchedFrom(4));
    EXPECT_EQ(reader->pairCount, 2);
    EXPECT_EQ(reader->lastError, 0);
    EXPECT_EQ(Entry(*reader, 0), (Bytes{0x30, 0x02, 0x31, 0x02}));
    EXPECT_EQ(Entry(*reader, 1), (Bytes{0x20, 0x01, 0x21, 0x01}));
    const Bytes tables[] = {{0x30, 0x20}, {0x02, 0x01}, {0x31, 0x21}, {0x02, 0x01}};
    // Code 11 takes the table index from the first byte and then overwrites it with one byte for
    // each pair, here two.
    for (uint8_t index = 0; index < 4; ++index) {
        std::memset(buffer, 0xEE, sizeof buffer);
        buffer[0] = index;
        EXPECT_EQ(Run(11), 1);
        EXPECT_EQ(Out(2), tables[index]);
        EXPECT_TRUE(UntouchedFrom(2));
    }
}

TEST_F(SysCmdTest, ValuesShareTheTagBeforeThemAndTheFirstTagIsFF) {
    buffer[0] = 10;
    // 40 and 41 come before any tag and get FF. F0 is the tag for 42 and 43, and the single 44
    // finds no partner and is dropped.
    ScriptPairs(fake, 48, PairStream({0x40, 0x41, 0xF0, 0x42, 0x43, 0x44}));
    EXPECT_EQ(Run(10), 1);
    EXPECT_EQ(reader->pairCount, 2);
    EXPECT_EQ(Entry(*reader, 0), (Bytes{0x42, 0xF0, 0x43, 0xF0}));
    EXPECT_EQ(Entry(*reader, 1), (Bytes{0x40, 0xFF, 0x41, 0xFF}));
}

TEST_F(SysCmdTest, SecondStreamWithoutACompletePairCountsZero) {
    buffer[0] = 10;
    ScriptPairs(fake, 48, PairStream({0x01, 0x20, 0x21}));
    EXPECT_EQ(Run(10), 1);
    EXPECT_EQ(reader->pairCount, 1);
    std::memset(buffer, 0xEE, sizeof buffer);
    buffer[0] = 10;
    // The tag and one value make no pair. The count must fall to 0 and not keep the 1 from the
    // stream before.
    ScriptPairs(fake, 48, PairStream({0x01, 0x20}));
    EXPECT_EQ(Run(10), 1);
    EXPECT_EQ(FirstInt(), 0);
    EXPECT_EQ(reader->pairCount, 0);
    buffer[0] = 0;
    EXPECT_EQ(Run(11), 1);
    EXPECT_EQ(buffer[0], 0);  // nothing copied over the index byte
}

TEST_F(SysCmdTest, OddValuesBeforeTheScanLeaveNoStaleFirstValue) {
    buffer[0] = 10;
    ScriptPairs(fake, 48, PairStream({0x01, 0x50, 0x51}));
    ASSERT_EQ(Run(10), 1);
    ASSERT_EQ(Entry(*reader, 0), (Bytes{0x50, 0x01, 0x51, 0x01}));
    // One value among offsets 4..49: the first value from offset 50 completes entry 0.
    buffer[0] = 10;
    // 99 in the filler counts as a value, so 20 becomes the second half of a pair. The first half
    // must read 00 00 and not the 50 01 that the previous stream left in the tables.
    ScriptPairs(fake, 48, PairStream({0x01, 0x20, 0x02, 0x30, 0x31}, {0x00, 0x99}));
    ASSERT_EQ(Run(10), 1);
    EXPECT_EQ(reader->pairCount, 2);
    EXPECT_EQ(Entry(*reader, 0), (Bytes{0x30, 0x02, 0x31, 0x02}));
    EXPECT_EQ(Entry(*reader, 1), (Bytes{0x00, 0x00, 0x20, 0x01}));
}

TEST_F(SysCmdTest, PairStreamFailures) {
    buffer[0] = 10;
    fake.Reply(ItemCount(48));
    // A status in the head becomes the error, a wrong command byte in the echo or silence gives 8.
    // The request byte stays in the buffer each time.
    fake.Reply({0xFB, 0x32, 16, 0});
    EXPECT_EQ(Run(10), 0);
    EXPECT_EQ(reader->lastError, 16);
    fake.Reply(ItemCount(48));
    fake.Reply({0xFB, 0x33, 0, 0});
    EXPECT_EQ(Run(10), 0);
    EXPECT_EQ(reader->lastError, 8);
    fake.Silence();
    EXPECT_EQ(Run(10), 0);
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_EQ(buffer[0], 10);
    EXPECT_TRUE(UntouchedFrom(1));
}

TEST_F(SysCmdTest, ShortPairHeadIsNoFailureByItself) {
    buffer[0] = 10;
    fake.Reply(ItemCount(48));
    // Two bytes echo the command but hold no status. The command goes on, finds no more data and
    // succeeds with zero pairs.
    fake.Reply({0xFB, 0x32});
    fake.Silence();
    EXPECT_EQ(Run(10), 1);
    EXPECT_EQ(FirstInt(), 0);
}

TEST_F(SysCmdTest, OverlongPairStreamIsReadOnlyIntoTheBuffer) {
    buffer[0] = 10;
    Bytes tail;
    for (int i = 0; i < 9000; ++i) tail.push_back(static_cast<uint8_t>(0x10 + i % 2));
    ScriptPairs(fake, 48, PairStream(tail));
    EXPECT_EQ(Run(10), 1);
    // The head already fills four of the 8192 bytes, so the second read may ask for 8188 at most.
    EXPECT_EQ(fake.reads.back(), 8192 - 4);
    // The scan covers offsets 50 to 8191, which is 8142 values or 4071 pairs.
    EXPECT_EQ(FirstInt(), (8192 - 50) / 2);
    EXPECT_EQ(Entry(*reader, 0), (Bytes{0x10, 0xFF, 0x11, 0xFF}));
}

TEST_F(SysCmdTest, PairTableIndexOutsideTheRange) {
    // 0xFF and 0x80 would be negative as signed bytes and slip past a plain upper bound; they must
    // be refused like 4, without traffic.
    for (uint8_t index : {4, 0xFF, 0x80}) {
        buffer[0] = index;
        reader->lastError = 0;
        EXPECT_EQ(Run(11), 0);
        EXPECT_EQ(reader->lastError, 1);
        EXPECT_EQ(buffer[0], index);
    }
    EXPECT_TRUE(fake.writes.empty());
}

// The six-byte head: rows, row length and a status word whose high byte is 0 here.
Bytes RawHead(int r, int l, int status = 0) {
    return {
        0xFB, 0x29, static_cast<uint8_t>(r), static_cast<uint8_t>(l), static_cast<uint8_t>(status),
        0};
}

TEST_F(SysCmdTest, RawRowsRequestAndOutput) {
    buffer[0] = 0xC8;
    Bytes data;
    for (int i = 0; i < 12; ++i) data.push_back(static_cast<uint8_t>(0xA0 + i));
    fake.Reply(ItemCount(2));
    fake.Reply(RawHead(3, 4));
    fake.Reply(data);
    reader->lastError = 5;
    EXPECT_EQ(Run(13), 1);
    EXPECT_EQ(fake.writes.back(), (Bytes{0xFA, 0x29, 0xC8}));
    EXPECT_EQ(fake.timeouts, (std::vector<int>{333, 2000, 2000}));
    // The output keeps rows and length but not the status, so it takes 2 + 12 = 14 bytes.
    EXPECT_EQ(Out(14), Concat({3, 4}, data));
    EXPECT_TRUE(UntouchedFrom(14));
    EXPECT_EQ(reader->lastError, 0);
}

TEST_F(SysCmdTest, RawRowsRequestIsLimitedToTheItemCount) {
    buffer[0] = 100;
    fake.Reply(ItemCount(48));
    fake.Reply(RawHead(0, 0));
    EXPECT_EQ(Run(13), 1);
    EXPECT_EQ(fake.writes.back(), (Bytes{0xFA, 0x29, 48}));
    // An empty raster is a valid answer and still delivers its two head bytes.
    EXPECT_EQ(Out(2), (Bytes{0, 0}));
}

TEST_F(SysCmdTest, RawRowsLargestRasterFitsAndOneMoreIsRefused) {
    const struct {
        int r, l;
        int result;
    } cases[] = {{33, 248, 1}, {92, 89, 0}, {255, 255, 0}};
    // 33 x 248 = 8184 fits behind the head; 92 x 89 = 8188 is above 8192 - 6.
    for (const auto& c : cases) {
        fake.reads.clear();
        // A refused case leaves its data unread in the script, where they would answer the next
        // case.
        fake.script.clear();
        ForgetLine(reader->lineState);  // each case starts on a quiet line
        buffer[0] = 10;
        fake.Reply(ItemCount(48));
        fake.Reply(RawHead(c.r, c.l));
        fake.Reply(Bytes(static_cast<size_t>(c.r * c.l), 7));
        reader->lastError = 0;
        EXPECT_EQ(Run(13), c.result) << c.r << "x" << c.l;
        if (c.result == 0) {
            EXPECT_EQ(reader->lastError, 8);
            EXPECT_EQ(fake.reads.size(), 2u);  // the data are never read
        }
    }
}

TEST_F(SysCmdTest, RawRowsStatusBecomesTheError) {
    buffer[0] = 10;
    fake.Reply(ItemCount(48));
    fake.Reply(RawHead(3, 4, 17));
    EXPECT_EQ(Run(13), 0);
    EXPECT_EQ(reader->lastError, 17);
    EXPECT_EQ(buffer[0], 10);
    EXPECT_TRUE(UntouchedFrom(1));
}

// A row of `length` bytes of 1, with `bytes` set from position `from` (counted from 1).
Bytes Row(int length, int from, const Bytes& bytes) {
    // The bytes must fit into the row, as the copy has no bound: from - 1 + bytes.size() may not
    // exceed `length`.
    Bytes row(static_cast<size_t>(length), 1);
    std::copy(bytes.begin(), bytes.end(), row.begin() + (from - 1));
    return row;
}

// The first row sets the length for the whole raster, so `rows` must not be empty and its rows
// must be equally long.
void ScriptRaster(test::FakePort& fake, const std::vector<Bytes>& rows, int n = 48) {
    fake.Reply(ItemCount(n));
    fake.Reply(RawHead(static_cast<int>(rows.size()), static_cast<int>(rows[0].size())));
    Bytes data;
    for (const auto& r : rows) data = Concat(data, r);
    fake.Reply(data);
}

TEST_F(SysCmdTest, RunScanFindsTheFirstRunFromTheRowEnd) {
    const int l = 40;
    Bytes twelve(12, 9);
    twelve.insert(twelve.begin(), 5);
    const std::vector<Bytes> rows = {
        Row(l, l - 12, twelve),    // last 12 bytes above 5, preceded by a 5
        Row(l, 5, Bytes(9, 6)),    // longest run 9: no record
        Row(l, 1, Bytes(10, 15)),  // run ending at position 1
    };
    ScriptRaster(fake, rows);
    reader->lastError = 3;
    EXPECT_EQ(Run(24), 1);
    // Of 48 items no more than 46 rows are requested, the number of records the output can hold.
    EXPECT_EQ(fake.writes.back(), (Bytes{0xFA, 0x29, 46}));
    // j = 1 is the last row received.
    EXPECT_EQ(Out(9), (Bytes{3, l, 2, 1, 1, 10, 3, l - 11, l}));
    EXPECT_TRUE(UntouchedFrom(9));
    EXPECT_EQ(reader->lastError, 0);
    EXPECT_EQ(reader->work[0], 3);
    EXPECT_EQ(reader->work[1], l);
}

TEST_F(SysCmdTest, RunScanReportsTheLargestStart) {
    const int l = 50;
    const std::vector<Bytes> rows = {Row(l, 21, Bytes(10, 8)), Row(l, 3, Bytes(10, 8)),
                                     Row(l, 31, Bytes(10, 8))};
    ScriptRaster(fake, rows, 10);
    EXPECT_EQ(Run(24), 1);
    EXPECT_EQ(fake.writes.back(), (Bytes{0xFA, 0x29, 10}));
    // The second byte is 40, the highest position that a run reaches, and not the row length of
    // 50. Rows are numbered from the last one received, so the run at 31 to 40 comes first.
    EXPECT_EQ(Out(12), (Bytes{3, 40, 3, 1, 31, 40, 2, 3, 12, 3, 21, 30}));
}

TEST_F(SysCmdTest, RunScanWithSignedRowsOrLengthGivesNoRecords) {
    // As signed bytes 200 is -56 and 130 is -126, so there is nothing to scan even though the
    // cells are dark enough for a run.
    const struct { int r, l; } cases[] = {{1, 200}, {130, 10}};
    for (const auto& c : cases) {
        std::memset(buffer, 0xEE, sizeof buffer);
        fake.Reply(ItemCount(48));
        fake.Reply(RawHead(c.r, c.l));
        fake.Reply(Bytes(static_cast<size_t>(c.r * c.l), 9));
        EXPECT_EQ(Run(24), 1);
        EXPECT_EQ(Out(3), (Bytes{static_cast<uint8_t>(c.r), 0, 0}));
        EXPECT_TRUE(UntouchedFrom(3));
    }
}

TEST_F(SysCmdTest, RunScanKeepsAtMost46Records) {
    // A reader that sends more rows than asked for must not push records past 141 bytes.
    std::vector<Bytes> rows(60, Row(12, 1, Bytes(12, 9)));
    ScriptRaster(fake, rows);
    EXPECT_EQ(Run(24), 1);
    EXPECT_EQ(buffer[2], 46);
    // Three head bytes and 46 records of three bytes make 3 + 138 = 141.
    EXPECT_TRUE(UntouchedFrom(proto::kRunScanMaxBytes));
}

TEST_F(SysCmdTest, RunScanFailureClearsTheFirstTwoBytes) {
    fake.Silence();
    EXPECT_EQ(Run(24), 0);
    // Unlike the other reading commands, this one writes on failure: rows and highest position
    // become 0, and the record count in the third byte is left as it was.
    EXPECT_EQ(Out(2), (Bytes{0, 0}));
    EXPECT_TRUE(UntouchedFrom(2));
    EXPECT_EQ(reader->lastError, 8);
    std::memset(buffer, 0xEE, sizeof buffer);
    fake.Reply(ItemCount(48));
    fake.Reply(RawHead(3, 4, 16));
    EXPECT_EQ(Run(24), 0);
    EXPECT_EQ(Out(2), (Bytes{0, 0}));
    EXPECT_EQ(reader->lastError, 16);
}

TEST_F(SysCmdTest, RasterBeforeAnySheetReturnsZero) {
    reader->lastError = 4;
    EXPECT_EQ(Run(25), 0);
    EXPECT_TRUE(UntouchedFrom(0));
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(SysCmdTest, VersionGate) {
    // The first version byte decides: 1.255 is refused and 2.0 is accepted. A refusal returns 0
    // with the error cleared to 0; a version that cannot be read returns 0 with error 8.
    const struct {
        int code;
        Bytes version;
        int result;
        std::vector<Bytes> writes;
    } cases[] = {
        {26, {0xFB, 0x54, 1, 255}, 0, {{0xFA, 0x54}}},
        {26, {0xFB, 0x54, 1, 9}, 0, {{0xFA, 0x54}}},
        {26, {0xFB, 0x54, 2, 0}, 1, {{0xFA, 0x54}, {0xFA, 0x60, 0x5A, 0xA5}}},
        {27, {0xFB, 0x54, 3, 1}, 1, {{0xFA, 0x54}, {0xFA, 0x61, 0x5A, 0xA5}}},
        {27, {}, 0, {{0xFA, 0x54}}},
    };
    for (const auto& c : cases) {
        fake.writes.clear();
        fake.timeouts.clear();
        fake.Reply(c.version);
        // The acknowledgement is scripted for refused versions too, so a command sent in spite of
        // the gate would succeed and show in the writes.
        fake.Reply({0xFB, static_cast<uint8_t>(c.code == 26 ? 0x60 : 0x61), 1, 0});
        reader->lastError = 5;
        EXPECT_EQ(reader->SysCmd(c.code, nullptr), c.result);
        EXPECT_EQ(fake.writes, c.writes);
        EXPECT_EQ(reader->lastError, c.version.empty() ? 8 : 0);
        if (c.result == 1) {
            EXPECT_EQ(fake.timeouts, (std::vector<int>{333, 333}));
        }
        fake.script.clear();
    }
}

TEST_F(SysCmdTest, GatedCommandWithoutAcknowledgementFails) {
    fake.Reply({0xFB, 0x54, 2, 0});
    // The version passes the gate, but the second word is 0 and not 1, which counts as a
    // communication error.
    fake.Reply({0xFB, 0x60, 0, 0});
    EXPECT_EQ(reader->SysCmd(26, nullptr), 0);
    EXPECT_EQ(reader->lastError, 8);
}

TEST_F(SysCmdTest, IdentityCodesPassTheBufferThrough) {
    std::memcpy(buffer, "A1B2C3D4", 8);
    fake.Reply({0xFB, 0x4F, 1, 0});
    EXPECT_EQ(Run(18), 1);
    // The first two bytes are the command header; the eight after them are the serial in scrambled
    // form.
    Bytes sent(fake.writes.back().begin() + 2, fake.writes.back().end());
    Bytes expected{'A', '1', 'B', '2', 'C', '3', 'D', '4'};
    proto::Scramble(expected.data(), 8, proto::kScrambleSerial);
    EXPECT_EQ(sent, expected);
    fake.Reply({0xFB, 0x54, 2, 10});
    EXPECT_EQ(Run(23), 1);
    // The second version byte is printed as a decimal number, so 10 gives "2.10", with a
    // terminating zero.
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "2.10");
    Bytes block(128, 'B');
    std::memset(block.data(), ' ', 8);
    fake.Reply(Concat({0xFB, 0x52}, block));
    EXPECT_EQ(Run(20), 1);
    EXPECT_EQ(Out(128), block);
    // The 128 bytes arrive with their leading spaces, and a terminating zero follows, so the
    // caller needs room for 129.
    EXPECT_EQ(buffer[128], 0);
    // Code 19 sends the block that code 20 has just left in the buffer. The empty reply makes one
    // read come back with nothing before the acknowledgement arrives.
    fake.Reply({});
    fake.Reply({0xFB, 0x51, 1, 0});
    EXPECT_EQ(Run(19), 1);
    EXPECT_EQ(fake.writes.back().size(), 132u);
}

}  // namespace
}  // namespace quil
