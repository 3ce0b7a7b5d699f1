// The virtual reader's replies, bytes in and bytes out.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/commands.h"
#include "sim/reader_model.h"
#include "sim/sheet_frame.h"

namespace quil::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// a is taken by value so that it can be extended and returned while the caller's bytes stay as
// they were.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parentheses matter: they ask for n copies of v, where braces would be read as a list of
// elements.
Bytes Repeat(std::size_t n, uint8_t v) { return Bytes(n, v); }

// A request starts with 0xFA and its reply with 0xFB and the same code. Words are sent low byte
// first, so the 0x4C reply 40 E2 01 00 stands for 123456. Commands 0x60 and 0x61 need the argument
// 5A A5 and answer 1; with 00 00 command 0x60 answers 0.
TEST(SimModel, FixedRepliesOfTheCommandTable) {
    const struct {
        Bytes request;
        Bytes reply;
    } cases[] = {
        {{0xFA, 0x04}, {0xFB, 0x04}},
        {{0xFA, 0x01}, {0xFB, 0x01}},
        {{0xFA, 0x02}, {0xFB, 0x02}},
        {{0xFA, 0x03}, {0xFB, 0x03}},
        {{0xFA, 0x05}, {0xFB, 0x05}},
        {{0xFA, 0x23}, {0xFB, 0x23}},
        {{0xFA, 0x27}, {0xFB, 0x27}},
        {{0xFA, 0x25}, {0xFB, 0x25, 0x00, 0x00}},
        {{0xFA, 0x4E}, {0xFB, 0x4E, 0x30, 0x00}},
        {{0xFA, 0x54}, {0xFB, 0x54, 0x02, 0x01}},
        {{0xFA, 0x4A}, {0xFB, 0x4A, 0, 0, 0, 0}},
        {{0xFA, 0x43}, {0xFB, 0x43, 0x01, 0x00}},
        {{0xFA, 0x45}, {0xFB, 0x45, 0x01, 0x00}},
        {{0xFA, 0x44}, {0xFB, 0x44, 0x00, 0x00, 0x34, 0x12}},
        {{0xFA, 0x46}, {0xFB, 0x46, 0xEE, 0xFF, 0xC0, 0x00}},
        {{0xFA, 0x4C}, {0xFB, 0x4C, 0x40, 0xE2, 0x01, 0x00}},
        {{0xFA, 0x47, 1, 2, 3, 4}, {0xFB, 0x47, 0x01, 0x00}},
        {{0xFA, 0x4B, 1, 2, 3, 4}, {0xFB, 0x4B, 0x01, 0x00}},
        {{0xFA, 0x53, 1, 2, 3, 4}, {0xFB, 0x53, 0x01, 0x00}},
        {{0xFA, 0x4D, 0x34, 0x12}, {0xFB, 0x4D, 0x01, 0x00}},
        {{0xFA, 0x60, 0x5A, 0xA5}, {0xFB, 0x60, 0x01, 0x00}},
        {{0xFA, 0x61, 0x5A, 0xA5}, {0xFB, 0x61, 0x01, 0x00}},
        {{0xFA, 0x60, 0x00, 0x00}, {0xFB, 0x60, 0x00, 0x00}},
        {{0xFA, 0x24}, {0xFB, 0x24, 0x10, 0x00}},  // an empty feeder: "No sheet!"
    };
    for (const auto& c : cases) {
        // A fresh reader per case, so no reply depends on what an earlier command changed.
        VirtualReader reader;
        EXPECT_EQ(reader.FeedAll(c.request), c.reply) << "request code " << int(c.request[1]);
    }
}

// Arguments arrive low byte first: 78 56 34 12 is stored as 0x12345678. The values with the top
// bit set show that the bytes are joined as unsigned numbers.
TEST(SimModel, ValueWritesAreKept) {
    VirtualReader reader;
    reader.FeedAll({0xFA, 0x47, 0x78, 0x56, 0x34, 0x12});
    reader.FeedAll({0xFA, 0x4B, 0x01, 0x00, 0x00, 0x80});
    reader.FeedAll({0xFA, 0x53, 0xFF, 0xFF, 0xFF, 0xFF});
    reader.FeedAll({0xFA, 0x4D, 0xCD, 0xAB});
    EXPECT_EQ(reader.Value32('G'), 0x12345678u);
    EXPECT_EQ(reader.Value32('K'), 0x80000001u);
    EXPECT_EQ(reader.Value32('S'), 0xFFFFFFFFu);
    EXPECT_EQ(reader.ValueM(), 0xABCD);
    reader.FeedAll({0xFA, 0x60, 0x5A, 0xA5});
    reader.FeedAll({0xFA, 0x05});
    // The two gated commands are counted apart, so running 0x60 must leave the count of 0x61 at 0.
    EXPECT_EQ(reader.GatedActions(0x60), 1);
    EXPECT_EQ(reader.GatedActions(0x61), 0);
    EXPECT_EQ(reader.Actions(0x05), 1);
}

// With ten items the 0x41 reply has 2 * 10 + 6 = 26 bytes, 0x42 has 28 and 0x33 has 14. A change
// of the count must reach each of them and the 0x4E reply, which reports the count itself.
TEST(SimModel, TablesFollowTheItemCount) {
    VirtualReader reader;
    reader.SetItemCount(10);
    reader.SetTable('A', {9, 8, 7});
    Bytes a = reader.FeedAll({0xFA, 0x41});
    ASSERT_EQ(a.size(), 2u * 10 + 6);
    // The 0x41 reply has no status word, so its data starts right after the code. The 0x42 reply
    // puts two status bytes in between.
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 5), (Bytes{0xFB, 0x41, 9, 8, 7}));
    EXPECT_EQ(a.back(), 0);  // a short table is padded
    Bytes b = reader.FeedAll({0xFA, 0x42});
    ASSERT_EQ(b.size(), 4u + 2 * 10 + 4);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0xFB, 0x42, 0, 0}));
    EXPECT_EQ(reader.FeedAll({0xFA, 0x33}).size(), 10u + 4);
    EXPECT_EQ(reader.FeedAll({0xFA, 0x4E}), (Bytes{0xFB, 0x4E, 10, 0}));
}

// A status other than 0 ends the reply before its data: 0x42 shrinks to four bytes. The 0x29 reply
// has the row and column bytes first, so its status stands at byte 4 and the reply ends at six
// bytes.
TEST(SimModel, StatusWordStopsTheData) {
    VirtualReader reader;
    reader.SetCommandStatus(0x42, 16);
    reader.SetCommandStatus(0x29, 3);
    EXPECT_EQ(reader.FeedAll({0xFA, 0x42}), (Bytes{0xFB, 0x42, 16, 0}));
    Bytes rows = reader.FeedAll({0xFA, 0x29, 5});
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4], 3);
}

TEST(SimModel, RawRowsAreCutToTheRequestedCount) {
    VirtualReader reader;
    Raster raw(4, 3);
    // Numbering the cells 0 to 11 makes their order visible: two rows of three columns must come
    // out as 0 to 5, row after row.
    for (std::size_t i = 0; i < raw.cells.size(); ++i) raw.cells[i] = static_cast<uint8_t>(i);
    reader.SetRawRows(raw);
    EXPECT_EQ(reader.FeedAll({0xFA, 0x29, 2}), (Bytes{0xFB, 0x29, 2, 3, 0, 0, 0, 1, 2, 3, 4, 5}));
    // 0xC8 asks for 200 rows; the reader has 4.
    EXPECT_EQ(reader.FeedAll({0xFA, 0x29, 0xC8}).size(), 6u + 4 * 3);
    // Zero rows is a valid request: the head still tells the column count, and no cells follow.
    EXPECT_EQ(reader.FeedAll({0xFA, 0x29, 0}), (Bytes{0xFB, 0x29, 0, 3, 0, 0}));
}

TEST(SimModel, PairStreamFollowsItsHead) {
    VirtualReader reader;
    Bytes s = reader.FeedAll({0xFA, 0x32, 0x30});
    ASSERT_EQ(s.size(), 4u + 46 + 6);
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 4), (Bytes{0xFB, 0x32, 0, 0}));
    // The last six bytes start at 50, after the 4 byte head and 46 bytes of data. SetPairStream
    // replaces what follows the head, as the next check shows.
    EXPECT_EQ(Bytes(s.begin() + 50, s.end()), (Bytes{0x01, 0x20, 0x21, 0x02, 0x30, 0x31}));
    reader.SetPairStream({7, 8});
    EXPECT_EQ(reader.FeedAll({0xFA, 0x32, 1}), (Bytes{0xFB, 0x32, 0, 0, 7, 8}));
}

// The reply is always 20 bytes here: a head of 4 and 16 for the serial, filled up with zeros. The
// write command 0x4F carries just 8 bytes, so the other 8 read back as zero.
TEST(SimModel, SerialIsStoredAsReceived) {
    VirtualReader reader;
    Bytes expect = Cat({0xFB, 0x48, 0, 0}, {'Q', 'S', '0', '0', '0', '0', '0', '1'});
    expect.resize(20, 0);
    EXPECT_EQ(reader.FeedAll({0xFA, 0x48}), expect);
    // Contains a zero and both lead bytes on purpose: the serial must neither end at the zero nor
    // be split at 0xFA.
    Bytes scrambled = {0x11, 0x00, 0xFA, 0x7F, 0x80, 0x01, 0x02, 0xFB};
    EXPECT_EQ(reader.FeedAll(Cat({0xFA, 0x4F}, scrambled)), (Bytes{0xFB, 0x4F, 1, 0}));
    expect = Cat(Cat({0xFB, 0x48, 0, 0}, scrambled), Repeat(8, 0));
    EXPECT_EQ(reader.FeedAll({0xFA, 0x48}), expect);
    // A plain text may fill all 16 bytes of the reply; more is cut.
    reader.SetSerialText("ABCDEFGHIJKLMNOPQR");
    Bytes full = reader.FeedAll({0xFA, 0x48});
    EXPECT_EQ(std::string(full.begin() + 4, full.end()), "ABCDEFGHIJKLMNOP");
}

TEST(SimModel, UserBlockIsStoredAsReceived) {
    VirtualReader reader;
    Bytes plain = reader.FeedAll({0xFA, 0x52});
    ASSERT_EQ(plain.size(), 130u);
    EXPECT_EQ(std::string(plain.begin() + 2, plain.begin() + 6), "QUIL");
    Bytes block(128);
    // Runs from 255 down to 128, so 0xFA and 0xFB turn up early in the block and must be taken as
    // data.
    for (int i = 0; i < 128; ++i)
        block[static_cast<std::size_t>(i)] = static_cast<uint8_t>(255 - i);
    // Lead and code, 128 bytes and a check word make the 132 bytes of this request. The check word
    // is kept apart, low byte first, and is not part of what 0x52 sends back.
    Bytes request = Cat(Cat({0xFA, 0x51}, block), {0x34, 0x12});
    EXPECT_EQ(reader.FeedAll(request), (Bytes{0xFB, 0x51, 1, 0}));
    EXPECT_EQ(reader.UserBlockCheck(), 0x1234);
    EXPECT_EQ(reader.FeedAll({0xFA, 0x52}), Cat({0xFB, 0x52}, block));
}

// Builds a whole request of 29 bytes. The length it should announce leaves out the 4 byte head, so
// 29 - 4 = 25, or 0x19; the parameter lets a test announce another one.
Bytes FormBlock(uint8_t lengthLow) {
    Bytes b = {0xFA, 0x21, lengthLow, 0x00, '[', 'B', ']', '[',  'L', 40,
               10,   5,    ']',       '[',  '*', 0,   0,   0,    0,   ']',
               '[',  'H',  0xFF,      0xFF, ']', '[', 'C', 0xFF, ']'};
    return b;
}

TEST(SimModel, FormBlockIsAcknowledgedAndKept) {
    VirtualReader reader;
    ASSERT_EQ(FormBlock(0x19).size(), 29u);
    EXPECT_EQ(reader.FeedAll(FormBlock(0x19)), (Bytes{0xFB, 0x21, 1, 0}));
    EXPECT_EQ(reader.FormBlock(), FormBlock(0x19));
    // Command 0x23 clears the stored block, so the refused block below cannot be hidden by the one
    // kept before.
    reader.FeedAll({0xFA, 0x23});
    EXPECT_FALSE(reader.HasFormBlock());
    // A block that announces another length is refused.
    EXPECT_EQ(reader.FeedAll(FormBlock(0x18)), (Bytes{0xFB, 0x21, 0, 0}));
    EXPECT_FALSE(reader.HasFormBlock());
}

// Each stream ends in one good request and must give exactly one reply. After an unknown code the
// reader waits for a new lead, so in the last case the first 0x04 is skipped and only the one
// behind 0xFA counts.
TEST(SimModel, ResynchronisesOnTheLeadByte) {
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"noise before the lead", {0x00, 0x17, 0xFB, 0xFA, 0x04}},
        {"a repeated lead", {0xFA, 0xFA, 0x04}},
        {"an unknown code", {0xFA, 0x99, 0xFA, 0x04}},
        {"an unknown code that is a lead", {0xFA, 0x07, 0x04, 0xFA, 0x04}},
    };
    for (const auto& c : cases) {
        VirtualReader reader;
        EXPECT_EQ(reader.FeedAll(c.bytes), (Bytes{0xFB, 0x04})) << c.what;
    }
}

// Once 0x47 is known, the next four bytes are its argument whatever they hold. Starting again at a
// 0xFA would lose values such as this one.
TEST(SimModel, ArgumentBytesMayLookLikeALead) {
    VirtualReader reader;
    EXPECT_EQ(reader.FeedAll({0xFA, 0x47, 0xFA, 0xFA, 0x04, 0xFA}), (Bytes{0xFB, 0x47, 1, 0}));
    EXPECT_EQ(reader.Value32('G'), 0xFA04FAFAu);
}

TEST(SimModel, AnInterruptedRequestIsDroppedAfterAPause) {
    VirtualReader reader;
    Reply reply;
    EXPECT_FALSE(reader.Feed(0xFA, 0, reply));
    EXPECT_FALSE(reader.Feed(0x47, 3, reply));
    EXPECT_FALSE(reader.Feed(0x01, 6, reply));
    // The last byte came at 6 ms, so this one is just past the allowed gap and starts a new
    // request. Without the drop it would be the second argument byte of 0x47, and the 0x04 after
    // it would bring no reply.
    EXPECT_FALSE(reader.Feed(0xFA, 6 + kRequestGapMs + 1, reply));
    ASSERT_TRUE(reader.Feed(0x04, 6 + kRequestGapMs + 4, reply));
    EXPECT_EQ(reply.bytes, (Bytes{0xFB, 0x04}));
    EXPECT_EQ(reply.request, (Bytes{0xFA, 0x04}));
}

TEST(SimModel, MotorAndReadingState) {
    VirtualReader reader;
    reader.FeedAll({0xFA, 0x01});
    EXPECT_TRUE(reader.MotorOn());
    reader.FeedAll({0xFA, 0x02});
    EXPECT_FALSE(reader.MotorOn());
    reader.SetReadingState(0xFFFF);
    EXPECT_EQ(reader.FeedAll({0xFA, 0x25}), (Bytes{0xFB, 0x25, 0xFF, 0xFF}));
}

// Makes a sheet of 4 rows and 2 columns with one dark cell. Status 0 means it can be read; another
// value is what start read reports for it.
DeckSheet Sheet(int status = 0) {
    DeckSheet s;
    s.status = status;
    s.block1 = Raster(4, 2);
    s.block1.At(1, 1) = 15;
    return s;
}

// A sheet with a status leaves as soon as start read has reported it, and is not added to the
// total. Negative values travel as 16 bits in two's complement: -123 is 0xFF85, sent as 85 FF.
TEST(SimModel, StatusSheetsAreReportedAndLeave) {
    VirtualReader reader;
    reader.AddSheet(Sheet(3));
    reader.AddSheet(Sheet(-123));
    EXPECT_EQ(reader.FeedAll({0xFA, 0x24}), (Bytes{0xFB, 0x24, 3, 0}));
    EXPECT_EQ(reader.FeedAll({0xFA, 0x24}), (Bytes{0xFB, 0x24, 0x85, 0xFF}));
    EXPECT_EQ(reader.FeedAll({0xFA, 0x24}), (Bytes{0xFB, 0x24, 16, 0}));
    EXPECT_EQ(reader.Total(), 0u);
}

// Start read only prepares the sheet; it leaves the feeder and is counted when 0x26 fetches its
// data. Pass sheet also moves one out but leaves the total alone.
TEST(SimModel, ASheetIsReadAndCounted) {
    VirtualReader reader;
    reader.AddSheet(Sheet());
    reader.AddSheet(Sheet());
    EXPECT_EQ(reader.FeedAll({0xFA, 0x24}), (Bytes{0xFB, 0x24, 0, 0}));
    Bytes frame = reader.FeedAll({0xFA, 0x26});
    EXPECT_EQ(reader.SheetsLeft(), 1);
    EXPECT_EQ(reader.Total(), 1u);
    EXPECT_EQ(reader.FeedAll({0xFA, 0x4A}), (Bytes{0xFB, 0x4A, 1, 0, 0, 0}));
    // The frame is the frame encoder's; the simulator sends it unchanged.
    EXPECT_EQ(frame, EncodeSheetFrame(Sheet().block1, Raster()));
    // Pass sheet sends the next one out unread.
    reader.FeedAll({0xFA, 0x03});
    EXPECT_EQ(reader.SheetsLeft(), 0);
    EXPECT_EQ(reader.Total(), 1u);
}

// Sheet data needs a start read before it. Without one the reader sends a frame with two empty
// blocks and keeps the sheet in the feeder.
TEST(SimModel, SheetDataWithoutAStartIsAnEmptyFrame) {
    VirtualReader reader;
    reader.AddSheet(Sheet());
    EXPECT_EQ(reader.FeedAll({0xFA, 0x26}), EncodeSheetFrame(Raster(), Raster()));
    EXPECT_EQ(reader.SheetsLeft(), 1);
    // A stop read forgets the started sheet.
    reader.FeedAll({0xFA, 0x24});
    reader.FeedAll({0xFA, 0x27});
    reader.FeedAll({0xFA, 0x26});
    EXPECT_EQ(reader.SheetsLeft(), 1);
}

TEST(SimModel, CommandNamesAndLengths) {
    EXPECT_STREQ(CommandName(0x24), "start read");
    EXPECT_STREQ(CommandName(0x99), "unknown");
    // Lengths cover the whole request with lead and code, so 0x47 with its four argument bytes
    // gives 6. Zero means there is no such command, and the lead byte 0xFA is not a command code
    // either.
    const struct {
        uint8_t code;
        int length;
    } cases[] = {{0x04, 2}, {0x29, 3}, {0x32, 3},  {0x60, 4},   {0x61, 4},  {0x4D, 4}, {0x47, 6},
                 {0x4B, 6}, {0x53, 6}, {0x4F, 10}, {0x51, 132}, {0x21, 29}, {0x99, 0}, {0xFA, 0}};
    for (const auto& c : cases) EXPECT_EQ(RequestLength(c.code), c.length) << int(c.code);
}

}  // namespace
}  // namespace quil::sim

namespace quil::sim {
namespace {

// The virtual reader answers exactly the commands of the library's table, by their names.
TEST(SimModel, AnswersTheLibrarysCommandsByTheirNames) {
    // An int counter, because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
        const proto::CCommand* command = proto::FindCommand(static_cast<uint8_t>(code));
        // Compares both ways: a command missing from the reader fails, and so does one the library
        // does not know.
        EXPECT_EQ(RequestLength(static_cast<uint8_t>(code)) != 0, command != nullptr) << code;
        if (command != nullptr) {
            EXPECT_STREQ(CommandName(static_cast<uint8_t>(code)), command->name) << code;
        }
    }
}

}  // namespace
}  // namespace quil::sim
