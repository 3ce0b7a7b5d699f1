// The read transaction over a scripted port: every failing step with its error code and what
// stays in place.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "api/reader.h"
#include "protocol/crc16.h"
#include "sim/sheet_frame.h"
#include "support/fake_port.h"
#include "support/form_fixture.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;
// FB 24 answers the request FA 24; the two bytes after it are the status, low byte first, and 0
// lets the read go on.
const Bytes kStatusOk = {0xFB, 0x24, 0x00, 0x00};

// Both forms have their mark at (5, 3), so the row count alone decides between them: 40 gives A,
// 52 gives B. Script queues the replies before the read, which then takes from them the status,
// the 10-byte head, and the payload with its CRC.
class ReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ResetFormSet(reader->formSet);
        reader->port = &fake;
        reader->portHandle = fake.Open();
        formA = &test::DefineForm(reader->formSet, 0, 'A', 40, 5, 3);
        formB = &test::DefineForm(reader->formSet, 1, 'B', 52, 5, 3);
        // List 50 is not defined, so the two fields have no options and read as full stops
        // whatever the sheet holds.
        test::AddField(*formB, 10, 1, 'U', 'S', 50, 2);
        test::AddTestLine(*formB, 1, 1, 4);
    }
    void TearDown() override { reader->port = nullptr; }

    // A sheet of `rows` rows with the format mark at (5, 3) and the test line (1, 1..4).
    static Bytes SheetFrame(int rows, int mark = 9, int testLine = 9) {
        sim::Raster r(rows, 48);
        r.At(5, 3) = static_cast<uint8_t>(mark);
        for (int c = 1; c <= 4; ++c) r.At(1, c) = static_cast<uint8_t>(testLine);
        return sim::EncodeSheetFrame(r, sim::Raster(4, 4));
    }
    // Status reply, then the frame in the given pieces (the first piece holds the head).
    void Script(const Bytes& frame, std::vector<size_t> cuts = {}) {
        fake.Reply(kStatusOk);
        size_t at = 0;
        cuts.push_back(frame.size());
        for (size_t cut : cuts) {
            fake.Reply(Bytes(frame.begin() + static_cast<long>(at),
                             frame.begin() + static_cast<long>(cut)));
            at = cut;
        }
    }

    test::FakePort fake;
    std::unique_ptr<CReader> reader = std::make_unique<CReader>();
    CForm* formA = nullptr;
    CForm* formB = nullptr;
};

TEST_F(ReadTest, FetchSendsTheTwoRequestsAndDecodes) {
    const Bytes frame = SheetFrame(52);
    Script(frame, {10});
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader->FetchSheet());
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(10));  // the pause after FA 24
    EXPECT_EQ(fake.writes, (std::vector<Bytes>{{0xFA, 0x24}, {0xFA, 0x26}}));
    EXPECT_EQ(fake.purges, 1);
    // 3000 is set for the status, 2000 for the head and 333 for the payload, in the order of the
    // three reads below.
    EXPECT_EQ(fake.timeouts, (std::vector<int>{3000, 2000, 333}));
    EXPECT_EQ(fake.reads, (std::vector<int>{4, 10, static_cast<int>(frame.size()) - 10}));
    EXPECT_EQ(reader->image.rows, 52);
    EXPECT_EQ(reader->image.CellAt(5, 3), 9);
}

TEST_F(ReadTest, PayloadIsReadInChunksOfAllStillMissing) {
    const Bytes frame = SheetFrame(52);
    const int rest = static_cast<int>(frame.size()) - 10;
    // After the head come 5 bytes, then 25, so the second payload read asks for 5 fewer and the
    // third for 30 fewer; the 333 is set again before each.
    Script(frame, {10, 15, 40});
    ASSERT_TRUE(reader->FetchSheet());
    EXPECT_EQ(fake.reads, (std::vector<int>{4, 10, rest, rest - 5, rest - 30}));
    EXPECT_EQ(fake.timeouts, (std::vector<int>{3000, 2000, 333, 333, 333}));
}

TEST_F(ReadTest, EmptyPayloadReadsJustTheCrc) {
    fake.Reply(kStatusOk);
    fake.Reply(sim::EncodeSheetFrame(sim::Raster(), sim::Raster()));
    EXPECT_TRUE(reader->FetchSheet());
    EXPECT_EQ(fake.reads, (std::vector<int>{4, 10, 2}));
}

// Both status bytes are signed: 0x85 gives -123, a high byte of 0xFF gives -1 * 256, and 0xFF with
// 0x01 gives 256 - 1 = 255. Such a status ends the read before FA 26 is sent.
TEST_F(ReadTest, ReaderStatus) {
    const struct {
        uint8_t low, high;
        int32_t error;
    } cases[] = {{0x10, 0x00, 16}, {0x85, 0x00, -123}, {0x00, 0xFF, -256}, {0xFF, 0x01, 255}};
    for (const auto& c : cases) {
        fake.writes.clear();
        fake.Reply({0xFB, 0x24, c.low, c.high});
        EXPECT_FALSE(reader->FetchSheet());
        EXPECT_EQ(reader->lastError, c.error);
        EXPECT_EQ(fake.writes, (std::vector<Bytes>{{0xFA, 0x24}}));  // nothing more sent
    }
}

TEST_F(ReadTest, TransferFailuresAreCommunicationErrors) {
    const Bytes frame = SheetFrame(52);
    Bytes wrongLead = frame;
    wrongLead[1] = 0x27;
    Bytes hugeHead = {0xFB, 0x26, 40, 24, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF};
    // 6143 is one more than the length that LargestFrameIsRead gets through, and the two expected
    // reads, status and head, show that no payload is asked for.
    Bytes overCapacity = {0xFB, 0x26, 40, 24, 6143 & 0xFF, 6143 >> 8, 0, 0, 0, 0};
    const struct {
        const char* what;
        int shortWrite;              // index of the write that comes up short, or -1
        std::vector<Bytes> replies;  // one per read; {} reads nothing
        size_t writes;               // requests sent
        size_t reads;                // reads made
        bool readInFull = false;     // the whole frame was taken in before the failure
    } cases[] = {
        {"FA 24 written short", 0, {}, 1, 0},
        {"no status reply", -1, {{}}, 1, 1},
        {"status reply short", -1, {{0xFB, 0x24, 0}}, 1, 1},
        {"status reply of another code", -1, {{0xFB, 0x25, 0, 0}}, 1, 1},
        {"FA 26 written short", 1, {kStatusOk}, 2, 1},
        {"no head", -1, {kStatusOk, {}}, 2, 2},
        {"head short", -1, {kStatusOk, Bytes(frame.begin(), frame.begin() + 9)}, 2, 2},
        {"payload stops part-way",
         -1,
         {kStatusOk, Bytes(frame.begin(), frame.begin() + 30), {}},
         2,
         4},
        {"frame of another code, read in full", -1, {kStatusOk, wrongLead}, 2, 3, true},
        {"head announcing more than the transfer buffer", -1, {kStatusOk, hugeHead}, 2, 2},
        {"head announcing more than the image holds", -1, {kStatusOk, overCapacity}, 2, 2},
    };
    for (const auto& c : cases) {
        // A fresh port for every case lets the counts start at 0 and keeps bytes left over by one
        // failure from feeding the next.
        test::FakePort port;
        reader->port = &port;
        reader->portHandle = port.Open();
        ForgetLine(reader->lineState);  // each case starts on a quiet line
        port.shortWriteIndex = c.shortWrite;
        for (const Bytes& r : c.replies) port.Reply(r);
        reader->lastError = 0;
        EXPECT_FALSE(reader->FetchSheet()) << c.what;
        EXPECT_EQ(reader->lastError, 8) << c.what;
        EXPECT_EQ(port.writes.size(), c.writes) << c.what;
        EXPECT_TRUE(port.script.empty()) << c.what;
        EXPECT_EQ(port.reads.size(), c.reads) << c.what;
        if (c.readInFull) {
            EXPECT_TRUE(port.input.empty()) << c.what;
        }
    }
    reader->port = &fake;
}

TEST_F(ReadTest, WithoutPortNothingIsSent) {
    reader->port = nullptr;
    EXPECT_FALSE(reader->FetchSheet());
    EXPECT_EQ(reader->lastError, 8);
}

TEST_F(ReadTest, LargestFrameIsRead) {
    // L = 6142: a 6154-byte frame, the most the image holds.
    sim::Raster big(100, 60), second(7, 22);
    for (size_t i = 0; i < big.cells.size(); ++i) big.cells[i] = 1 + i % 11;
    for (size_t i = 0; i < second.cells.size(); ++i) second.cells[i] = 1 + i % 11;
    Bytes frame = sim::EncodeSheetFrame(big, second);
    // Neighbouring cells differ, and the payload holds two cells to a byte: (100 * 60 + 7 * 22) /
    // 2 = 3077, plus 10 bytes of head and 2 of CRC.
    ASSERT_EQ(frame.size(), 3077u + 12);
    Bytes padded(frame.begin(), frame.end() - 2);  // literal bytes past the blocks are ignored
    padded.insert(padded.end(), 6142 - 3077, 0x11);
    uint16_t l = 6142;
    padded[4] = l & 0xFF, padded[5] = l >> 8, padded[8] = padded[9] = 0;
    padded.resize(10 + 6142);
    // The CRC covers the payload without the head, starts from 0 and goes out low byte first; it
    // is worked out after the padding because that counts too.
    uint16_t crc = Crc16(padded.data() + 10, l, 0);
    padded.push_back(crc & 0xFF);
    padded.push_back(crc >> 8);
    fake.Reply(kStatusOk);
    fake.Reply(padded);
    EXPECT_TRUE(reader->FetchSheet()) << reader->lastError;
    // Row 100 starts at index 99 * 60 = 5940, a multiple of 11, so its first cell is 1.
    EXPECT_EQ(reader->image.CellAt(100, 1), 1);
}

TEST_F(ReadTest, NoFormFailsBeforeAnyByteIsSent) {
    test::ResetFormSet(reader->formSet);
    reader->lastError = 0;
    EXPECT_FALSE(reader->ReadSheet());
    EXPECT_EQ(reader->lastError, 1);
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(fake.purges, 0);
}

// The steps after the transfer: these need the form room's CountForms.
TEST_F(ReadTest, Outcomes) {
    const struct {
        const char* what;
        Bytes frame;
        bool ok;
        int32_t error;
        bool matchedB;  // form B recorded afterwards, otherwise none
    } cases[] = {
        {"matched and test lines pass", SheetFrame(52), true, 0, true},
        {"no form of 44 rows", SheetFrame(44), false, 7, false},
        {"format mark not dark, no default form", SheetFrame(52, 2), false, 4, false},
        {"test line not dark enough", SheetFrame(52, 9, 2), false, 5, true},
    };
    for (const auto& c : cases) {
        reader->formSet.matchedForm = formA;
        Script(c.frame);
        EXPECT_EQ(reader->ReadSheet(), c.ok) << c.what;
        EXPECT_EQ(reader->lastError, c.error) << c.what;
        CForm* expected = c.matchedB ? formB : nullptr;
        EXPECT_EQ(reader->formSet.matchedForm, expected) << c.what;
    }
}

TEST_F(ReadTest, TestLineFailureStillDeliversTheResult) {
    Script(SheetFrame(52, 9, 2));
    EXPECT_FALSE(reader->ReadSheet());
    EXPECT_EQ(reader->lastError, 5);
    char text[8] = {};
    // The result is 4 long, the form letter, the error number and two fields, and that length is
    // returned although only 3 bytes are asked for.
    EXPECT_EQ(reader->GetResult(text, 3), 4);
    EXPECT_EQ(text[0], 'B');
    EXPECT_EQ(text[1], 5);
    EXPECT_EQ(text[2], '.');
}

TEST_F(ReadTest, CrcFailureAfterASuccessKeepsSheetAndForm) {
    Script(SheetFrame(52));
    ASSERT_TRUE(reader->ReadSheet());
    Bytes bad = SheetFrame(40);
    std::swap(bad[bad.size() - 1], bad[bad.size() - 2]);
    // Swapping two equal bytes would leave the CRC valid.
    ASSERT_NE(bad[bad.size() - 1], bad[bad.size() - 2]);
    Script(bad);
    EXPECT_FALSE(reader->ReadSheet());
    EXPECT_EQ(reader->lastError, 20);
    EXPECT_EQ(reader->formSet.matchedForm, formB);
    EXPECT_EQ(reader->image.rows, 40);  // the head is taken over, the cells are not
    // Rows are stored from the last to the first, so (5, 3) of the 52-row sheet is at (52 - 5) *
    // 48 + 2. The row count is now 40 and no longer fits these cells, hence the direct index.
    EXPECT_EQ(reader->image.cells[(52 - 5) * 48 + 2], 9);
}

}  // namespace
}  // namespace quil
