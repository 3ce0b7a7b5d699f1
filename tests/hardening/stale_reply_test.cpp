// A reader whose sheet frames come late, 2,050 ms after FA 26 (the head waits 2,000 ms), while
// it answers later requests in time, with every failed read retried at once. Each sheet carries its
// number as its student number, so a read that returns 0 must carry the number of the sheet fed for
// that call; a late frame is never taken as the answer to a later request.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "exam_answers.h"
#include "sim_rig.h"

namespace quil::test {
namespace {

constexpr int kLateMs = 2050;

std::string Numbered(int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010d", n);
    return digits + kExamAnswers.substr(10);
}

class StaleReply : public ::testing::Test {
  protected:
    void SetUp() override {
        rig = std::make_unique<SimRig>();
        ASSERT_TRUE(rig->Start(ExamFormPath()));
    }
    void Feed(int n, bool late) {
        sim::DeckSheet sheet = rig->Sheet('A', Numbered(n), 500 + static_cast<uint32_t>(n));
        if (late)
            sheet.faults.push_back(sim::Fault{sim::FaultKind::kOvertaken, 0x26, kLateMs, false});
        rig->reader.AddSheet(sheet);
    }
    std::unique_ptr<SimRig> rig;
};

TEST_F(StaleReply, ImmediateRetriesNeverReadAnEarlierSheet) {
    const std::set<int> late = {0, 3, 4, 7};
    const int sheets = 9;
    for (int i = 0; i < sheets; ++i) Feed(i, late.count(i) > 0);
    int reads = 0, failures = 0;
    while (rig->reader.SheetsLeft() > 0) {
        const int fed = sheets - rig->reader.SheetsLeft();
        if (rig->api->read() == 0) {
            ++reads;
            EXPECT_EQ(rig->Result(), Numbered(fed)) << "read " << reads + failures;
            EXPECT_EQ(late.count(fed), 0u) << "sheet " << fed << " came late yet read";
        } else {
            ++failures;
            EXPECT_EQ(rig->api->lastError(), 8);
        }
    }
    // Every sheet on time reads, every late one fails.
    EXPECT_EQ(reads, sheets - static_cast<int>(late.size()));
    EXPECT_EQ(failures, static_cast<int>(late.size()));
}

TEST_F(StaleReply, EveryFrameLateEveryReadFails) {
    rig->reader.AddFault(sim::Fault{sim::FaultKind::kOvertaken, 0x26, kLateMs, true});
    for (int i = 0; i < 3; ++i) Feed(i, false);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig->api->read(), -1) << "read " << i << " took " << rig->Result();
        EXPECT_EQ(rig->api->lastError(), 8);
    }
}

}  // namespace
}  // namespace quil::test
