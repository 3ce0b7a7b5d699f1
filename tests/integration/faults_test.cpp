// A troubled reader: every fault the virtual reader can inject, against the loaded library. The
// library reports the right code, returns within the time-out of the exchange that failed plus
// a generous margin (a loaded machine must stay green), and the next transaction succeeds once
// the line is quiet again. A dropped line is recovered by a new search.
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "session.h"

namespace quil::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMarginMs = 1500;
// Long enough for a late reply or the rest of a damaged one to have reached the line, so the
// purge that opens the next exchange discards it.
constexpr int kQuietMs = 700;

const char kExam[] = "examples/forms/exam.txt";
const std::string kFirst = "202401357907ABCDDCBA-*BBCCAADD-ACDAB*-ABCDDABCABCDABEABCD-*EDAPFOGK";
const std::string kSecond = "987654321001DCBA--**DCBAABCD--**DCBAABCDABCDDCBA--**EDCBA-*ABCFHKOP";

struct SheetFault {
    const char* name;
    const char* fault;  // on the first sheet; empty: none
    int status;         // the reader's status for the first sheet instead of reading it
    int error;          // what KQ_GetLastError reports after the failed read
    int limitMs;        // the time-outs the failing read may use up
    bool sheetStays;    // the fault hit 0x24: the first sheet is still in the feeder
};

void PrintTo(const SheetFault& c, std::ostream* os) { *os << c.name; }

// Time-outs of the read: 3000 ms for the status, 2000 ms for the head, 333 ms per payload read.
const SheetFault kSheetFaults[] = {
    {"StatusSilent", "noreply@24", 0, 8, 3000, true},
    {"StatusLate", "late=3400@24", 0, 8, 3000, true},
    {"StatusTruncated", "truncate=3@24", 0, 8, 3000, true},
    {"StatusWrongCode", "wrongcode@24", 0, 8, 0, true},
    {"StatusAfterGarbage", "garbage=3@24", 0, 8, 0, true},
    {"DoublePage", "", 3, 3, 0, false},
    {"SignedStatus", "", 0x85, -123, 0, false},
    {"FrameSilent", "noreply@26", 0, 8, 2000, false},
    {"FrameLate", "late=2600@26", 0, 8, 2000, false},
    {"HeadTruncated", "truncate=6@26", 0, 8, 2000, false},
    {"FrameWrongCode", "wrongcode@26", 0, 8, 0, false},
    {"FrameAfterGarbage", "garbage=5@26", 0, 8, 2333, false},
    {"CorruptCrc", "badcrc", 0, 20, 0, false},
    {"PartialFrame", "stop", 0, 8, 333, false},
};

class SheetFaults : public Session, public ::testing::WithParamInterface<SheetFault> {};

TEST_P(SheetFaults, ReportedAndSurvived) {
    const SheetFault& c = GetParam();
    LoadForms(kExam);
    sim::DeckSheet first, second;
    std::string error;
    ASSERT_TRUE(painter.Paint('A', kFirst, {}, first, &error)) << error;
    ASSERT_TRUE(painter.Paint('A', kSecond, {}, second, &error)) << error;
    first.status = c.status;
    if (*c.fault) {
        sim::Fault f;
        ASSERT_TRUE(sim::ParseFault(c.fault, f, &error)) << error;
        first.faults.push_back(f);
    }
    line->reader.AddSheet(first);
    line->reader.AddSheet(second);

    const auto start = Clock::now();
    EXPECT_EQ(api.KQ_Read(), -1);
    EXPECT_LT(ElapsedMs(start), c.limitMs + kMarginMs);
    EXPECT_EQ(api.KQ_GetLastError(), c.error);

    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    ASSERT_EQ(api.KQ_Read(), 0) << "error " << api.KQ_GetLastError();
    EXPECT_EQ(Visible(Result(0)), Visible(c.sheetStays ? kFirst : kSecond));
}

INSTANTIATE_TEST_SUITE_P(Read, SheetFaults, ::testing::ValuesIn(kSheetFaults),
                         [](const ::testing::TestParamInfo<SheetFault>& info) {
                             return std::string(info.param.name);
                         });

// Faults on the replies of other commands, each exercised through the export that sends it.
struct CommandFault {
    const char* name;
    const char* fault;
    int limitMs;
    // Runs the export; true when it reported success.
    bool (*call)(const Api&);
};

void PrintTo(const CommandFault& c, std::ostream* os) { *os << c.name; }

bool Version(const Api& api) {
    char text[8] = {};
    return api.KQ_SysCmd(23, text) == 1 && std::string(text) == "2.1";
}
bool Serial(const Api& api) {
    char text[17] = {};
    return api.KQ_GetSerial(text) == 8 && std::string(text) == "QS000001";
}
bool Total(const Api& api) { return api.KQ_ReadTotal() == 77; }
bool Reading(const Api& api) { return api.KQ_IsReading() == 0; }
bool PassSheet(const Api& api) { return api.KQ_PassSheet(); }
bool ItemCount(const Api& api) {
    int32_t n = 0;
    return api.KQ_SysCmd(17, &n) == 1 && n == 48;
}
bool UserBlock(const Api& api) {
    uint8_t block[129] = {};
    return api.KQ_SysCmd(20, block) == 1 && block[128] == 0 && block[0] != 0;
}

const CommandFault kCommandFaults[] = {
    {"VersionSilent", "noreply@54", 333, Version},
    {"SerialWrongCode", "wrongcode@48", 333, Serial},
    {"TotalTruncated", "truncate=4@4A", 333, Total},
    {"ReadingStateLate", "late=600@25", 333, Reading},
    {"PassSheetAfterGarbage", "garbage=2@03", 2000, PassSheet},
    {"ItemCountSilent", "noreply@4E", 333, ItemCount},
    {"UserBlockTruncated", "truncate=100@52", 333, UserBlock},
};

class CommandFaults : public Session, public ::testing::WithParamInterface<CommandFault> {};

TEST_P(CommandFaults, ReportedAndSurvived) {
    const CommandFault& c = GetParam();
    line->reader.SetTotal(77);
    sim::Fault f;
    std::string error;
    ASSERT_TRUE(sim::ParseFault(c.fault, f, &error)) << error;
    line->reader.AddFault(f);
    const auto start = Clock::now();
    EXPECT_FALSE(c.call(api));
    EXPECT_LT(ElapsedMs(start), c.limitMs + kMarginMs);
    EXPECT_EQ(api.KQ_GetLastError(), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    EXPECT_TRUE(c.call(api));
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandFaults, ::testing::ValuesIn(kCommandFaults),
                         [](const ::testing::TestParamInfo<CommandFault>& info) {
                             return std::string(info.param.name);
                         });

class DroppedLine : public Session {
  protected:
    // The simulator brings a new device after the drop; the library is pointed at it.
    void AwaitNewDevice() {
        for (int i = 0; i < 200 && line->Reopens() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(line->Reopens(), 1);
        line->PointLibraryHere();
    }
};

TEST_F(DroppedLine, InTheMiddleOfASheetFrame) {
    LoadForms(kExam);
    sim::DeckSheet first, second;
    std::string error;
    ASSERT_TRUE(painter.Paint('A', kFirst, {}, first, &error)) << error;
    ASSERT_TRUE(painter.Paint('A', kSecond, {}, second, &error)) << error;
    sim::Fault drop;
    ASSERT_TRUE(sim::ParseFault("drop=40@26", drop, &error)) << error;
    first.faults.push_back(drop);
    line->reader.AddSheet(first);
    line->reader.AddSheet(second);
    const auto start = Clock::now();
    EXPECT_EQ(api.KQ_Read(), -1);
    EXPECT_LT(ElapsedMs(start), 2333 + kMarginMs);
    EXPECT_EQ(api.KQ_GetLastError(), 8);
    // The old device is gone: exchanges fail at once, and nothing crashes.
    EXPECT_EQ(api.KQ_ReadTotal(), 0);
    EXPECT_EQ(api.KQ_GetLastError(), 8);
    AwaitNewDevice();
    ASSERT_NE(api.KQ_Installed(0), 0);
    // The reader kept its form block across the drop. A load of no file fails with 21 and
    // leaves the forms held as they are.
    char path[] = "";
    char empty[1] = {0};
    EXPECT_EQ(api.KQ_LoadForm(path, empty), -1);
    EXPECT_EQ(api.KQ_GetLastError(), 21);
    ASSERT_EQ(api.KQ_Read(), 0) << "error " << api.KQ_GetLastError();
    EXPECT_EQ(Result(0), kSecond);
}

TEST_F(DroppedLine, OnAServiceReply) {
    sim::Fault drop;
    std::string error;
    ASSERT_TRUE(sim::ParseFault("drop=2@54", drop, &error)) << error;
    line->reader.AddFault(drop);
    char version[8] = {};
    EXPECT_EQ(api.KQ_SysCmd(23, version), 0);
    EXPECT_EQ(api.KQ_GetLastError(), 8);
    AwaitNewDevice();
    EXPECT_NE(api.KQ_Installed(0), 0);
    EXPECT_EQ(api.KQ_SysCmd(23, version), 1);
    EXPECT_STREQ(version, "2.1");
}

}  // namespace
}  // namespace quil::test
