// The soak: many sheets with random answers through the virtual reader, about 1% of them hit
// by a random fault, and every failed read retried at once, as an impatient application
// does. Every sheet either reads with exactly its answers or is reported failed with the code
// its fault calls for; no wrong answer and no stale one (an earlier sheet's, come late) is
// ever reported as success; the process's resident memory stays flat. SOAK_SHEETS sets the count
// (500 by default, the short run of CI; make soak runs 10,000).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "exam_answers.h"
#include "sim_rig.h"

namespace quil::test {
namespace {

using sim::Fault;
using sim::FaultKind;

struct SheetFault {
    const char* name;
    FaultKind kind;
    int code;     // the command it hits
    int value;    // -1: the kind's default
    int expects;  // the error code the read must report
};

// The faults a sheet can meet on its way: on its status reply (the sheet stays in the feeder
// and the next read takes it) or on its frame (the sheet is lost and reported failed).
const SheetFault kSheetFaults[] = {
    {"silence@24", FaultKind::kNoReply, 0x24, -1, 8},
    {"late@24", FaultKind::kLate, 0x24, 3300, 8},
    {"garbage@24", FaultKind::kGarbage, 0x24, -1, 8},
    {"wrongcode@24", FaultKind::kWrongCode, 0x24, -1, 8},
    {"silence@26", FaultKind::kNoReply, 0x26, -1, 8},
    {"late@26", FaultKind::kLate, 0x26, 2300, 8},
    {"overtaken@26", FaultKind::kOvertaken, 0x26, 2050, 8},
    {"truncate@26", FaultKind::kTruncate, 0x26, -1, 8},
    {"wrongcode@26", FaultKind::kWrongCode, 0x26, -1, 8},
    {"garbage@26", FaultKind::kGarbage, 0x26, -1, 8},
    {"badcrc", FaultKind::kBadCrc, 0x26, -1, 20},
    {"stop", FaultKind::kStopPartWay, 0x26, -1, 8},
    {"drop@26", FaultKind::kDropLine, 0x26, 40, 8},
};
constexpr int kFaultCount = sizeof kSheetFaults / sizeof kSheetFaults[0];

constexpr int kFeederDepth = 20;  // sheets painted ahead of the reads
constexpr int kFaultPerMille = 10;

// Memory is checked where the allocator is the system's: the address sanitizer and memcheck
// hold freed blocks back for a while, which grows the resident set by design.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSystemAllocator = false;
#else
constexpr bool kSystemAllocator = true;
#endif

bool CheckMemory() {
    const char* check = std::getenv("SOAK_RSS_CHECK");
    return kSystemAllocator && (check == nullptr || std::string(check) != "0");
}

int SheetCount() {
    const char* n = std::getenv("SOAK_SHEETS");
    return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 500;
}

struct Planned {
    std::string answers;
    int fault = -1;  // index into kSheetFaults, -1 for none
};

TEST(Soak, EverySheetReadsRightOrFailsWithItsCode) {
    const int sheets = SheetCount();
    auto rig = std::make_unique<SimRig>();
    ASSERT_TRUE(rig->Start(ExamFormPath()));
    ReaderApi& api = *rig->api;

    std::mt19937 rng(20261222);
    // The planned sheets still in the feeder; plan.front() is sheet `planBase`.
    std::deque<Planned> plan;
    int planBase = 0;
    int painted = 0;
    auto topUp = [&] {
        while (painted < sheets && rig->reader.SheetsLeft() < kFeederDepth) {
            Planned p;
            p.answers = RandomExamAnswers(rng);
            const bool faint = rng() % 10 == 0;
            const bool erase = rng() % 10 == 0;
            sim::DeckSheet sheet = rig->Sheet('A', p.answers, rng(), faint, erase);
            if (static_cast<int>(rng() % 1000) < kFaultPerMille) {
                p.fault = static_cast<int>(rng() % kFaultCount);
                const SheetFault& f = kSheetFaults[p.fault];
                sheet.faults.push_back(Fault{f.kind, f.code, f.value, false});
            }
            rig->reader.AddSheet(sheet);
            plan.push_back(p);
            ++painted;
        }
    };

    int read = 0, failedRight = 0, wrong = 0, stale = 0, unexplained = 0, reconnects = 0, calls = 0;
    std::deque<std::string> earlier;  // the answers of the sheets that left the feeder
    std::map<std::string, int> faultsSeen;
    long rssAtTenth = -1;
    double slowestMs = 0;
    const auto started = Clock::now();
    char text[8192 + 3];

    topUp();
    while (rig->reader.SheetsLeft() > 0 || painted < sheets) {
        const int front = painted - rig->reader.SheetsLeft();  // index of the sheet in front
        while (planBase < front) {
            earlier.push_back(plan.front().answers);
            if (earlier.size() > kFeederDepth) earlier.pop_front();
            plan.pop_front(), ++planBase;
        }
        Planned& sheet = plan.front();
        const auto t = Clock::now();
        const int r = api.read();
        slowestMs = std::max(slowestMs, MsSince(t));
        ++calls;
        const int code = api.lastError();
        if (r == 0) {
            const int n = api.getResult(text, 0);
            const std::string got = n < 0 ? "" : std::string(text, static_cast<size_t>(n));
            const bool isStale = got != sheet.answers &&
                                 std::find(earlier.begin(), earlier.end(), got) != earlier.end();
            if (isStale) {
                ++stale;
                ADD_FAILURE() << "sheet " << front << " read as an earlier sheet:\n  " << got;
            } else if (got != sheet.answers) {
                ++wrong;
                ADD_FAILURE() << "sheet " << front << " read as\n  " << got << "\ninstead of\n  "
                              << sheet.answers;
            }
            if (painted - rig->reader.SheetsLeft() != front + 1) {
                ++wrong;
                ADD_FAILURE() << "sheet " << front << " reported read but is still in the feeder";
            }
            ++read;
        } else if (sheet.fault >= 0 && code == kSheetFaults[sheet.fault].expects) {
            ++failedRight;
            ++faultsSeen[kSheetFaults[sheet.fault].name];
            // No pause: the next read goes out at once, while a late reply may still come.
            if (kSheetFaults[sheet.fault].kind == FaultKind::kDropLine) {
                ASSERT_TRUE(rig->Connect());
                ++reconnects;
            }
            sheet.fault = -1;  // a sheet's fault fires once
        } else {
            ++unexplained;
            ADD_FAILURE() << "sheet " << front << " failed with code " << code
                          << (sheet.fault >= 0
                                  ? std::string(" under ") + kSheetFaults[sheet.fault].name
                                  : std::string(" without a fault"));
            if (unexplained > 5) break;
        }
        if (read == sheets / 10 && rssAtTenth < 0) rssAtTenth = RssKb();
        topUp();
    }
    const long rssAtEnd = RssKb();
    const double seconds = MsSince(started) / 1000;

    std::printf("\nsoak: %d sheets, %d calls of KQ_Read in %.1f s (%.1f ms a sheet)\n", sheets,
                calls, seconds, 1000 * seconds / sheets);
    std::printf(
        "soak: read right %d, failed with the right code %d, wrong %d, stale %d, unexplained %d, "
        "searches after a dropped line %d, slowest read %.0f ms\n",
        read, failedRight, wrong, stale, unexplained, reconnects, slowestMs);
    for (const auto& [name, n] : faultsSeen) std::printf("soak:   %-14s %d\n", name.c_str(), n);
    std::printf("soak: resident memory %ld kB after %d sheets, %ld kB at the end (%+ld kB)\n",
                rssAtTenth, sheets / 10, rssAtEnd, rssAtEnd - rssAtTenth);
    std::fflush(stdout);

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(unexplained, 0);
    // Every sheet is accounted for: read right, or lost to a fault on its frame.
    EXPECT_EQ(read + failedRight, calls);
    EXPECT_GE(read, sheets * 95 / 100);
    // Flat: the library allocates nothing per sheet; the painter, the line and this test keep
    // only the sheets in the feeder. 2 MB leaves room for the allocator's own rounding.
    if (CheckMemory()) {
        EXPECT_LT(rssAtEnd - rssAtTenth, 2048);
    }
}

}  // namespace
}  // namespace quil::test
