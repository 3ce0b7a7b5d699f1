// The field report: bounds, margins, verdicts and faintness on sheets built by hand, and its
// agreement with the result text.
#include "recognition/field_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sim/sheet_frame.h"
#include "support/form_fixture.h"

namespace quil {
namespace {

class FieldReportTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ResetForm(*form); }
    // Row `row` of a 40 x 48 sheet holds `cells` from column 1.
    void Sheet(std::initializer_list<std::pair<int, std::vector<int>>> rows) {
        sim::Raster r(40, 48);
        for (const auto& [row, cells] : rows)
            for (std::size_t k = 0; k < cells.size(); ++k)
                r.At(row, 1 + static_cast<int>(k)) = static_cast<uint8_t>(cells[k]);
        auto frame = sim::EncodeSheetFrame(r, sim::Raster());
        ASSERT_TRUE(image->Decode(frame.data(), static_cast<int>(frame.size())));
    }
    // The grading with the given single-class mean and tolerance, mark level 2.
    CSheetGrading Grading(double singleMean, int tolerance) {
        test::LabelsOf(*form, labels);
        return CSheetGrading{image.get(),
                             &form->fields,
                             labels,
                             CMarkLevels{3, 2, tolerance, 5},
                             form->outputStyle,
                             CSheetMeans{singleMean, 0}};
    }
    CFieldReport& Report(const CSheetGrading& grading, int number = 1) {
        EXPECT_TRUE(ReportField(grading, number, *report));
        return *report;
    }
    static std::string Marks(const CFieldReport& r) {
        std::string marks;
        for (int k = 0; k < r.optionCount; ++k) marks += r.options[k].marked ? '1' : '_';
        return marks;
    }

    std::unique_ptr<CForm> form = std::make_unique<CForm>();
    std::unique_ptr<CSheetImage> image = std::make_unique<CSheetImage>();
    std::unique_ptr<CFieldReport> report = std::make_unique<CFieldReport>();
    CLabel labels[kFieldsPerForm];
};

TEST_F(FieldReportTest, LightMarkAtTheBoundHasMarginZero) {
    // A 12 and a 9 with mean 12: 0.75 x 12 = 9 is the bound (the peak's 12 - 2 is higher);
    // the 9 reaches it exactly.
    test::AddOptionList(*form, 1, "ABC");
    test::AddField(*form, 10, 1, 'U', 'S', 1, 1);
    Sheet({{10, {9, 12, 0}}});
    const CFieldReport& r = Report(Grading(12, 2));
    EXPECT_EQ(Marks(r), "11_");
    EXPECT_DOUBLE_EQ(r.options[0].bound, 9);
    EXPECT_DOUBLE_EQ(r.margin, 0);
    EXPECT_EQ(r.verdict, CVerdict::Multiple);
    EXPECT_FALSE(r.faint);
}

TEST_F(FieldReportTest, ErasureResidueJustUnderTheBound) {
    test::AddOptionList(*form, 1, "ABC");
    test::AddField(*form, 10, 1, 'U', 'S', 1, 1);
    Sheet({{10, {12, 8, 0}}});
    const CFieldReport& r = Report(Grading(12, 2));
    EXPECT_EQ(Marks(r), "1__");
    EXPECT_DOUBLE_EQ(r.options[1].bound, 9);
    EXPECT_DOUBLE_EQ(r.margin, 1);  // the residue 8, one under the bound
    EXPECT_EQ(r.verdict, CVerdict::Single);
    EXPECT_EQ(r.character, 'A');
}

TEST_F(FieldReportTest, JoinedFieldBoundRisesWithThePeakBetweenMembers) {
    // Member 0 has only a 4: peak 4 - tolerance 3 = 1, so the bound is the mark level 2 and
    // the 4 is marked by nearness alone (faint). Member 1 brings a 12: 12 - 3 = 9.
    test::AddOptionList(*form, 1, "AB");
    test::AddOptionList(*form, 2, "CD");
    test::AddField(*form, 10, 1, 'U', 'S', 1, 0);
    test::AddField(*form, 11, 1, 'U', 'S', 2, 1);
    Sheet({{10, {4, 0}}, {11, {12, 3}}});
    const CSheetGrading grading = Grading(16, 3);
    EXPECT_EQ(CountFields(form->fields, 100), 1);
    const CFieldReport& r = Report(grading);
    EXPECT_EQ(Marks(r), "1_1_");
    EXPECT_EQ(r.members, 2);
    EXPECT_EQ(r.entry, 0);
    const double bounds[] = {2, 2, 9, 9};
    const int members[] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(r.options[k].bound, bounds[k]) << k;
        EXPECT_EQ(r.options[k].member, members[k]) << k;
    }
    EXPECT_EQ(r.options[2].row, 11);
    EXPECT_EQ(r.options[2].column, 1);
    EXPECT_EQ(r.options[2].label, 'C');
    EXPECT_DOUBLE_EQ(r.margin, 2);
    EXPECT_EQ(r.verdict, CVerdict::Multiple);
    EXPECT_TRUE(r.faint);
}

TEST_F(FieldReportTest, BlankLabelsAreNeverMarkedAndLeaveTheMargin) {
    test::AddOptionList(*form, 1, "A C");
    test::AddOptionList(*form, 2, "   ");
    test::AddField(*form, 10, 1, 'U', 'S', 1, 1);
    test::AddField(*form, 11, 1, 'U', 'S', 2, 1);
    Sheet({{10, {12, 9, 3}}, {11, {12, 12, 12}}});
    const CSheetGrading grading = Grading(12, 2);
    const CFieldReport& r = Report(grading, 1);
    EXPECT_EQ(Marks(r), "1__");
    EXPECT_EQ(r.options[1].label, ' ');
    EXPECT_DOUBLE_EQ(r.margin, 3);  // the blank label's 9 sits on the bound but does not count
    const CFieldReport& all = Report(grading, 2);
    EXPECT_EQ(Marks(all), "___");
    EXPECT_EQ(all.verdict, CVerdict::Blank);
    EXPECT_TRUE(std::isinf(all.margin));
}

TEST_F(FieldReportTest, NumbersEntriesCellsAndCharactersFollowTheResultText) {
    // A block of three fields down the rows, then a joined field; the last options of the
    // block's third field lie beyond the sheet's columns.
    test::AddOptionList(*form, 1, "ABCD");
    test::AddField(*form, 10, 46, 'U', 'S', 1, 3, 'R');
    test::AddField(*form, 20, 1, 'U', 'M', 1, 0);
    test::AddField(*form, 21, 1, 'U', 'M', 1, 1);
    Sheet({{10, {}}, {20, {9, 0, 9}}});
    CLabel text[kFieldsPerForm];
    test::LabelsOf(*form, text);
    char buffer[16] = {};
    int position = 0;
    ASSERT_TRUE(ReadFields(form->fields, text, *image, form->levels, form->outputStyle, buffer,
                           sizeof buffer, position));
    ASSERT_EQ(position, 4);
    test::LabelsOf(*form, labels);
    const CSheetGrading grading =
        GradeSheet(form->fields, labels, *image, form->levels, form->outputStyle);
    EXPECT_EQ(CountFields(form->fields, 100), 4);
    EXPECT_EQ(CountFields(form->fields, 2), 2);
    for (int number = 1; number <= 4; ++number) {
        const CFieldReport& r = Report(grading, number);
        EXPECT_EQ(r.number, number);
        EXPECT_EQ(r.character, buffer[number - 1]) << number;
        EXPECT_EQ(r.entry, number <= 3 ? 0 : 1);
    }
    const CFieldReport& third = Report(grading, 3);
    EXPECT_EQ(third.options[0].row, 12);
    EXPECT_EQ(third.options[0].column, 46);
    EXPECT_EQ(third.options[3].column, 49);
    EXPECT_EQ(third.options[3].intensity, -1);
    EXPECT_EQ(Report(grading, 4).kind, 'M');
    EXPECT_FALSE(ReportField(grading, 0, *report));
    EXPECT_FALSE(ReportField(grading, 5, *report));
}

}  // namespace
}  // namespace quil
