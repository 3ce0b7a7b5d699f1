// Answer coding: every kind and mode of the code table.
#include "recognition/coding.h"

#include <gtest/gtest.h>

#include <string>

namespace quil {
namespace {

// Checks the answer coding from the bottom up: the character table, the helpers that turn labels
// and marks into a number, and EncodeField, which writes one character per field. Row joins
// positions 0 to count - 1 of one table row so that it compares as a single string. A position
// without a character would add a zero byte, so the comparison fails instead of passing on a
// shorter string.
std::string Row(int selector, unsigned count) {
    std::string s;
    for (unsigned i = 0; i < count; ++i) s += LookupCode(selector, i);
    return s;
}

TEST(CodingTest, CodeTableAsPrinted) {
    EXPECT_EQ(Row(0, 10), "0123456789");
    EXPECT_EQ(Row(5, 16), "0123456789ABCDEF");
    EXPECT_EQ(Row(1, 32), ".ABHCPFGDIJKLMNOEQRSTUVWXYZ[\\]^_");
    EXPECT_EQ(LookupCode(1, 28), '\\');
    EXPECT_EQ(Row(2, 16), "PABECFHKDGILJMNO");
    EXPECT_EQ(Row(3, 16), "*ABCDEFGHIJKLMNO");
    // These are the first position past each row's end, selectors that have no row, and the
    // largest unsigned value, which would turn negative in a signed comparison.
    const struct {
        int selector;
        unsigned position;
    } outside[] = {{0, 10}, {1, 32}, {2, 16}, {3, 16},         {5, 16},
                   {4, 0},  {6, 0},  {-1, 0}, {1, 0xFFFFFFFFu}};
    for (auto c : outside) EXPECT_EQ(LookupCode(c.selector, c.position), 0) << c.selector;
}

TEST(CodingTest, Steps) {
    // Options count 1, 2, 4, 8 from the left, so marks 1, 2 and 4 give 1 + 2 + 8 = 11.
    EXPECT_EQ(PositionalMask("11_1"), 11);
    EXPECT_EQ(PositionalMask("________1"), 0);  // the ninth option adds nothing
    EXPECT_EQ(DigitSum("8421", 0x0F), 15);
    EXPECT_EQ(DigitSum("8X21", 0x0F), 11);  // other labels add nothing
    EXPECT_EQ(CombinationMask("ABCD", "1_1_"), 5u);
    EXPECT_EQ(CombinationMask("0123", "_11_"), 6u);  // '1' and '2' set bits 1 and 2
    // In a list that starts at '1', the digits '1' and '2' set bits 0 and 1, giving 1 + 2 = 3.
    EXPECT_EQ(CombinationMask("12345", "11___"), 3u);
    EXPECT_EQ(CombinationMask("AACD", "11__"), 1u);          // a repeated letter sets its bit once
    EXPECT_EQ(CombinationMask("ABCDEFGH", "_______1"), 0u);  // H is beyond A..G
}

TEST(CodingTest, EncodeField) {
    const COutputStyle def{1, '.', '>'};
    // The signs differ from the default style to show that kind M takes its blank from the table:
    // mode 1 without marks gives '.', not '-'.
    auto mode = [](int m) { return COutputStyle{m, '-', '*'}; };
    // Marks "1_1_" on ABCD make 5, which is F in row 2, P in row 1, E in row 3, and 48 + 5 = '5'
    // in mode 4. A result beyond its row gives 0: five marks on "88884" sum to 36.
    const struct {
        COutputStyle style;
        const char* labels;
        const char* marks;
        char kind;
        char expected;
    } cases[] = {
        {def, "ABCD", "_1__", 'S', 'B'},
        {def, "ABCD", "_1_1", 'S', '>'},
        {def, "ABCD", "____", 'S', '.'},
        {def, "", "", 'S', '.'},
        {def, "ABCD", "_1_1", 's', '0'},
        {def, "ABCD", "___1", 's', 'D'},
        {def, "ABCD", "____", 's', '.'},
        {mode(2), "ABCD", "1_1_", 'M', 'F'},
        {mode(1), "ABCD", "1_1_", 'M', 'P'},
        {mode(3), "ABCD", "1_1_", 'M', 'E'},
        {mode(4), "ABCD", "1_1_", 'M', '5'},
        {mode(2), "ABCDE", "____1", 'M', 0},
        {mode(1), "ABCDE", "____1", 'M', 'E'},
        {mode(1), "12345", "11___", 'M', 'H'},
        {mode(1), "ABCD", "____", 'M', '.'},
        {mode(2), "ABCD", "____", 'M', 'P'},
        {mode(3), "ABCD", "____", 'M', '*'},
        {mode(4), "ABCD", "____", 'M', '0'},
        {mode(4), "ABCDEFGH", "11111111", 'M', static_cast<char>((48 + 255) % 256)},
        {mode(0), "ABCD", "1___", 'M', 0},
        {def, "ABCD", "11_1", 'm', ';'},
        {def, "ABCD", "____", 'm', '0'},
        {def, "8421", "1__1", 'B', '9'},
        {def, "8421", "11__", 'B', '>'},
        {def, "8421", "____", 'B', '0'},
        {def, "8421", "1111", 'b', 'F'},
        {def, "8421", "1_1_", 'b', 'A'},
        {def, "88884", "11111", 'b', 0},
        {def, "ABCD", "1___", 'X', 0},
    };
    for (const auto& c : cases) {
        // The '#' on either side reveals a write outside the field's one place; position must
        // advance by one even when the character is 0.
        char buffer[3] = {'#', '#', '#'};
        int position = 1;
        EncodeField(c.style, c.labels, c.marks, c.kind, buffer, position);
        EXPECT_EQ(position, 2);
        EXPECT_EQ(buffer[1], c.expected)
            << c.kind << " mode " << c.style.mode << " " << c.labels << " " << c.marks;
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(buffer[2], '#');
    }
}

}  // namespace
}  // namespace quil
