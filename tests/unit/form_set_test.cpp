// The form set: where each line lands, table capacities and codes, Clear, the download block.
#include "form/form_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "protocol/commands.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

// The whole download request as it goes to the reader.
Bytes BlockOf(const CFormBlock& block) {
    // The expected 29 is both the return value of the framing call and the length of kTemplate, so
    // every offset used below counts from the first byte sent.
    uint8_t out[proto::kFormBlockSize];
    EXPECT_EQ(proto::FrameFormDownload(block.Payload(), out), 29);
    return Bytes(out, out + sizeof out);
}
Bytes BlockOf(const CFormSet& set) { return BlockOf(set.block); }

// The format must hold exactly one int conversion. The text is cut at 63 characters, far more than
// these form lines need.
std::string Line(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

class FormSetTest : public ::testing::Test {
  protected:
    // Both helpers work on side 0. Tests of side 1 or of a bad side number call AddLine directly.
    bool Add(const std::string& line) { return set->AddLine(0, line.c_str()); }
    CForm& Slot(int k) { return set->Form(0, k); }

    std::unique_ptr<CFormSet> set = std::make_unique<CFormSet>();
};

// The block before any H, C, L or star line has set a group. Its third byte, 0x19, is 25, which
// matches the bytes that follow the four-byte head. The values that tests check sit at offsets 9
// to 11 (L), 15 to 18 (star), 22 and 23 (H) and 27 (C).
const Bytes kTemplate = {0xFA, 0x21, 0x19, 0x00, '[', 'B', ']', '[',  'L', 0,
                         0,    0,    ']',  '[',  '*', 0,   0,   0,    0,   ']',
                         '[',  'H',  0xFF, 0xFF, ']', '[', 'C', 0xFF, ']'};

TEST_F(FormSetTest, CreationValues) {
    for (const CForm& f : set->forms) {
        EXPECT_EQ(f.letter, ' ');
        EXPECT_EQ(f.levels.testLineLevel, 3);
        EXPECT_EQ(f.levels.markLevel, 2);
        EXPECT_EQ(f.levels.singleTolerance, 2);
        EXPECT_EQ(f.levels.multiTolerance, 5);
        EXPECT_EQ(f.outputStyle.mode, 1);
        EXPECT_EQ(f.outputStyle.blankChar, '.');
        EXPECT_EQ(f.outputStyle.multiChar, '>');
        EXPECT_EQ(f.hValue, 0xFFFF);
        EXPECT_EQ(f.cValue, 0xFF);
        EXPECT_EQ(f.fields.entries[299].kind, ' ');
        EXPECT_EQ(f.defined, 0);
    }
    EXPECT_EQ(BlockOf(*set), kTemplate);
    EXPECT_EQ(set->currentSlot, 0);
    EXPECT_EQ(set->error, 0);
    EXPECT_EQ(set->defaultForms[0], nullptr);
}

// Clear splits the state in two. Levels, output style and the download block survive, while forms,
// letters, codes, default letters and swaps go back to their creation values. H shows the split:
// the form's hValue returns to 0xFFFF while the block still carries 1000. The L line is there to
// be rejected, so that Clear has an error code to reset.
TEST_F(FormSetTest, ClearKeepsLevelsStyleAndBlock) {
    ASSERT_TRUE(Add("\"G 04 05 06 07/\""));
    ASSERT_TRUE(Add("\"+ 2 - */\""));
    ASSERT_TRUE(Add("\"H 1000/\""));
    ASSERT_TRUE(Add("\"T A 040 03/\""));
    ASSERT_TRUE(Add("\"T B 040 04/\""));
    ASSERT_TRUE(Add("\"E B/\""));
    ASSERT_TRUE(Add("\"X A Z/\""));
    ASSERT_FALSE(Add("\"L 000 00 00/\""));
    Bytes block = BlockOf(*set);
    set->Clear();
    EXPECT_EQ(Slot(0).levels.markLevel, 5);
    EXPECT_EQ(Slot(0).outputStyle.mode, 2);
    EXPECT_EQ(Slot(25).outputStyle.blankChar, '-');
    EXPECT_EQ(BlockOf(*set), block);
    EXPECT_EQ(Slot(0).letter, ' ');
    EXPECT_EQ(Slot(0).hValue, 0xFFFF);
    EXPECT_EQ(Slot(1).defined, 0);
    EXPECT_EQ(set->currentSlot, 0);
    EXPECT_EQ(set->error, 0);
    EXPECT_EQ(set->defaultLetters[0], 0);
    EXPECT_EQ(set->swaps[0].from, 0);
}

// The first T line names slot 0 without moving on, so the M and D lines before it stay with form
// A. Only the second T line advances currentSlot to 1.
TEST_F(FormSetTest, LinesBeforeTheFirstTLineBelongToSlotZero) {
    ASSERT_TRUE(Add("\"M 005 03 07/\""));
    ASSERT_TRUE(Add("\"D 01 ABCD/\""));
    ASSERT_TRUE(Add("\"T A 040 03/\""));
    EXPECT_EQ(set->currentSlot, 0);
    EXPECT_EQ(Slot(0).defined, 1);
    EXPECT_EQ(Slot(0).testLines.entries[0].row, 5);
    ASSERT_TRUE(Add("\"T B 040 04/\""));
    EXPECT_EQ(set->currentSlot, 1);
    EXPECT_EQ(Slot(1).letter, 'B');
}

// A rejected T line still writes its letter but does not use up the slot, so the next T line
// overwrites A with B in slot 0.
TEST_F(FormSetTest, RejectedTLineKeepsItsSlot) {
    EXPECT_FALSE(Add("\"T A 000 03/\""));
    EXPECT_EQ(set->error, 6);
    EXPECT_EQ(Slot(0).error, 6);
    EXPECT_EQ(Slot(0).letter, 'A');
    EXPECT_TRUE(Add("\"T B 040 03/\""));
    EXPECT_EQ(set->currentSlot, 0);
    EXPECT_EQ(Slot(0).letter, 'B');
    EXPECT_EQ(set->error, 6);  // the set's code stays until Clear
}

TEST_F(FormSetTest, TwentySeventhFormOverflowsTheSide) {
    // Rows run from 001 to 026, so the last slot can be told from the others by its markRow.
    for (int k = 0; k < kFormsPerSide; ++k) ASSERT_TRUE(Add(Line("\"T A %03d 03/\"", k + 1)));
    EXPECT_EQ(set->currentSlot, 25);
    EXPECT_FALSE(Add("\"T Z 099 09/\""));
    EXPECT_EQ(set->error, 2);
    EXPECT_EQ(Slot(25).error, 0);  // the set's code only
    // The refused line carried row 99. A markRow still at 26 shows that it did not overwrite the
    // last form.
    EXPECT_EQ(Slot(25).markRow, 26);
    EXPECT_EQ(set->currentSlot, 25);

    auto sideB = std::make_unique<CFormSet>();
    // The overflow code depends on the side: 2 for side 0 and 12 for side 1. A second set keeps
    // the code already raised on side 0 out of this check.
    for (int k = 0; k < kFormsPerSide; ++k) ASSERT_TRUE(sideB->AddLine(1, "\"T A 040 03/\""));
    EXPECT_FALSE(sideB->AddLine(1, "\"T A 040 03/\""));
    EXPECT_EQ(sideB->error, 12);
}

// The set's code follows the latest failure here, going 26, 24, 23, 25 as different tables refuse
// a line.
TEST_F(FormSetTest, TableCapacities) {
    for (int i = 0; i < kTestLinesPerForm; ++i) ASSERT_TRUE(Add("\"M 005 03 07/\""));
    EXPECT_FALSE(Add("\"M 005 03 07/\""));
    EXPECT_EQ(set->error, 26);
    EXPECT_EQ(Slot(0).testLines.error, 26);

    // A D line can name at most 109 numbers (00 to 99, -1 to -9), so the table is filled
    // directly to reach its end.
    for (int i = 0; i < kOptionListsPerForm; ++i)
        Slot(0).optionLists.entries[i] = COptionList{1, static_cast<uint8_t>(136 + i), "AB"};
    EXPECT_FALSE(Add("\"D 01 AB/\""));
    EXPECT_EQ(set->error, 24);
    EXPECT_EQ(Slot(0).optionLists.error, 24);
    EXPECT_FALSE(Add("\"D -9 AB/\""));  // 247 is in the table already
    EXPECT_EQ(set->error, 23);

    // Identical F lines are all accepted, since fields have no duplicate rule. The 301st is
    // refused and must leave usedCount at 300.
    for (int i = 0; i < kFieldsPerForm; ++i) ASSERT_TRUE(Add("\"F 010 05 U S 01 05 R/\""));
    EXPECT_EQ(Slot(0).fields.usedCount, 300);
    EXPECT_FALSE(Add("\"F 010 05 U S 01 05 R/\""));
    EXPECT_EQ(set->error, 25);
    EXPECT_EQ(Slot(0).fields.usedCount, 300);
}

// Option list numbers are unique within one form only. The refused duplicate takes no entry, and
// form B may use number 1 again with other options. Looking up an unknown number gives an empty
// string and length 0, not null.
TEST_F(FormSetTest, DuplicateOptionListNumberInOneForm) {
    ASSERT_TRUE(Add("\"T A 040 03/\""));
    ASSERT_TRUE(Add("\"D 01 ABCD/\""));
    EXPECT_FALSE(Add("\"D 01 WXYZ/\""));
    EXPECT_EQ(set->error, 23);
    EXPECT_EQ(Slot(0).optionLists.entries[1].used, 0);
    ASSERT_TRUE(Add("\"T B 040 04/\""));
    EXPECT_TRUE(Add("\"D 01 WXYZ/\""));
    int length = 0;
    EXPECT_STREQ(Slot(1).FindOptions(1, &length), "WXYZ");
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(Slot(1).FindOptions(2, &length), "");
    EXPECT_EQ(length, 0);
}

// Several rejected lines are near misses of lines accepted elsewhere: the M and star lines lack
// the closing quote, and D has a one-digit number where 01 passes. H and C do take a single digit.
TEST_F(FormSetTest, RejectedLinesRaiseTheirCodes) {
    const struct {
        const char* line;
        bool accepted;
    } cases[] = {
        {"\"M 005 03 07/", false},
        {"\"D 1 ABCD/\"", false},
        {"\"F 256 05 U S 01 05 R/\"", false},
        {"\"G 03 00 02 05/\"", false},
        {"\"L 060 00 24/\"", false},
        {"\"* 12 0.75 30/", false},
        {"\"H 1/\"", true},
        {"\"C 1/\"", true},
        {"\"E A/\"", true},
        {"\"X A B/\"", true},
        {"\"+ 2/\"", true},
    };
    for (const auto& c : cases) {
        // Codes stick until Clear, so without this call an accepted line would still show the 6 of
        // a rejected one before it.
        set->Clear();
        EXPECT_EQ(Add(c.line), c.accepted) << c.line;
        EXPECT_EQ(set->error, c.accepted ? 0 : 6) << c.line;
        EXPECT_EQ(Slot(0).error, c.accepted ? 0 : 6) << c.line;
    }
    // Only the return value is checked for an empty line, a null line and side number 2.
    set->Clear();
    EXPECT_FALSE(set->AddLine(0, ""));  // no letter at all
    EXPECT_FALSE(set->AddLine(0, nullptr));
    EXPECT_FALSE(set->AddLine(2, "\"T A 040 03/\""));
}

// Before the first T line a style line reaches all 26 slots; after it, only the current form. The
// later line leaves out its characters, and blankChar becomes '.' instead of keeping the '-' set
// for the side, so omitted characters take their defaults.
TEST_F(FormSetTest, OutputStyleBeforeTheFirstTLineSetsTheWholeSide) {
    ASSERT_TRUE(Add("\"+ 3 - */\""));
    for (int k = 0; k < kFormsPerSide; ++k) EXPECT_EQ(Slot(k).outputStyle.mode, 3);
    ASSERT_TRUE(Add("\"T A 040 03/\""));
    ASSERT_TRUE(Add("\"T B 040 04/\""));
    ASSERT_TRUE(Add("\"+ 2/\""));
    EXPECT_EQ(Slot(1).outputStyle.mode, 2);
    EXPECT_EQ(Slot(1).outputStyle.blankChar, '.');
    EXPECT_EQ(Slot(0).outputStyle.mode, 3);
    EXPECT_EQ(Slot(2).outputStyle.mode, 3);
}

// One block serves all forms, and each group keeps the last value written to it. H therefore holds
// form B's 2000 (0x07D0, sent as D0 07), while C and the star group still hold form A's values. In
// the star group 0.75 is scaled by 10000 to 7500, or 0x1D4C, sent low byte first. Each form keeps
// its own hValue.
TEST_F(FormSetTest, BlockGroupsHoldTheLastLineOfAnyForm) {
    ASSERT_TRUE(Add("\"T A 040 03/\""));
    ASSERT_TRUE(Add("\"H 1000/\""));
    ASSERT_TRUE(Add("\"C 17/\""));
    ASSERT_TRUE(Add("\"* 12 0.75 30/\""));
    ASSERT_TRUE(Add("\"T B 040 04/\""));
    ASSERT_TRUE(Add("\"H 2000/\""));
    Bytes b = BlockOf(*set);
    EXPECT_EQ(Bytes(b.begin() + 15, b.begin() + 19), (Bytes{12, 0x4C, 0x1D, 30}));
    EXPECT_EQ(Bytes(b.begin() + 22, b.begin() + 24), (Bytes{0xD0, 0x07}));
    EXPECT_EQ(b[27], 17);
    EXPECT_EQ(Slot(0).hValue, 1000);
    EXPECT_EQ(Slot(1).hValue, 2000);
    EXPECT_EQ(Slot(0).starParams.valid, 1);
}

// The scaled value is cut, not rounded: 0.57 * 10000 lies just under 5700 in a double and gives
// 5699, 0x1643. The high byte comes from a division that also cuts toward zero, so -1 gives FF 00,
// not FF FF, and -300 gives D4 FF. Converting an out-of-range double to an integer is undefined in
// C++, so the huge, infinite and NaN inputs need fixed results. Those expected match the 32-bit
// limits, with 0 for NaN.
TEST_F(FormSetTest, StarGroupScalesValue2TowardZero) {
    const struct {
        double value2;
        uint8_t low, high;
    } cases[] = {
        {0.75, 0x4C, 0x1D},
        {0.57, 0x43, 0x16},
        {0.0, 0, 0},
        {6.5535, 0xFF, 0xFF},
        {-0.0001, 0xFF, 0},
        {-0.03, 0xD4, 0xFF},
        {1e300, 0xFF, 0xFF},
        {std::nan(""), 0, 0},
        {-std::numeric_limits<double>::infinity(), 0x00, 0x00},
    };
    for (const auto& c : cases) {
        CFormBlock block;
        block.SetStarGroup(300, c.value2, -1);
        const Bytes framed = BlockOf(block);
        const uint8_t* b = framed.data();
        EXPECT_EQ(b[15], 44);
        EXPECT_EQ(b[16], c.low) << c.value2;
        EXPECT_EQ(b[17], c.high) << c.value2;
        EXPECT_EQ(b[18], 0xFF);
    }
}

// Values too wide for their place are masked, not refused: 300 becomes 44 and -1 becomes 0xFF. The
// H line with 70000 (0x11170) is accepted as well and puts 0x70 in the low byte.
TEST_F(FormSetTest, LayoutAndHGroupsKeepLowBits) {
    CFormBlock block;
    block.SetLayoutGroup(300, 48, -1);
    block.SetHGroup(1000);
    block.SetCGroup(0x12);
    const Bytes framed = BlockOf(block);
    const uint8_t* b = framed.data();
    EXPECT_EQ(Bytes(b + 9, b + 12), (Bytes{44, 48, 0xFF}));
    EXPECT_EQ(Bytes(b + 22, b + 24), (Bytes{0xE8, 0x03}));
    EXPECT_EQ(b[27], 0x12);
    EXPECT_EQ(b[28], ']');
    ASSERT_TRUE(Add("\"H 70000/\""));
    EXPECT_EQ(BlockOf(*set)[22], 70000 & 0xFF);
}

// Counting is not a pure query: on an empty set it raises code 1. That code would outlast the
// added forms, hence the Clear before the second half.
TEST_F(FormSetTest, CountFormsOnAClearedSetRaisesNoFormat) {
    EXPECT_EQ(set->CountForms(), 0);
    EXPECT_EQ(set->error, 1);
    set->Clear();
    ASSERT_TRUE(Add("\"T A 040 03/\""));
    ASSERT_TRUE(Add("\"T B 040 03/\""));
    EXPECT_EQ(set->CountForms(), 2);
    EXPECT_EQ(set->error, 0);
}

// The default letter and the swap are kept per side, so side 1 still has no default letter.
TEST_F(FormSetTest, DefaultLetterAndSwapOfTheSide) {
    ASSERT_TRUE(Add("\"E B/\""));
    ASSERT_TRUE(Add("\"X A Q/\""));
    EXPECT_EQ(set->defaultLetters[0], 'B');
    EXPECT_EQ(set->swaps[0].from, 'A');
    EXPECT_EQ(set->swaps[0].to, 'Q');
    EXPECT_EQ(set->defaultLetters[1], 0);
}

}  // namespace
}  // namespace quil
