// The form-line language: recognition, the parse operation of each kind, the renderings.
#include "form/form_line.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support/comma_locale.h"

namespace quil {
namespace {

// A form line starts with its quote in the first place, followed by a known capital letter or
// sign, and has a slash. Leading blanks, a small letter or a missing slash refuse it, while blanks
// between slash and closing quote do no harm.
TEST(FormLineTest, RecognisesFormLines) {
    const struct {
        const char* text;
        bool formLine;
    } cases[] = {
        {"\"X A/\"", true},
        {"\"E/\"", false},
        {"\"+ 1/\"", true},
        {"\"e A/\"", false},
        {"\"B A/\"", false},
        {"\"T A 040 03\"", false},
        {"T A 040 03/", false},
        {"", false},
        {"\"T/", false},
        {"\"*/   \"", true},
        {"  \"T A 040 03/\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsFormLine(c.text), c.formLine) << c.text;
    // A null pointer is answered with false, so a caller need not test for it first.
    EXPECT_FALSE(IsFormLine(nullptr));
}

// Blanks and tabs before the number are skipped and reading ends at the first character that is no
// digit. A sign must touch its digits, so "- 5" gives 0. Values outside 32 bits stop at the
// nearest limit instead of wrapping round.
TEST(FormLineTest, ReadsNumbersLikeTheStandardConversion) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const struct {
        const char* text;
        int pos;
        int32_t value;
    } cases[] = {
        {"  12x", 0, 12},
        {"-7", 0, -7},
        {"+5", 0, 5},
        {"abc", 0, 0},
        {"- 5", 0, 0},
        {" \t 3", 0, 3},
        {"99999999999", 0, kMax},
        {"-99999999999", 0, kMin},
        {"-2147483648", 0, kMin},
        {"2147483647", 0, kMax},
        {"12", 10, 0},
        {"ab 34", 2, 34},
    };
    // One case starts at position 10 of a text of two characters. It must give 0 without reading
    // behind the end, because the parse operations read at fixed places even in short lines.
    for (const auto& c : cases) EXPECT_EQ(ReadNumber(c.text, c.pos), c.value) << c.text;
}

TEST(FormLineTest, ReadsRealsWithAPointInEveryLocale) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {" 0.75", 0.75}, {"1e2", 100.0}, {"-0.5", -0.5}, {".5", 0.5},   {"5.", 5.0},
        {"x", 0.0},      {"1e", 1.0},    {"1e+3", 1000}, {"0,75", 0.0}, {"+2.5x", 2.5},
        {"1e-999", 0.0}, {"inf", 0.0},   {"", 0.0},
    };
    // The comparison is exact, without a tolerance. An unfinished exponent as in "1e" is ignored,
    // a comma ends the number, and the word "inf" is no number, although a value too large such as
    // 1e999 does become infinity.
    for (const auto& c : cases) EXPECT_EQ(ReadReal(c.text, 0), c.value) << c.text;
    EXPECT_TRUE(std::isinf(ReadReal("1e999", 0)));

    // A locale whose decimal separator is a comma must not change the reading.
    if (test::SetCommaLocale(LC_ALL) == nullptr) GTEST_SKIP() << "no comma locale installed";
    EXPECT_EQ(ReadReal(" 0.75", 0), 0.75);
    // The locale belongs to the whole process, so it is set back for the tests that run
    // afterwards.
    std::setlocale(LC_ALL, "C");
}

// A zero mark or a blank letter refuses the line, but the values are stored all the same; a
// missing closing quote does not matter. The numbers sit at fixed places: in "T C 1000 03/" the
// fourth digit of the row falls where the column starts, so the column is read as 0 and the line
// is refused.
TEST(FormLineTest, TLineStoresItsValuesWhetherOrNotAccepted) {
    const struct {
        const char* line;
        bool accepted;
        char letter;
        int32_t row, column;
    } cases[] = {
        {"\"T A 040 03/\"", true, 'A', 40, 3},  {"\"T A 000 00/\"", false, 'A', 0, 0},
        {"\"T   040 03/\"", false, ' ', 40, 3}, {"\"T B 040 03/", true, 'B', 40, 3},
        {"\"T A/\"", false, 'A', 0, 0},         {"\"T C 1000 03/\"", false, 'C', 1000, 0},
    };
    for (const auto& c : cases) {
        char letter = 0;
        // The starting -1 cannot come from any of these lines, so a 0 found afterwards was written
        // by the call.
        int32_t row = -1, column = -1;
        EXPECT_EQ(ParseTLine(c.line, letter, row, column), c.accepted) << c.line;
        EXPECT_EQ(letter, c.letter) << c.line;
        EXPECT_EQ(row, c.row) << c.line;
        EXPECT_EQ(column, c.column) << c.line;
    }
}

// The shape must be exact up to the closing quote, with blanks between the numbers, and text
// behind the quote is ignored. Only 0 is refused as a number, so row -5 passes.
TEST(FormLineTest, TestLineNeedsItsShapeAndNonZeroNumbers) {
    const struct {
        const char* line;
        bool accepted;
        int32_t row, first, last;
    } cases[] = {
        {"\"M 005 03 07/\"", true, 5, 3, 7},  {"\"M 005 03 07/", false, 0, 0, 0},
        {"\"M 005 00 07/\"", false, 0, 0, 0}, {"\"M -05 03 07/\"", true, -5, 3, 7},
        {"\"M 5/\"", false, 0, 0, 0},         {"\"M 005 03 07/\"junk", true, 5, 3, 7},
        {"\"M 005,03 07/\"", false, 0, 0, 0}, {"\"M 005 03 07 \"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The 9s show that a refused line clears the whole record. Old values must not survive in
        // an entry that is reported as unused.
        CTestLine t{9, 9, 9, 9};
        EXPECT_EQ(ParseTestLine(c.line, t), c.accepted) << c.line;
        EXPECT_EQ(t.used, c.accepted ? 1 : 0) << c.line;
        EXPECT_EQ(t.row, c.row) << c.line;
        EXPECT_EQ(t.firstColumn, c.first) << c.line;
        EXPECT_EQ(t.lastColumn, c.last) << c.line;
    }
}

// The number takes two places, so "D 1 ABCD/" shifts the text by one and is refused. The text ends
// at the first slash, or at the end of the line if there is none. A text of 64 characters is
// refused, not cut to 63.
TEST(FormLineTest, OptionListTakesTheTextUpToTheSlash) {
    const std::string longest(63, 'A');
    const std::string tooLong(64, 'A');
    const struct {
        std::string line;
        bool accepted;
        int number;
        std::string options;
    } cases[] = {
        {"\"D 01 ABCD/\"", true, 1, "ABCD"},
        {"\"D 01 /\"", true, 1, ""},
        {"\"D 1 ABCD/\"", false, 0, ""},
        {"\"D 02 AB", true, 2, "AB"},
        {"\"D -1 AB/\"", true, 255, "AB"},
        {"\"D 03 A C/x/\"", true, 3, "A C"},
        {"\"D 04 " + longest + "/\"", true, 4, longest},
        {"\"D 05 " + tooLong + "/\"", false, 0, ""},
        {"\"D\"", false, 0, ""},
    };
    for (const auto& c : cases) {
        COptionList list{};
        EXPECT_EQ(ParseOptionList(c.line.c_str(), list), c.accepted) << c.line;
        // After a refusal the content of the record is not checked, so callers should rely on the
        // answer alone.
        if (!c.accepted) continue;
        EXPECT_EQ(list.used, 1);
        EXPECT_EQ(list.number, c.number) << c.line;
        EXPECT_EQ(std::string(list.options), c.options) << c.line;
    }
}

// Row and column are cut to their low 8 bits before the test for 0. Row 300 becomes 300 - 256 = 44
// and passes, while 256 becomes 0 and is refused. A count of 0 is accepted.
TEST(FormLineTest, FieldKeepsLowBitsAndTestsItsLetters) {
    const struct {
        const char* line;
        bool accepted;
        int row, column, list, count;
    } cases[] = {
        {"\"F 010 05 U S 01 05 R/\"", true, 10, 5, 1, 5},
        {"\"F 256 05 U S 01 05 R/\"", false, 0, 0, 0, 0},
        {"\"F 300 05 U S 01 05 R/\"", true, 44, 5, 1, 5},
        {"\"F 010 05 U S 01 00 R/\"", true, 10, 5, 1, 0},
        {"\"F 010 00 U S 01 05 R/\"", false, 0, 0, 0, 0},
        {"\"F 010 05 X S 01 05 R/\"", false, 0, 0, 0, 0},
        {"\"F 010 05 U Q 01 05 R/\"", false, 0, 0, 0, 0},
        {"\"F 010 05 U b 01 05 x/\"", false, 0, 0, 0, 0},
        {"\"F 010 05/\"", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        CField f{};
        EXPECT_EQ(ParseField(c.line, f), c.accepted) << c.line;
        EXPECT_EQ(f.used, c.accepted ? 1 : 0) << c.line;
        EXPECT_EQ(f.row, c.row) << c.line;
        EXPECT_EQ(f.column, c.column) << c.line;
        EXPECT_EQ(f.optionList, c.list) << c.line;
        EXPECT_EQ(f.count, c.count) << c.line;
        if (!c.accepted) {
            // A refused field has its three letters set to blanks, not to zero bytes, while its
            // numbers are 0.
            EXPECT_EQ(std::string({f.optionStep, f.kind, f.fieldStep}), "   ");
        }
    }
    // The kind may be a small letter, and it is stored as written, without being turned into a
    // capital.
    CField f{};
    ASSERT_TRUE(ParseField("\"F 010 05 U m 07 05 L/\"", f));
    EXPECT_EQ(f.optionStep, 'U');
    EXPECT_EQ(f.kind, 'm');
    EXPECT_EQ(f.fieldStep, 'L');
}

TEST(FormLineTest, LevelsAndLayoutAreStoredWhetherOrNotAccepted) {
    CMarkLevels levels{};
    EXPECT_TRUE(ParseLevels("\"G 03 02 02 05/\"", levels));
    // The 0 in second place refuses the line, yet all four values have been stored by then. A
    // caller that ignores the answer works with the new values.
    EXPECT_FALSE(ParseLevels("\"G 04 00 06 07/\"", levels));
    EXPECT_EQ(levels.testLineLevel, 4);
    EXPECT_EQ(levels.markLevel, 0);
    EXPECT_EQ(levels.singleTolerance, 6);
    EXPECT_EQ(levels.multiTolerance, 7);
    // Here the opening quote is missing, so the line fails on its shape before any number is read.
    // The record keeps the 4 of the refused line above.
    EXPECT_FALSE(ParseLevels("xG 09 09 09 09/\"", levels));
    EXPECT_EQ(levels.testLineLevel, 4);  // nothing stored

    CFormLayout layout{};
    EXPECT_TRUE(ParseLayout("\"L 060 48 24/\"", layout));
    EXPECT_EQ(layout.rowCount, 60);
    EXPECT_FALSE(ParseLayout("\"L 070 00 20/\"", layout));
    EXPECT_EQ(layout.rowCount, 70);
    EXPECT_EQ(layout.layoutValue2, 0);
    EXPECT_EQ(layout.layoutValue3, 20);
}

// Every value of a G or L line is tested on its own: a 0 or a negative number in any one
// position refuses the line.
TEST(FormLineTest, EachLevelAndLayoutValueMustBePositive) {
    const struct {
        const char* line;
        bool accepted;
    } levels[] = {
        {"\"G 03 02 02 05/\"", true},  {"\"G 00 02 02 05/\"", false}, {"\"G 03 00 02 05/\"", false},
        {"\"G 03 02 00 05/\"", false}, {"\"G 03 02 02 00/\"", false}, {"\"G 03 02 02 -5/\"", false},
        {"\"G -3 02 02 05/\"", false}, {"\"G 03 -2 02 05/\"", false}, {"\"G 03 02 -2 05/\"", false},
    };
    for (const auto& c : levels) {
        // Each case gets a new record, because a refused line may still write its values. Negative
        // numbers are refused here, unlike on the M line.
        CMarkLevels stored{};
        EXPECT_EQ(ParseLevels(c.line, stored), c.accepted) << c.line;
    }
    const struct {
        const char* line;
        bool accepted;
    } layouts[] = {
        {"\"L 060 48 24/\"", true},  {"\"L 000 48 24/\"", false}, {"\"L -60 48 24/\"", false},
        {"\"L 060 00 24/\"", false}, {"\"L 060 -4 24/\"", false}, {"\"L 060 48 00/\"", false},
        {"\"L 060 48 -2/\"", false},
    };
    for (const auto& c : layouts) {
        CFormLayout stored{};
        EXPECT_EQ(ParseLayout(c.line, stored), c.accepted) << c.line;
    }
}

TEST(FormLineTest, StarLineNeedsItsClosingQuote) {
    CStarParams star{};
    ASSERT_TRUE(ParseStar("\"* 12 0.75 30/\"", star));
    EXPECT_EQ(star.valid, 1);
    EXPECT_EQ(star.value1, 12);
    // 0.75 has an exact binary form, so comparing with equality is reliable.
    EXPECT_EQ(star.value2, 0.75);
    EXPECT_EQ(star.value3, 30);
    // A line of the wrong shape clears only the valid flag. The three values still belong to the
    // last accepted line and mean nothing while the flag is 0.
    EXPECT_FALSE(ParseStar("\"* 13 0.50 31/", star));
    EXPECT_EQ(star.valid, 0);
    EXPECT_EQ(star.value1, 12);  // the values keep what they held
    EXPECT_EQ(star.value2, 0.75);
    // The blank between second and third value is missing, so the numbers are not where they are
    // expected and the line is refused.
    EXPECT_FALSE(ParseStar("\"* 13 0.5031/\"", star));
}

// A mode outside 1 to 4 is moved to the nearer end: 7 becomes 4 and 0 becomes 1. Characters left
// out fall back to '.' and '>'. Very short lines are different: where the text has already ended,
// the zero byte is stored instead, as for both characters of "+/".
TEST(FormLineTest, OutputStyleVariants) {
    const struct {
        const char* line;
        int mode;
        char blank, multi;
    } cases[] = {
        {"\"+ 7/\"", 4, '.', '>'},   {"\"+ 0 -/\"", 1, '-', '>'}, {"\"+ 2 _ */\"", 2, '_', '*'},
        {"\"+ 3 x\"", 3, 'x', '\0'}, {"\"+ 3/\"", 3, '.', '>'},   {"\"+/\"", 1, '\0', '\0'},
    };
    for (const auto& c : cases) {
        // None of the starting values is an expected result, so each member has to be written by
        // the call for the test to pass.
        COutputStyle style{9, '?', '?'};
        ParseOutputStyle(c.line, style);
        EXPECT_EQ(style.mode, c.mode) << c.line;
        EXPECT_EQ(style.blankChar, c.blank) << c.line;
        EXPECT_EQ(style.multiChar, c.multi) << c.line;
    }
}

// These operations return a value and have no way to refuse a line. Too large numbers lose their
// high bits: H keeps 16, so 70000 gives 4464 and -1 gives 65535; C keeps 8, so 300 gives 44.
TEST(FormLineTest, SingleValueLines) {
    EXPECT_EQ(ParseHValue("\"H 1000/\""), 1000);
    EXPECT_EQ(ParseHValue("\"H 70000/\""), 70000 & 0xFFFF);
    EXPECT_EQ(ParseHValue("\"H -1/\""), 0xFFFF);
    EXPECT_EQ(ParseCValue("\"C 300/\""), 44);
    EXPECT_EQ(ParseDefaultLetter("\"E B/\""), 'B');
    CLetterSwap swap = ParseLetterSwap("\"X A B/\"");
    EXPECT_EQ(swap.from, 'A');
    EXPECT_EQ(swap.to, 'B');
    swap = ParseLetterSwap("\"X A/");
    EXPECT_EQ(swap.to, '\0');  // past the end of a short line reads the zero
}

// The renderings pad numbers with zeros to fixed widths, because the parse operations look for
// them at fixed places. Without the padding the lines would not read back to the same values.
TEST(FormLineTest, RenderingsParseBackToTheSameRecord) {
    char line[kLineBufferSize];
    COptionList list{1, 5, "ABCD"};
    // The answer is the length without the terminating zero: six characters before the text, four
    // of text, then the slash and the closing quote.
    ASSERT_EQ(ToLine(list, line, sizeof line), 12);
    EXPECT_STREQ(line, "\"D 05 ABCD/\"");
    COptionList listBack{};
    ASSERT_TRUE(ParseOptionList(line, listBack));
    // Comparing the whole record includes the bytes behind the option text. Both sides start
    // zero-filled, so this also checks that parsing leaves nothing there.
    EXPECT_EQ(std::memcmp(&list, &listBack, sizeof list), 0);

    CMarkLevels levels{3, 2, 2, 5}, levelsBack{};
    ASSERT_GT(ToLine(levels, line, sizeof line), 0);
    EXPECT_STREQ(line, "\"G 03 02 02 05/\"");
    ASSERT_TRUE(ParseLevels(line, levelsBack));
    EXPECT_EQ(std::memcmp(&levels, &levelsBack, sizeof levels), 0);

    CFormLayout layout{60, 48, 24}, layoutBack{};
    ASSERT_GT(ToLine(layout, line, sizeof line), 0);
    EXPECT_STREQ(line, "\"L 060 48 24/\"");
    ASSERT_TRUE(ParseLayout(line, layoutBack));
    EXPECT_EQ(std::memcmp(&layout, &layoutBack, sizeof layout), 0);

    CTestLine test{1, 5, 3, 7}, testBack{};
    ASSERT_GT(ToLine(test, line, sizeof line), 0);
    EXPECT_STREQ(line, "\"M 005 03 07/\"");
    ASSERT_TRUE(ParseTestLine(line, testBack));
    EXPECT_EQ(testBack.used, 1);
    EXPECT_EQ(testBack.row, test.row);
    EXPECT_EQ(testBack.firstColumn, test.firstColumn);
    EXPECT_EQ(testBack.lastColumn, test.lastColumn);

    // The default line needs only the row and column of the mark; its letter is A. The row gets
    // three digits and the column two, as on a T line written by hand.
    ASSERT_GT(DefaultTLine(5, 3, line, sizeof line), 0);
    EXPECT_STREQ(line, "\"T A 005 03/\"");
}

TEST(FormLineTest, LongestOptionListRendersAndParsesBack) {
    COptionList list{1, 7, {}};
    // Exactly the longest text is filled in. The bytes behind it stay zero from the initialisation
    // above and end the string.
    std::memset(list.options, 'x', kMaxOptionText);
    char line[kLineBufferSize];
    // Eight characters surround the text: six before it and two after it. The line buffer must
    // have room for these, the longest text and the terminating zero.
    ASSERT_EQ(ToLine(list, line, sizeof line), 8 + kMaxOptionText);
    COptionList back{};
    ASSERT_TRUE(ParseOptionList(line, back));
    EXPECT_EQ(std::memcmp(&list, &back, sizeof list), 0);
}

TEST(FormLineTest, RenderingThatDoesNotFitWritesNothingPastTheBuffer) {
    char small[8];
    // The filling makes the check below meaningful: the empty string must come from the call. The
    // full G line has 16 characters, twice the size of this buffer.
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(ToLine(CMarkLevels{3, 2, 2, 5}, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    // With a size of 0 not even the terminating zero may be written, so a null pointer is allowed
    // here and the answer is still -1.
    EXPECT_EQ(ToLine(CFormLayout{1, 1, 1}, nullptr, 0), -1);
}

}  // namespace
}  // namespace quil
