// Faults the virtual reader injects, and how they are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/reader_model.h"

namespace quil::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns fault text into a Fault for the tests below. It uses EXPECT because ASSERT cannot stand in
// a function that returns a value; on bad text the failure is recorded and the test goes on with
// whatever f holds.
Fault Parsed(const std::string& text) {
    Fault f;
    std::string error;
    EXPECT_TRUE(ParseFault(text, f, &error)) << text << ": " << error;
    return f;
}

// The text is a name, then an optional =value in decimal, an optional @code in two hex digits and
// an optional star for repeating. A missing value is kept as -1 and a missing code as kAnyCode, so
// "late=500@24" gives 500 and 0x24.
TEST(SimFaults, ParsesItsText) {
    const struct {
        const char* text;
        FaultKind kind;
        int value;
        int code;
        bool repeat;
    } cases[] = {
        {"noreply", FaultKind::kNoReply, -1, kAnyCode, false},
        {"late=500@24", FaultKind::kLate, 500, 0x24, false},
        {"truncate=3@4E*", FaultKind::kTruncate, 3, 0x4E, true},
        {"wrongcode@01", FaultKind::kWrongCode, -1, 0x01, false},
        {"garbage=4*", FaultKind::kGarbage, 4, kAnyCode, true},
        {"badcrc", FaultKind::kBadCrc, -1, kAnyCode, false},
        {"stop=40@26", FaultKind::kStopPartWay, 40, 0x26, false},
        {"drop=1@54", FaultKind::kDropLine, 1, 0x54, false},
    };
    for (const auto& c : cases) {
        Fault f = Parsed(c.text);
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.value, c.value) << c.text;
        EXPECT_EQ(f.code, c.code) << c.text;
        EXPECT_EQ(f.repeat, c.repeat) << c.text;
        // FaultText must give back exactly the text that was parsed, so a new kind needs its name
        // in both directions.
        EXPECT_EQ(FaultText(f), c.text);
    }
}

// Among these are values that are not a number, negative or too large, and codes with one digit,
// three digits or letters beyond F. Each refusal must also leave a message.
TEST(SimFaults, RefusesBadText) {
    for (const char* text : {"", "slow", "late=x", "late=-5", "noreply@4", "noreply@GG",
                             "noreply@123", "late=99999999"}) {
        Fault f;
        std::string error;
        EXPECT_FALSE(ParseFault(text, f, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// truncate=1 keeps one byte, and without a value two of the four bytes of the 0x54 reply remain.
// wrongcode raises the code by one, so 0x01 is answered as 0x02. A fault without a code applies to
// whichever command comes, provided its kind fits the reply.
TEST(SimFaults, ChangeTheRepliesOfTheirCommand) {
    const struct {
        const char* fault;
        Bytes request;
        Bytes reply;
    } cases[] = {
        {"noreply@04", {0xFA, 0x04}, {}},
        {"truncate=1@4E", {0xFA, 0x4E}, {0xFB}},
        {"truncate@54", {0xFA, 0x54}, {0xFB, 0x54}},
        {"wrongcode@01", {0xFA, 0x01}, {0xFB, 0x02}},
        {"noreply@01", {0xFA, 0x04}, {0xFB, 0x04}},  // another command is not touched
        {"badcrc", {0xFA, 0x04}, {0xFB, 0x04}},      // not a sheet frame
        {"noreply", {0xFA, 0x23}, {}},
    };
    for (const auto& c : cases) {
        // A new reader for each case, since a fault that does not fire stays waiting and would
        // spoil the next one.
        VirtualReader reader;
        reader.AddFault(Parsed(c.fault));
        EXPECT_EQ(reader.FeedAll(c.request), c.reply) << c.fault;
    }
}

TEST(SimFaults, GarbageComesBeforeTheReply) {
    VirtualReader reader;
    reader.AddFault(Parsed("garbage=2@04"));
    Bytes got = reader.FeedAll({0xFA, 0x04});
    ASSERT_EQ(got.size(), 4u);
    // The garbage bytes must differ from the lead byte 0xFB; otherwise a host could not tell where
    // the real reply begins.
    EXPECT_NE(got[0], 0xFB);
    EXPECT_NE(got[1], 0xFB);
    EXPECT_EQ(Bytes(got.begin() + 2, got.end()), (Bytes{0xFB, 0x04}));
}

// noreply@04 is used up by the first request, so the second gets its normal reply. The starred
// fault changes each 0x01 reply until ClearFaults removes it.
TEST(SimFaults, OneShotAndRepeating) {
    VirtualReader reader;
    reader.AddFault(Parsed("noreply@04"));
    reader.AddFault(Parsed("wrongcode@01*"));
    EXPECT_EQ(reader.FeedAll({0xFA, 0x04}), Bytes{});
    EXPECT_EQ(reader.FeedAll({0xFA, 0x04}), (Bytes{0xFB, 0x04}));
    EXPECT_EQ(reader.FeedAll({0xFA, 0x01}), (Bytes{0xFB, 0x02}));
    EXPECT_EQ(reader.FeedAll({0xFA, 0x01}), (Bytes{0xFB, 0x02}));
    reader.ClearFaults();
    EXPECT_EQ(reader.FeedAll({0xFA, 0x01}), (Bytes{0xFB, 0x01}));
}

// Uses Feed and not FeedAll because the delay and the dropped line are members of Reply and are
// not visible in the bytes. Feed takes one byte and its time, and returns true once a reply is
// ready.
TEST(SimFaults, LateAndDroppedRepliesCarryTheirOrders) {
    VirtualReader reader;
    reader.AddFault(Parsed("late=500@25"));
    reader.AddFault(Parsed("drop=1@54"));
    Reply reply;
    reader.Feed(0xFA, 0, reply);
    ASSERT_TRUE(reader.Feed(0x25, 0, reply));
    EXPECT_EQ(reply.delayMs, 500);
    EXPECT_EQ(reply.bytes, (Bytes{0xFB, 0x25, 0, 0}));
    reader.Feed(0xFA, 0, reply);
    ASSERT_TRUE(reader.Feed(0x54, 0, reply));
    EXPECT_TRUE(reply.dropLine);
    // drop=1 sends one byte of the reply and then gives up the line.
    EXPECT_EQ(reply.bytes, (Bytes{0xFB}));
}

// Frame faults work on any reply of code 0x26 long enough to be a frame.
TEST(SimFaults, FrameFaults) {
    // A fixed seed keeps the random part of the faults the same on each run.
    std::mt19937 rng(1);
    Reply frame;
    frame.code = 0x26;
    frame.bytes = Bytes{0xFB, 0x26, 1, 2, 8, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x12, 0x34};
    // ApplyFault changes the reply in place, so each case works on a copy and compares it with the
    // untouched frame.
    Reply crc = frame;
    ApplyFault(Parsed("badcrc"), crc, rng);
    EXPECT_EQ(crc.bytes.size(), frame.bytes.size());
    EXPECT_NE(crc.bytes.back(), frame.bytes.back());
    EXPECT_EQ(Bytes(crc.bytes.begin(), crc.bytes.end() - 1),
              Bytes(frame.bytes.begin(), frame.bytes.end() - 1));
    Reply stop = frame;
    ApplyFault(Parsed("stop"), stop, rng);
    // Without a value, stop leaves 15 of these 20 bytes; with stop=12 exactly 12 remain.
    EXPECT_EQ(stop.bytes, Bytes(frame.bytes.begin(), frame.bytes.begin() + 15));
    stop = frame;
    ApplyFault(Parsed("stop=12"), stop, rng);
    EXPECT_EQ(stop.bytes.size(), 12u);
    Reply other = frame;
    // The bytes still begin like a sheet frame, but the code member decides: under 0x29 badcrc
    // leaves them alone.
    other.code = 0x29;
    ApplyFault(Parsed("badcrc"), other, rng);
    EXPECT_EQ(other.bytes, frame.bytes);
}

// A one-shot frame fault without a code waits for the sheet data instead of being used up.
TEST(SimFaults, FrameFaultWaitsForTheSheetData) {
    FaultPlan plan;
    plan.Add(Parsed("badcrc"));
    std::mt19937 rng(1);
    Reply probe;
    probe.code = 0x04;
    probe.bytes = {0xFB, 0x04};
    // The plan reports 0 faults applied to this short reply and still holds the fault afterwards.
    EXPECT_EQ(plan.Apply(probe, rng), 0);
    EXPECT_FALSE(plan.Empty());
}

TEST(SimFaults, SheetFaultsFireOnceForTheirSheet) {
    VirtualReader reader;
    DeckSheet sheet;
    sheet.block1 = Raster(2, 2);
    // The first fault names start read, the second names no command. The second must therefore
    // pass over both 0x24 requests below and wait for the sheet data.
    sheet.faults = {Parsed("noreply@24"), Parsed("late=300")};
    reader.AddSheet(sheet);
    EXPECT_EQ(reader.FeedAll({0xFA, 0x24}), Bytes{});
    // The silent first request used up noreply@24 but did not lose the sheet, so asking again gets
    // the normal reply with status 0.
    EXPECT_EQ(reader.FeedAll({0xFA, 0x24}), (Bytes{0xFB, 0x24, 0, 0}));
    Reply reply;
    reader.Feed(0xFA, 0, reply);
    ASSERT_TRUE(reader.Feed(0x26, 0, reply));
    EXPECT_EQ(reply.delayMs, 300);  // a sheet fault without a code is for its frame
    // A late frame still counts as a sheet read.
    EXPECT_EQ(reader.Total(), 1u);
}

// A status sheet has no frame to spoil, so its fault acts on the start read reply: the code turns
// from 0x24 into 0x25 while status 7 stays. The fault leaves with its sheet, and the next one
// answers normally.
TEST(SimFaults, FaultOfAStatusSheetFiresOnItsStatus) {
    VirtualReader reader;
    DeckSheet jam;
    jam.status = 7;
    jam.faults = {Parsed("wrongcode@24")};
    reader.AddSheet(jam);
    reader.AddSheet(DeckSheet());
    EXPECT_EQ(reader.FeedAll({0xFA, 0x24}), (Bytes{0xFB, 0x25, 7, 0}));
    EXPECT_EQ(reader.FeedAll({0xFA, 0x24}), (Bytes{0xFB, 0x24, 0, 0}));
}

}  // namespace
}  // namespace quil::sim
