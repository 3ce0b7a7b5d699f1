// Mark detection: sheet means, peaks, grading, blocks and joined fields.
#include "recognition/marks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "recognition/field_report.h"
#include "sim/sheet_frame.h"
#include "support/form_fixture.h"

namespace quil {
namespace {

const char kLong[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!";

// The form and the sheet image are filled separately and meet only in the call under test: Sheet
// fills the image, the support functions add lists and fields to the form, and Read turns both
// into the result text. Rows and columns count from 1, and an unlisted cell reads 0.
class MarksTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ResetForm(*form); }
    // A sheet with the given cells, (row, column, intensity).
    void Sheet(std::initializer_list<std::tuple<int, int, int>> cells, int rows = 40,
               int columns = 48) {
        sim::Raster r(rows, columns);
        for (auto [row, column, v] : cells) r.At(row, column) = static_cast<uint8_t>(v);
        auto frame = sim::EncodeSheetFrame(r, sim::Raster());
        ASSERT_TRUE(image->Decode(frame.data(), static_cast<int>(frame.size())));
    }
    std::string Read(int size = 8192) {
        CLabel labels[kFieldsPerForm];
        test::LabelsOf(*form, labels);
        // One byte more than the reader is told about, filled with '#': a write past size changes
        // that last byte and is caught below.
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
        int position = 0;
        EXPECT_TRUE(ReadFields(form->fields, labels, *image, form->levels, form->outputStyle,
                               buffer.data(), size, position));
        EXPECT_EQ(buffer[static_cast<size_t>(size)], '#');
        return std::string(buffer.data(), static_cast<size_t>(position));
    }
    std::unique_ptr<CForm> form = std::make_unique<CForm>();
    std::unique_ptr<CSheetImage> image = std::make_unique<CSheetImage>();
};

TEST_F(MarksTest, WeighEntryCountsTwoIndependentTests) {
    Sheet({{10, 1, 3}, {10, 2, 5}, {10, 3, 1}});
    CField entry{1, 10, 1, 'U', 'S', 1, 1, 'R'};
    CWeight w = WeighEntry(*image, entry, 3, 2);
    EXPECT_EQ(w.sum, 13);  // 3 once, 5 twice, 1 not at all
    EXPECT_EQ(w.weight, 3);
    // With level 6 the 3 drops out and the 5 still counts once, so the second threshold does not
    // depend on the level passed in.
    w = WeighEntry(*image, entry, 3, 6);
    EXPECT_EQ(w.sum, 5);
    EXPECT_EQ(w.weight, 1);
}

TEST_F(MarksTest, MeansByKindClass) {
    Sheet({{10, 1, 3}, {10, 2, 5}, {11, 1, 6}, {12, 1, 4}, {13, 1, 9}, {14, 1, 4}, {15, 1, 4}});
    test::AddOptionList(*form, 1, "AB");
    test::AddField(*form, 10, 1, 'U', 'S', 1, 1);
    test::AddField(*form, 11, 1, 'U', 's', 1, 1);  // s counts into the multi class
    test::AddField(*form, 12, 1, 'U', 'M', 1, 1);
    test::AddField(*form, 13, 1, 'U', 'b', 1, 1);  // b into neither
    test::AddField(*form, 14, 1, 'U', 'B', 1, 2);  // both fields of a block weigh: rows 14, 15
    CLabel labels[kFieldsPerForm];
    test::LabelsOf(*form, labels);
    CSheetMeans m = MeasureMeans(*image, form->fields, labels, form->levels);
    EXPECT_DOUBLE_EQ(m.singleMean, 13.0 / 3);
    // 6, 4, 4 and 4 pass both tests and count twice: sum 36 over weight 8 is 4.5. The 9 of the b
    // field would raise the mean if it weighed.
    EXPECT_DOUBLE_EQ(m.multiMean, (12.0 + 8 + 16) / 8);
    // Entry 0 is the only field of the single class; without it the class has weight 0, and the
    // mean is 0 instead of a division by zero.
    form->fields.entries[0].used = 0;
    m = MeasureMeans(*image, form->fields, labels, form->levels);
    EXPECT_DOUBLE_EQ(m.singleMean, 0);
}

// A cell is marked when its label is not blank, it reaches markLevel, and it either reaches three
// quarters of its class mean or lies less than the tolerance below the peak. In the second case
// three quarters of 11 is 8.25, so 5 and 4 miss the mean but pass by the tolerance, 4 being 1
// below the peak.
TEST_F(MarksTest, Grading) {
    const struct {
        const char* what;
        char kind;
        std::vector<int> cells;
        double single, multi;
        int markLevel;
        const char* labels;
        const char* expected;
    } cases[] = {
        {"clear mark among light ones", 'S', {12, 3, 2}, 11, 0, 2, "ABC", "1__"},
        {"faint marks near the peak", 'S', {5, 4, 0}, 11, 0, 2, "ABC", "11_"},
        {"mean 0 marks all that reach markLevel", 'S', {2, 9, 1}, 0, 0, 2, "ABC", "11_"},
        {"below markLevel is never marked", 'S', {5, 5}, 0, 0, 6, "AB", "__"},
        {"s is graded against the single mean", 's', {12, 3}, 11, 0, 2, "AB", "1_"},
        {"S uses the single tolerance", 'S', {12, 8}, 11, 0, 2, "AB", "1_"},
        {"M uses the multi tolerance", 'M', {12, 8}, 0, 11, 2, "AB", "11"},
        {"M beyond the multi tolerance", 'M', {12, 6}, 0, 11, 2, "AB", "1_"},
        {"b against the multi mean", 'b', {12, 3}, 0, 11, 2, "AB", "1_"},
        {"a blank label is never marked", 'S', {9, 9, 9}, 0, 0, 2, "A C", "1_1"},
        {"the tolerance is strict", 'S', {10, 8}, 20, 0, 2, "AB", "1_"},
        {"three quarters of the mean is enough", 'S', {12, 6}, 8, 0, 2, "AB", "11"},
    };
    for (const auto& c : cases) {
        Sheet({});
        sim::Raster r(40, 48);
        for (size_t k = 0; k < c.cells.size(); ++k)
            r.At(10, 1 + static_cast<int>(k)) = uint8_t(c.cells[k]);
        auto frame = sim::EncodeSheetFrame(r, sim::Raster());
        ASSERT_TRUE(image->Decode(frame.data(), static_cast<int>(frame.size())));
        CMarkLevels levels{3, c.markLevel, 2, 5};
        test::ResetForm(*form);
        test::AddOptionList(*form, 1, c.labels);
        test::AddField(*form, 10, 1, 'U', c.kind, 1, 1, 'R');
        CLabel labels[kFieldsPerForm];
        test::LabelsOf(*form, labels);
        // The grader of the result text, with the sheet means the case gives.
        const CSheetGrading grading{image.get(), &form->fields,     labels,
                                    levels,      form->outputStyle, {c.single, c.multi}};
        CFieldReport report;
        ASSERT_TRUE(ReportField(grading, 1, report)) << c.what;
        std::string marks;
        for (int k = 0; k < report.optionCount; ++k) marks += report.options[k].marked ? '1' : '_';
        EXPECT_EQ(marks, c.expected) << c.what;
        EXPECT_EQ(report.optionCount, static_cast<int>(c.cells.size())) << c.what;
    }
}

TEST_F(MarksTest, FieldCellsStepAndReadMinusOneOutside) {
    Sheet({{10, 47, 3}, {10, 48, 4}, {11, 5, 6}, {12, 5, 7}});
    int cells[4];
    // Columns 49 and 50 lie past the last one, 48, and read -1, which keeps them apart from an
    // empty cell's 0.
    FieldCells(*image, CField{1, 10, 47, 'U', 'S', 1, 1, 'R'}, 0, 4, cells);
    EXPECT_EQ(std::vector<int>(cells, cells + 4), (std::vector<int>{3, 4, -1, -1}));
    FieldCells(*image, CField{1, 10, 5, 'R', 'S', 1, 1, 'U'}, 0, 3, cells);
    EXPECT_EQ(std::vector<int>(cells, cells + 3), (std::vector<int>{0, 6, 7}));
    FieldCells(*image, CField{1, 12, 6, 'L', 'S', 1, 1, 'D'}, 1, 3, cells);  // from (12, 5)
    EXPECT_EQ(std::vector<int>(cells, cells + 3), (std::vector<int>{7, 6, 0}));
    FieldCells(*image, CField{1, 1, 1, 'X', 'S', 1, 1, 'X'}, 2, 2, cells);  // no step
    EXPECT_EQ(std::vector<int>(cells, cells + 2), (std::vector<int>{0, 0}));
}

TEST_F(MarksTest, BlockReadsFieldsAlongTheFieldStep) {
    Sheet({{10, 2, 9}, {11, 1, 9}});
    test::AddOptionList(*form, 1, "AB");
    test::AddField(*form, 10, 1, 'U', 'S', 1, 3, 'R');
    EXPECT_EQ(Read(), "BA.");
}

TEST_F(MarksTest, JoinedFieldIsOneCharacterGradedOnFieldZero) {
    // The closing entry's count 3 weighs its rows 22 to 24 into the means, but only row 22
    // is graded.
    Sheet({{21, 2, 9}, {23, 1, 9}, {24, 1, 9}});
    test::AddOptionList(*form, 1, "AB");
    test::AddOptionList(*form, 2, "CD");
    test::AddOptionList(*form, 3, "EF");
    // A count of 0 joins an entry to the one after it: rows 20, 21 and 22 share the options A to
    // F, and (21, 2) is the fourth, D. Row 30 stands alone and gives the full stop.
    test::AddField(*form, 20, 1, 'U', 'S', 1, 0);
    test::AddField(*form, 21, 1, 'U', 'S', 2, 0);
    test::AddField(*form, 22, 1, 'U', 'S', 3, 3, 'R');
    test::AddField(*form, 30, 1, 'U', 'S', 1, 1);
    EXPECT_EQ(Read(), "D.");
}

// The kind m writes the marks as a number with the first option as the lowest bit: 1 + 2 + 4 = 7.
// Three quarters of the mean is 5.25, which the 5 and the 4 miss.
TEST_F(MarksTest, JoinedPeakGrowsMemberByMember) {
    // Single mean 42 / 6 = 7, so 5 and 4 pass only by the tolerance against their own
    // member's peak, not against the later 12.
    Sheet({{20, 1, 5}, {20, 2, 4}, {21, 1, 12}});
    test::AddOptionList(*form, 1, "AB");
    test::AddOptionList(*form, 2, "CD");
    test::AddField(*form, 20, 1, 'U', 'S', 1, 0);
    test::AddField(*form, 21, 1, 'U', 'S', 2, 0);
    test::AddField(*form, 22, 1, 'U', 'm', 99, 1);  // closes; no list, no options
    EXPECT_EQ(Read(), "7");                         // marks "111_"
}

TEST_F(MarksTest, JoinedPeakStartsAtZeroForEachField) {
    Sheet({{20, 1, 12}, {22, 1, 5}, {22, 2, 4}});
    // With tolerance 2 the 4 passes at 1 below its own peak 5; a 12 carried over from the first
    // field would leave both 5 and 4 out.
    form->levels.singleTolerance = 2;
    test::AddOptionList(*form, 1, "AB");
    test::AddField(*form, 20, 1, 'U', 'S', 1, 0);
    test::AddField(*form, 21, 1, 'U', 'm', 1, 1);
    test::AddField(*form, 22, 1, 'U', 'S', 1, 0);
    test::AddField(*form, 23, 1, 'U', 'm', 1, 1);
    // Means: S class 24+10+8 over 6 = 7: the 5 and 4 pass only by the tolerance to peak 5.
    EXPECT_EQ(Read(), "13");
}

// No entry with a count above 0 follows, so the end of the used entries closes the field. A and D
// are marked: 1 + 8 = 9.
TEST_F(MarksTest, UnclosedJoinedFieldEndsAtTheLastUsedEntry) {
    Sheet({{30, 1, 9}, {31, 2, 9}});
    test::AddOptionList(*form, 1, "AB");
    test::AddOptionList(*form, 2, "CD");
    test::AddField(*form, 10, 1, 'U', 'S', 1, 1);
    test::AddField(*form, 30, 1, 'U', 'S', 1, 0);
    test::AddField(*form, 31, 1, 'U', 'm', 2, 0);  // the kind of the last member codes it
    EXPECT_EQ(Read(), ".9");                       // marks "1__1"
}

TEST_F(MarksTest, JoinedFieldGradesAtMost119Options) {
    // Members of 63 options down the rows: options 119 and on (member 2 from its option 56,
    // all of member 3) neither raise the peak nor get a mark.
    Sheet({{1, 1, 3}, {60, 2, 12}, {5, 3, 12}}, 64, 4);
    form->levels.markLevel = 2;
    test::AddOptionList(*form, 1, kLong);
    test::AddField(*form, 1, 1, 'R', 'S', 1, 0);
    test::AddField(*form, 1, 2, 'R', 'S', 1, 0);
    test::AddField(*form, 1, 3, 'R', 'S', 1, 1);
    EXPECT_EQ(Read(), "A");
}

// Three entries give four characters, the B block one for each of its 2 fields. An S or M field
// without options reads as a full stop, a B field as 0.
TEST_F(MarksTest, MissingOptionListGivesNoOptionsButOneCharacter) {
    Sheet({{10, 1, 9}});
    test::AddField(*form, 10, 1, 'U', 'S', 50, 1);
    test::AddField(*form, 10, 1, 'U', 'M', 50, 1);
    test::AddField(*form, 10, 1, 'U', 'B', 50, 2);
    EXPECT_EQ(Read(), "..00");
}

TEST_F(MarksTest, StopsAtTheEndOfTheBuffer) {
    Sheet({});
    test::AddOptionList(*form, 1, "AB");
    // 3 entries of 5 fields make 15 characters; with room for 7 the reading ends inside the second
    // entry, and the '#' check in Read shows that no eighth is written.
    for (int i = 0; i < 3; ++i) test::AddField(*form, 10, 1, 'U', 'S', 1, 5);
    EXPECT_EQ(Read(7), ".......");
    EXPECT_EQ(Read().size(), 15u);
}

TEST_F(MarksTest, SameSheetSameText) {
    Sheet({{10, 2, 9}, {11, 1, 5}});
    test::AddOptionList(*form, 1, "AB");
    test::AddField(*form, 10, 1, 'U', 'S', 1, 2);
    EXPECT_EQ(Read(), Read());
}

}  // namespace
}  // namespace quil
