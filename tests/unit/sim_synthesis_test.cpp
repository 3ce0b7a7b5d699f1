// Sheet synthesis: characters -> marks (the inverse of answer coding), and painted sheets that
// grade as intended.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/form_builder.h"
#include "sim/raster_file.h"
#include "sim/synthesis.h"

namespace quil::sim {
namespace {

// A stopgap transcription of answer coding, to check the inverse against until the round trip
// through the library's recognition replaces it.
char EncodeForTest(char kind, const std::string& labels, const std::string& marks,
                   const COutputStyle& style) {
    // Indexed by style.mode for kind 'M' and then by the bit mask of the marked labels. Row 0 also
    // supplies the hex digits for 'B' and 'b'. Row 1 has 32 characters, the others 16; mode 4 has
    // no row and returns before the lookup.
    static const char* rows[] = {"0123456789ABCDEF", ".ABHCPFGDIJKLMNOEQRSTUVWXYZ[\\]^_",
                                 "PABECFHKDGILJMNO", "*ABCDEFGHIJKLMNO"};
    // `only` ends up as the index of the last mark, so it names the answer just when count is 1.
    int count = 0, only = -1;
    unsigned positional = 0;
    int sum = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (marks[i] != '1') continue;
        ++count;
        only = static_cast<int>(i);
        // Bit i stands for position i whatever its label: "11_1" sets bits 0, 1 and 3, which is
        // 11.
        if (i < 8) positional |= 1u << i;
        // strchr also finds the terminating zero of "1248", so a zero label needs the extra test;
        // without it, '\0' - '0' would be added to the sum.
        if (i < 8 && std::strchr("1248", labels[i]) && labels[i]) sum += labels[i] - '0';
    }
    switch (kind) {
        case 'S':
        case 's':
            // 'S' and 's' differ only when several options are marked: 'S' gives the style's
            // multiple character, 's' gives '0'.
            if (count == 0) return style.blankChar;
            if (count == 1) return labels[static_cast<std::size_t>(only)];
            return kind == 'S' ? style.multiChar : '0';
        case 'm':
            // "11_1" gives 48 + 11 = 59, which is ';'.
            return static_cast<char>(48 + positional);
        case 'M': {
            if (style.mode == 4) return static_cast<char>(48 + positional);
            // The first label fixes which character counts as bit 0: 'A' for letters, '0' for
            // lists that start at 0, otherwise '1'.
            char base = labels[0] >= 'A' && labels[0] <= 'Z' ? 'A' : labels[0] == '0' ? '0' : '1';
            unsigned mask = 0;
            for (std::size_t i = 0; i < marks.size(); ++i) {
                // A marked position contributes its label, any other the mark character itself.
                // '_' lies outside all three ranges, but a mark on a blank label stays '1', which
                // sets a bit when the labels are digits.
                char c = marks[i] == '1' && labels[i] != ' ' ? labels[i] : marks[i];
                // Marks "1_1_" on ABCD give A and C, bits 0 and 2, mask 5. That reads 'P' in row
                // 1, 'F' in row 2 and 'E' in row 3.
                if (c >= base && c < base + 7) mask |= 1u << (c - base);
            }
            unsigned length = style.mode == 1 ? 32 : 16;
            // A mask past the row has no character: the fifth label alone gives 16, which row 1
            // still holds and rows 2 and 3 do not.
            return mask < length ? rows[style.mode][mask] : '\0';
        }
        case 'B':
            // Marks 8 and 4 sum to 12, more than one decimal digit, so 'B' reports several marks.
            // 'b' can still write it as 'C' and gives up above 15.
            return sum > 9 ? style.multiChar : rows[0][sum];
        case 'b':
            return sum > 15 ? '\0' : rows[0][sum];
        default:
            return '?';
    }
}

COutputStyle Style(int mode) { return COutputStyle{mode, '.', '>'}; }

// Builds a field of a single member: all options sit in row 1 at columns 1, 2 and so on, and the
// one entry in memberEnds closes the member after the last label.
ResultField Field(char kind, const std::string& labels) {
    ResultField f;
    f.kind = kind;
    f.labels = labels;
    for (std::size_t i = 0; i < labels.size(); ++i)
        f.cells.push_back({1, static_cast<int>(i) + 1, kind});
    f.memberEnds = {labels.size()};
    return f;
}

// Writes marks in the notation that EncodeForTest reads and the expected strings use: '1' for
// marked, '_' for unmarked.
std::string MarkString(const std::vector<bool>& marks) {
    std::string s;
    for (bool m : marks) s += m ? '1' : '_';
    return s;
}

TEST(SimSynthesis, InverseOfTheCodingCases) {
    const struct {
        char kind;
        const char* labels;
        int mode;
        char wanted;
        // Refusals to note: 's' writes '0' for several marks, so it cannot yield '>'; 'E' is entry
        // 16 of row 1 and needs a fifth label; '4' for 'm' needs bit 2, which falls on the blank
        // label of "AB D".
        const char* marks;  // null: the character cannot be read from this field
    } cases[] = {
        {'S', "ABCD", 1, 'B', "_1__"},   {'S', "ABCD", 1, '.', "____"},
        {'S', "ABCD", 1, '>', "11__"},   {'S', "ABCD", 1, 'E', nullptr},
        {'S', "AB D", 1, 'D', "___1"},   {'s', "ABCD", 1, '0', "11__"},
        {'s', "ABCD", 1, '>', nullptr},  {'M', "ABCD", 2, 'F', "1_1_"},
        {'M', "ABCD", 1, 'P', "1_1_"},   {'M', "ABCD", 3, 'E', "1_1_"},
        {'M', "ABCD", 4, '5', "1_1_"},   {'M', "ABCDE", 2, '\0', "____1"},
        {'M', "12345", 1, 'H', "11___"}, {'M', "ABCD", 2, 'P', "____"},
        {'M', "ABCD", 1, 'E', nullptr},  {'m', "ABCD", 1, ';', "11_1"},
        {'m', "AB D", 1, '4', nullptr},  {'B', "8421", 1, '9', "1__1"},
        {'B', "8421", 1, '0', "____"},   {'B', "8421", 1, '>', "11__"},
        {'b', "8421", 1, 'F', "1111"},   {'b', "8421", 1, '\0', nullptr},
    };
    for (const auto& c : cases) {
        std::vector<bool> marks;
        std::string error;
        bool ok = MarksFor(Field(c.kind, c.labels), Style(c.mode), c.wanted, marks, &error);
        std::string what = std::string(1, c.kind) + " " + c.labels + " mode " +
                           std::to_string(c.mode) + " '" + c.wanted + "'";
        if (!c.marks) {
            EXPECT_FALSE(ok) << what;
            EXPECT_FALSE(error.empty()) << what;
            continue;
        }
        ASSERT_TRUE(ok) << what << ": " << error;
        EXPECT_EQ(MarkString(marks), c.marks) << what;
    }
}

// Every character a kind can yield comes back through the coding from the marks the inverse
// chose.
TEST(SimSynthesis, InverseRoundTripsEveryCharacter) {
    const struct {
        char kind;
        const char* labels;
        int mode;
        // A std::string and not a char pointer, because '\0' is one of the characters to produce
        // and would end a C string.
        std::string characters;
    } cases[] = {
        {'S', "ABCD", 1, ".>ABCD"},
        {'s', "ABCD", 1, ".0ABCD"},
        {'M', "ABCDE", 1, std::string(".ABHCPFGDIJKLMNOEQRSTUVWXYZ[\\]^_")},
        {'M', "ABCDE", 2, std::string("PABECFHKDGILJMNO") + '\0'},
        {'M', "ABCDE", 3, std::string("*ABCDEFGHIJKLMNO") + '\0'},
        {'M', "01234", 2, "PABECFHKDGILJMNO"},
        {'M', "12345", 3, "*ABCDEFGHIJKLMNO"},
        {'M', "ABCD", 4, "0123456789:;<=>?"},
        {'m', "ABCD", 1, "0123456789:;<=>?"},
        {'B', "8421", 1, "0123456789>"},
        {'b', "8421", 1, "0123456789ABCDEF"},
        {'b', "88421", 1, std::string("0123456789ABCDEF") + '\0'},
    };
    for (const auto& c : cases) {
        ResultField f = Field(c.kind, c.labels);
        for (char wanted : c.characters) {
            std::vector<bool> marks;
            std::string error;
            ASSERT_TRUE(MarksFor(f, Style(c.mode), wanted, marks, &error))
                << c.kind << " mode " << c.mode << " " << int(wanted) << ": " << error;
            // Compares characters and not marks, since several mark sets can give the same one:
            // with labels 88421 either 8 makes '8'.
            EXPECT_EQ(EncodeForTest(c.kind, c.labels, MarkString(marks), Style(c.mode)), wanted)
                << c.kind << " " << c.labels << " mode " << c.mode << " wanted " << int(wanted);
        }
    }
}

// A form with one field of every kind, a block of two and a joined field.
std::unique_ptr<CForm> SampleForm() {
    // The eight answer positions are S, S, M, m, B, b, s and the joined S. In "AB.;9F0C" the 'A'
    // and 'B' thus go to the block in rows 3 and 4, and the 'C' to the pair of rows 10 and 11.
    auto form = std::make_unique<CForm>();
    StartForm(*form, 'A', 1, 1, 20);
    SetLevels(*form, 8, 2, 2, 2);
    AddTestLine(*form, 1, 3, 6);
    AddOptionList(*form, 1, "ABCD");
    AddOptionList(*form, 2, "8421");
    AddField(*form, 3, 2, 'U', 'S', 1, 2, 'R');  // fields 1, 2: rows 3 and 4
    AddField(*form, 5, 2, 'U', 'M', 1, 1, 'R');
    AddField(*form, 6, 2, 'U', 'm', 1, 1, 'R');
    AddField(*form, 7, 2, 'U', 'B', 2, 1, 'R');
    AddField(*form, 8, 2, 'U', 'b', 2, 1, 'R');
    AddField(*form, 9, 2, 'U', 's', 1, 1, 'R');
    AddField(*form, 10, 2, 'U', 'S', 1, 0, 'R');  // joined with the next entry: field 8
    AddField(*form, 11, 2, 'U', 'S', 1, 1, 'R');
    return form;
}

// Expected marks come from the same inverse that is tested above, so the sheet tests check
// painting and grading, not the coding. `answers` needs at least one character for each field, as
// it is indexed without a length check.
std::vector<std::string> Intended(const CForm& form, const std::string& answers) {
    std::vector<std::string> out;
    std::vector<ResultField> fields = ResultFields(form);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::vector<bool> marks;
        EXPECT_TRUE(MarksFor(fields[i], form.outputStyle, answers[i], marks, nullptr));
        out.push_back(MarkString(marks));
    }
    return out;
}

TEST(SimSynthesis, FieldsInTheOrderOfTheResult) {
    auto form = SampleForm();
    std::vector<ResultField> fields = ResultFields(*form);
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[1].cells[0].row, 4);  // the block's second field, one row down
    // The options begin at column 2, so the fourth one is at 2 + 3 = 5.
    EXPECT_EQ(fields[1].cells[3].column, 5);
    EXPECT_EQ(fields[7].labels, "ABCDABCD");
    EXPECT_EQ(fields[7].cells[4].row, 11);
    // Ends are cumulative and exclusive: cells 0 to 3 belong to row 10, cells 4 to 7 to row 11.
    EXPECT_EQ(fields[7].memberEnds, (std::vector<std::size_t>{4, 8}));
}

TEST(SimSynthesis, PaintedSheetGradesAsIntended) {
    auto form = SampleForm();
    // Together the answers cover blank, single and multiple marks. The third uses full sets: 'O'
    // is entry 15 of row 1 and '?' is 48 + 15, each with all four options marked.
    const std::string answers[] = {"AB.;9F0C", ".>P00E.A", "DCO?9FB>"};
    for (const std::string& a : answers) {
        Raster r;
        std::string error;
        SheetStyle style;
        ASSERT_TRUE(SynthesizeSheet(*form, a, style, r, &error)) << a << ": " << error;
        EXPECT_EQ(PredictMarks(*form, r), Intended(*form, a)) << a;
        EXPECT_EQ(r.rows, 20);
        EXPECT_EQ(r.columns % 2, 0);
        // The test line reaches column 6, so a narrower sheet would cut it off.
        EXPECT_GE(r.columns, 6);
        EXPECT_GT(r.At(1, 1), form->levels.markLevel);  // the format mark is dark
        for (int c = 3; c <= 6; ++c) EXPECT_GE(r.At(1, c), form->levels.testLineLevel);
        EXPECT_LT(r.At(20, 2), form->levels.markLevel);  // background
    }
}

TEST(SimSynthesis, FaintMarksAndErasuresStillGradeAsIntended) {
    auto form = SampleForm();
    const std::string answers = "AB.;9F0C";
    SheetStyle style;
    style.faintAll = true;
    style.eraseAll = true;
    // Painting varies with the seed, so twenty seeds keep one lucky sheet from passing for the
    // rule.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        style.seed = seed;
        Raster r;
        std::string error;
        ASSERT_TRUE(SynthesizeSheet(*form, answers, style, r, &error)) << error;
        // A faint mark must stay at or above the mark level, while a residue must still grade as
        // unmarked next to it.
        EXPECT_EQ(PredictMarks(*form, r), Intended(*form, answers)) << "seed " << seed;
        // Field 1 reads 'A': its mark is faint, its first unmarked option keeps a residue.
        EXPECT_LT(r.At(3, 2), 12);
        EXPECT_GE(r.At(3, 2), form->levels.markLevel);
        EXPECT_GT(r.At(3, 3), 0);
    }
}

TEST(SimSynthesis, ResidueGradesUnmarkedAgainstADarkPeak) {
    auto form = SampleForm();
    SetLevels(*form, 8, 1, 2, 2);  // markLevel 1: a residue can only lose on the peak
    SheetStyle style;
    // Field numbers count from 1 here, so this erases in the field that reads 'A'.
    style.eraseFields = {1};
    Raster r;
    std::string error;
    ASSERT_TRUE(SynthesizeSheet(*form, "AB.;9F0C", style, r, &error)) << error;
    EXPECT_EQ(PredictMarks(*form, r), Intended(*form, "AB.;9F0C"));
}

TEST(SimSynthesis, ReproducibleFromItsSeed) {
    auto form = SampleForm();
    // `one` keeps the default seed; two sheets from it must agree cell for cell, and seed 2 must
    // differ.
    SheetStyle one, two;
    two.seed = 2;
    Raster a, b, c;
    ASSERT_TRUE(SynthesizeSheet(*form, "AB.;9F0C", one, a, nullptr));
    ASSERT_TRUE(SynthesizeSheet(*form, "AB.;9F0C", one, b, nullptr));
    ASSERT_TRUE(SynthesizeSheet(*form, "AB.;9F0C", two, c, nullptr));
    EXPECT_EQ(a.cells, b.cells);
    EXPECT_NE(a.cells, c.cells);
}

TEST(SimSynthesis, OtherFormsMarksStayLight) {
    auto form = SampleForm();
    auto other = SampleForm();
    other->letter = 'B';
    other->markRow = 20;
    other->markColumn = 2;
    SheetStyle style;
    // The style holds plain pointers, so `other` has to outlive each call that uses the style.
    style.others = {other.get()};
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        style.seed = seed;
        Raster r;
        ASSERT_TRUE(SynthesizeSheet(*form, "AB.;9F0C", style, r, nullptr));
        // Row 20, column 2 carries the other form's mark. A dark cell there could make this sheet
        // pass for form B, so it must stay empty for each seed.
        EXPECT_EQ(r.At(20, 2), 0);
    }
}

TEST(SimSynthesis, RefusesWhatCannotBePainted) {
    auto form = SampleForm();
    Raster r;
    std::string error;
    EXPECT_FALSE(SynthesizeSheet(*form, "AB.F;9F", SheetStyle(), r, &error));  // one short
    EXPECT_NE(error.find("8 fields"), std::string::npos) << error;
    // The 'F' in position 4 cannot be coded by kind 'm' either; the message must name the first
    // field that fails.
    EXPECT_FALSE(SynthesizeSheet(*form, "XB.F;9F0", SheetStyle(), r, &error));
    EXPECT_NE(error.find("field 1"), std::string::npos) << error;
    // The answers are valid again, so the row count is what gets the sheet refused.
    form->layout.rowCount = 200;
    EXPECT_FALSE(SynthesizeSheet(*form, "AB.;9F0C", SheetStyle(), r, &error));
}

// The grading model against the mark detection's own examples: a dark and two light options,
// and a faint field whose options sit close to its peak.
TEST(SimSynthesis, GradingModelFollowsPeakAndMean) {
    auto form = std::make_unique<CForm>();
    StartForm(*form, 'A', 1, 1, 4);
    SetLevels(*form, 8, 2, 2, 2);
    AddOptionList(*form, 1, "ABC");
    AddField(*form, 2, 1, 'U', 'S', 1, 2, 'R');
    Raster r(4, 4);
    // Fields 1 and 2 are rows 2 and 3. In row 2 the values 3 and 2 reach the mark level of 2 and
    // still lose against the peak of 12; in row 3 the 4 is close enough to the peak of 5 to count
    // as marked.
    r.At(2, 1) = 12, r.At(2, 2) = 3, r.At(2, 3) = 2;
    r.At(3, 1) = 5, r.At(3, 2) = 4, r.At(3, 3) = 0;
    EXPECT_EQ(PredictMarks(*form, r), (std::vector<std::string>{"1__", "11_"}));
}

// Hex digits are cell values, and spaces, blank lines and remarks are skipped. Three digits in a
// row are padded with 0 to an even four columns. Grey images are inverted, as black is dark: with
// maximum 255, sample 0 becomes 15 and 128 becomes 127 * 15 / 255, cut to 7.
TEST(SimRasterFile, ReadsHexGridsAndGreyImages) {
    const struct {
        const char* text;
        int rows, columns;
        std::vector<uint8_t> cells;
    } cases[] = {
        {"0F\n12\n", 2, 2, {0, 15, 1, 2}},
        {"# remark\n0 F 3\n\n1 2 4  # tail\n", 2, 4, {0, 15, 3, 0, 1, 2, 4, 0}},
        {"P2\n# a grey image\n2 1\n15\n0 15\n", 1, 2, {15, 0}},
        {"P2 2 1 255 0 128", 1, 2, {15, 7}},
        {"P5\n2 1\n255\n\x00\xFF", 1, 2, {15, 0}},
    };
    for (const auto& c : cases) {
        Raster r;
        std::string error;
        std::string text(c.text, std::strlen(c.text) + (c.text[1] == '5' ? 1 : 0));
        // strlen stops at the zero sample in the literal, so the binary image is put together here
        // with both of its samples.
        if (c.text[1] == '5') text = std::string("P5\n2 1\n255\n") + '\0' + '\xFF';
        ASSERT_TRUE(ParseRasterText(text, r, &error)) << c.text << ": " << error;
        EXPECT_EQ(r.rows, c.rows) << c.text;
        EXPECT_EQ(r.columns, c.columns) << c.text;
        EXPECT_EQ(r.cells, c.cells) << c.text;
    }
}

TEST(SimRasterFile, RefusesBrokenRasters) {
    // In order: empty text, rows of unequal length, a character that is no hex digit, a missing
    // sample, zero columns, a sample above the maximum, and too wide an image.
    for (const char* text :
         {"", "0F\n1\n", "0G\n", "P2 2 1 15 0", "P2 0 1 15", "P2 1 1 15 16", "P2 300 1 15"}) {
        Raster r;
        std::string error;
        EXPECT_FALSE(ParseRasterText(text, r, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    std::string wide(300, '1');
    Raster r;
    // A refusal must also work without a place for the message.
    EXPECT_FALSE(ParseRasterText(wide, r, nullptr));
}

}  // namespace
}  // namespace quil::sim
