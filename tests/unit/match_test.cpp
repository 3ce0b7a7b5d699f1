// Matching a sheet to a form of side A, and the test-line check.
#include "recognition/match.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

#include "sim/sheet_frame.h"
#include "support/form_fixture.h"

namespace quil {
namespace {

// matchedForm and defaultForms point at forms inside the set, so a test that uses one set for
// several cases must reset it between them. Sheet varies only the row count, on which the choice
// of a form rests first; the columns stay at 48.
class MatchTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ResetFormSet(*set); }
    void Sheet(int rows, std::initializer_list<std::tuple<int, int, uint8_t>> marks) {
        sim::Raster r(rows, 48);
        for (auto [row, column, v] : marks) r.At(row, column) = v;
        auto frame = sim::EncodeSheetFrame(r, sim::Raster());
        ASSERT_TRUE(image->Decode(frame.data(), static_cast<int>(frame.size())));
    }
    std::unique_ptr<CFormSet> set = std::make_unique<CFormSet>();
    std::unique_ptr<CSheetImage> image = std::make_unique<CSheetImage>();
};

// Only forms with the sheet's row count are candidates. One dark mark among them picks its form;
// two give error 4, even if one form is the default; none falls back on the default form, but only
// if that has the row count as well. Without a candidate the error is 7. Dark means above
// markLevel, here 2, unlike a cell of a field, for which reaching the level is enough.
TEST_F(MatchTest, Outcomes) {
    const struct {
        const char* what;
        std::function<void(CFormSet&)> forms;
        int sheetRows;
        int markA, markB;  // intensities at the marks of slots 0 and 1: (5, 3) and (6, 3)
        char expected;     // 0: none
        int32_t error;     // 99: untouched
    } cases[] = {
        {"row count picks B although only its mark is read",
         [](CFormSet& s) {
             test::DefineForm(s, 0, 'A', 40, 5, 3);
             test::DefineForm(s, 1, 'B', 52, 6, 3);
         },
         52, 0, 9, 'B', 99},
        {"a mark at markLevel is not dark",
         [](CFormSet& s) {
             test::DefineForm(s, 0, 'A', 40, 5, 3);
             test::DefineForm(s, 1, 'B', 40, 6, 3);
         },
         40, 2, 3, 'B', 99},
        {"two dark marks, one of them the default",
         [](CFormSet& s) {
             test::DefineForm(s, 0, 'A', 40, 5, 3);
             s.defaultForms[0] = &test::DefineForm(s, 1, 'B', 40, 6, 3);
         },
         40, 9, 9, 0, 4},
        {"no dark mark: the default form",
         [](CFormSet& s) {
             test::DefineForm(s, 0, 'A', 40, 5, 3);
             s.defaultForms[0] = &test::DefineForm(s, 1, 'B', 40, 6, 3);
         },
         40, 1, 2, 'B', 99},
        {"no dark mark: the default form has another row count",
         [](CFormSet& s) {
             test::DefineForm(s, 0, 'A', 40, 5, 3);
             test::DefineForm(s, 1, 'B', 40, 6, 3);
             s.defaultForms[0] = &test::DefineForm(s, 2, 'C', 52, 6, 3);
         },
         40, 0, 0, 0, 4},
        {"no dark mark and no default form",
         [](CFormSet& s) { test::DefineForm(s, 0, 'A', 40, 5, 3); }, 40, 0, 0, 0, 4},
        {"no slot has the sheet's row count, default or not",
         [](CFormSet& s) { s.defaultForms[0] = &test::DefineForm(s, 0, 'A', 40, 5, 3); }, 44, 9, 9,
         0, 7},
        {"a mark outside the image is never dark",
         [](CFormSet& s) { test::DefineForm(s, 0, 'A', 40, 41, 3); }, 40, 15, 15, 0, 4},
        {"an undefined slot with the row count is a candidate too",
         [](CFormSet& s) {
             test::DefineForm(s, 0, 'A', 40, 5, 3);
             // The slot is left undefined, yet it counts: its mark at (6, 3) is dark as well as
             // A's at (5, 3), and two dark marks give error 4.
             s.Form(0, 1).layout.rowCount = 40;
             s.Form(0, 1).markRow = 6, s.Form(0, 1).markColumn = 3;
         },
         40, 9, 9, 0, 4},
    };
    for (const auto& c : cases) {
        test::ResetFormSet(*set);
        c.forms(*set);
        Sheet(c.sheetRows, {{5, 3, uint8_t(c.markA)}, {6, 3, uint8_t(c.markB)}});
        // This stale match must go in every outcome: the check below compares the pointer with the
        // result, which is nullptr on failure.
        set->matchedForm = &set->Form(0, 25);  // a previous sheet's match
        int32_t error = 99;
        CForm* form = PickForm(*set, *image, error);
        EXPECT_EQ(set->matchedForm, form) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(form, nullptr) << c.what;
        } else {
            ASSERT_NE(form, nullptr) << c.what;
            EXPECT_EQ(form->letter, c.expected) << c.what;
        }
    }
}

// The failure shows in the set's own error, 1, while the caller's error variable is left alone.
// The old match is dropped all the same.
TEST_F(MatchTest, NoDefinedFormMatchesNothing) {
    Sheet(40, {});
    set->matchedForm = &set->Form(0, 0);
    int32_t error = 99;
    EXPECT_EQ(MatchForm(*set, *image, error), nullptr);
    EXPECT_EQ(set->matchedForm, nullptr);
    EXPECT_EQ(error, 99);
    EXPECT_EQ(set->error, 1);
}

TEST_F(MatchTest, MatchFormCountsThenPicks) {
    test::DefineForm(*set, 0, 'A', 40, 5, 3);
    Sheet(40, {{5, 3, 9}});
    int32_t error = 99;
    EXPECT_EQ(MatchForm(*set, *image, error), &set->Form(0, 0));
    EXPECT_EQ(error, 99);
}

// A line passes when all its cells reach the level, so 7, 8, 9, 7 in columns 3 to 6 pass at 7, and
// column 7, which reads 0, breaks the run. Outside the image a cell reads -1, which fails even
// level 0 but passes level -1. The widest run needs its columns limited, since an int counter
// cannot step past INT_MAX.
TEST_F(MatchTest, TestLines) {
    const struct {
        const char* what;
        int row, first, last;
        int level;
        bool passes;
    } cases[] = {
        {"one cell at exactly the level", 10, 3, 3, 7, true},
        {"one cell below the level", 10, 3, 4, 8, false},
        {"the whole dark run", 10, 3, 6, 7, true},
        {"a run reaching a light cell", 10, 3, 7, 7, false},
        {"first column beyond the last tests nothing", 99, 9, 3, 7, true},
        {"a run leaving the image reads -1", 10, 3, 49, 0, false},
        {"a row outside the image", 41, 3, 3, 0, false},
        {"a huge run with level -1 passes, bounded", 10, INT_MIN, INT_MAX, -1, true},
        {"a huge run with level 1 fails", 10, INT_MIN, INT_MAX, 1, false},
    };
    Sheet(40, {{10, 3, 7}, {10, 4, 8}, {10, 5, 9}, {10, 6, 7}});
    for (const auto& c : cases) {
        CForm& form = set->Form(0, 0);
        test::ResetForm(form);
        form.levels.testLineLevel = c.level;
        test::AddTestLine(form, 20, 1, 1);
        // Row 20 is empty and would fail at a level above 0, so the cases that pass at 7 show that
        // this line is skipped.
        form.testLines.entries[0].used = 0;  // an unused entry is never tested
        test::AddTestLine(form, c.row, c.first, c.last);
        EXPECT_EQ(CheckTestLines(form, *image), c.passes) << c.what;
    }
}

}  // namespace
}  // namespace quil
