// Completion of a side after loading and its validation into the L group of the block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "form/form_file.h"
#include "form/form_set.h"
#include "protocol/commands.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

// The whole download request as it goes to the reader.
std::vector<uint8_t> Framed(const CFormBlock& block) {
    // The array's own size sets the length of the vector, so all bytes of the request are copied
    // out before the local buffer ends.
    uint8_t out[proto::kFormBlockSize];
    proto::FrameFormDownload(block.Payload(), out);
    return std::vector<uint8_t>(out, out + sizeof out);
}

// Two forms hold the same items. Compared member by member: the padding between members is
// never written, so comparing whole forms byte for byte would read undefined bytes.
bool SameItems(const CForm& a, const CForm& b) {
    // The arguments are taken by reference, so an array member keeps its type and sizeof covers
    // all its entries. Use it only on members whose bytes are all written, for the reason given
    // above.
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    for (int i = 0; i < kTestLinesPerForm; ++i) {
        const CTestLine& x = a.testLines.entries[i];
        const CTestLine& y = b.testLines.entries[i];
        if (x.used != y.used || x.row != y.row || x.firstColumn != y.firstColumn ||
            x.lastColumn != y.lastColumn)
            return false;
    }
    // Of the star line only the valid flag is compared, not its three values, and the error codes
    // are left out too. A difference in those goes unnoticed here.
    return a.letter == b.letter && a.markRow == b.markRow && a.markColumn == b.markColumn &&
           same(a.levels, b.levels) && same(a.layout, b.layout) &&
           same(a.optionLists.entries, b.optionLists.entries) &&
           same(a.fields.entries, b.fields.entries) && a.fields.usedCount == b.fields.usedCount &&
           a.starParams.valid == b.starParams.valid && a.hValue == b.hValue &&
           a.cValue == b.cValue && a.defined == b.defined;
}

// GoogleTest builds a new fixture for each test, so every test starts from a fresh form set. The
// lines go to side 0 throughout.
class CompletionTest : public ::testing::Test {
  protected:
    // A failed ASSERT_TRUE returns from this helper only, not from the calling test, which then
    // goes on with the lines added so far. The macro also requires the function to return void.
    void AddAll(const std::vector<std::string>& lines) {
        for (const auto& line : lines) ASSERT_TRUE(set->AddLine(0, line.c_str())) << line;
    }
    CForm& Slot(int k) { return set->Form(0, k); }
    // Cuts bytes 9 to 11 out of the framed request, the three values of the L group. They show
    // what the block holds now, so a test calls Validate first to have the group filled from the
    // forms.
    Bytes LayoutGroup() const {
        const Bytes framed = Framed(set->block);
        const uint8_t* b = framed.data();
        return Bytes(b + 9, b + 12);
    }
    std::string Options(int k, int entry) { return Slot(k).optionLists.entries[entry].options; }

    std::unique_ptr<CFormSet> set = std::make_unique<CFormSet>();
};

TEST_F(CompletionTest, FormWithoutTLineTakesItsMarkFromTheFirstTestLine) {
    // The generated T line takes row 5 and first column 3 from the first M line. The second, with
    // row 9 and column 1, must not replace them.
    AddAll({"\"M 005 03 07/\"", "\"M 009 01 02/\"", "\"L 060 48 24/\""});
    CompleteSide(*set, 0);
    EXPECT_EQ(Slot(0).letter, 'A');
    EXPECT_EQ(Slot(0).defined, 1);
    EXPECT_EQ(Slot(0).markRow, 5);
    EXPECT_EQ(Slot(0).markColumn, 3);
    // The generated line fills the slot that already holds the M and L lines. If it opened the
    // next one, those lines would be left in a form without a mark.
    EXPECT_EQ(set->currentSlot, 0);
    EXPECT_TRUE(set->Validate(0));
    EXPECT_EQ(LayoutGroup(), (Bytes{60, 48, 24}));
}

TEST_F(CompletionTest, NoTLineAndNoTestLineLeavesNoForm) {
    AddAll({"\"D 01 ABCD/\""});
    CompleteSide(*set, 0);
    EXPECT_EQ(Slot(0).defined, 0);
    EXPECT_EQ(Slot(0).letter, 'A');  // the generated line's letter is stored all the same
    EXPECT_EQ(set->error, 0);        // completion raises nothing
    // Validation, not completion, reports the side without a form: the code is 0 before this call
    // and 1 after it.
    EXPECT_FALSE(set->Validate(0));
    EXPECT_EQ(set->error, 1);
}

TEST_F(CompletionTest, DefaultLetterIsResolvedBeforeTheGeneratedTLine) {
    AddAll({"\"E A/\"", "\"M 005 03 07/\""});
    CompleteSide(*set, 0);
    EXPECT_EQ(Slot(0).letter, 'A');
    // The E line names A, but slot 0 had no letter yet when completion looked it up, so the
    // pointer stays null. A second lookup after completion finds the slot, which shows that the
    // order of the two steps matters.
    EXPECT_EQ(set->defaultForms[0], nullptr);
    set->ResolveDefaultForm(0);
    EXPECT_EQ(set->defaultForms[0], &Slot(0));
}

TEST_F(CompletionTest, DefaultFormIsTheFirstSlotWithTheLetter) {
    // Slots 1 and 2 both carry the letter B, and the search takes the lower one.
    AddAll({"\"T A 040 03/\"", "\"T B 040 04/\"", "\"T B 040 05/\"", "\"E B/\""});
    set->ResolveDefaultForm(0);
    EXPECT_EQ(set->defaultForms[0], &Slot(1));
    AddAll({"\"E Q/\""});
    set->ResolveDefaultForm(0);
    // No form has the letter Q, so the lookup sets the pointer back to null instead of leaving it
    // on slot 1 from the call before.
    EXPECT_EQ(set->defaultForms[0], nullptr);
}

TEST_F(CompletionTest, OptionListsPassDownAChain) {
    AddAll({"\"T A 040 03/\"", "\"D 01 ABCD/\"", "\"D 02 8421/\"", "\"T B 040 04/\"",
            "\"T C 040 05/\"", "\"T D 040 06/\"", "\"D 07 XY/\""});
    CompleteSide(*set, 0);
    // B and C have no lists of their own. C can get A's two lists only through B, so the slots
    // must be completed in rising order.
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(Options(k, 0), "ABCD") << k;
        EXPECT_EQ(Options(k, 1), "8421") << k;
        EXPECT_EQ(Slot(k).optionLists.entries[1].number, 2) << k;
        EXPECT_EQ(Slot(k).optionLists.entries[2].used, 0) << k;
    }
    EXPECT_EQ(Options(3, 0), "XY");  // its own list: nothing inherited
    EXPECT_EQ(Slot(3).optionLists.entries[1].used, 0);
}

TEST_F(CompletionTest, RefusedCopiesAreSkippedWithoutTrace) {
    // Form B's first list is empty, so it lacks lists; the copy of 01 repeats its number.
    AddAll({"\"T A 040 03/\"", "\"D 01 ABCD/\"", "\"D 02 AB/\"", "\"T B 040 04/\"", "\"D 01 /\""});
    CompleteSide(*set, 0);
    // B keeps its own empty list 01 in entry 0. A's list 02 goes into entry 1, directly behind it,
    // so the refused copy of 01 has not used up an entry.
    EXPECT_EQ(Slot(1).optionLists.entries[1].number, 2);
    EXPECT_EQ(Options(1, 1), "AB");
    EXPECT_EQ(Slot(1).optionLists.entries[2].used, 0);
    // A repeated number on a D line gives code 23 when a file is loaded. During inheritance the
    // same refusal must leave the list, form and set codes at 0, or a later validation would
    // answer false.
    EXPECT_EQ(Slot(1).error, 0);
    EXPECT_EQ(Slot(1).optionLists.error, 0);
    EXPECT_EQ(set->error, 0);
}

TEST_F(CompletionTest, LongOptionListIsCopiedWhole) {
    // An option text of 63 characters is the longest a D line may carry, since 64 are refused.
    const std::string text(63, 'Q');
    AddAll({"\"T A 040 03/\"", "\"D 09 " + text + "/\"", "\"T B 040 04/\""});
    CompleteSide(*set, 0);
    EXPECT_EQ(Options(1, 0), text);
    EXPECT_EQ(Slot(1).optionLists.entries[0].number, 9);
}

TEST_F(CompletionTest, LevelsLayoutAndTestLinesAreInherited) {
    AddAll({"\"T A 040 03/\"", "\"G 04 05 06 07/\"", "\"L 074 30 24/\"", "\"M 001 01 48/\"",
            "\"T B 040 04/\"", "\"L 080 40 31/\"", "\"T C 040 05/\""});
    // Set by hand because a refused G line would fail the assertion in AddAll. The 0 makes B take
    // over A's levels 4, 5, 6 and 7, hence the mark level 5 below.
    Slot(1).levels.testLineLevel = 0;  // as a G line stored without being accepted
    CompleteSide(*set, 0);
    EXPECT_EQ(Slot(1).levels.markLevel, 5);
    EXPECT_EQ(Slot(2).levels.markLevel, 2);  // its level 3 from creation: nothing copied
    EXPECT_EQ(Slot(1).layout.rowCount, 80);
    // C takes the layout of B, 80 40 31, and not A's 74 30 24: the source is the form directly
    // before it. A's M line reaches C through B, which has none.
    EXPECT_EQ(Slot(2).layout.rowCount, 80);
    EXPECT_EQ(Slot(2).layout.layoutValue3, 31);
    EXPECT_EQ(Slot(2).testLines.entries[0].lastColumn, 48);
    EXPECT_EQ(Slot(2).testLines.entries[0].used, 1);
    EXPECT_EQ(Slot(2).testLines.entries[1].used, 0);
}

TEST_F(CompletionTest, AllSixTestLinesAreCopiedAndNoMore) {
    AddAll({"\"T A 040 03/\""});
    for (int i = 1; i <= kTestLinesPerForm; ++i)
        AddAll({"\"M 00" + std::to_string(i) + " 01 02/\""});
    AddAll({"\"T B 040 04/\""});
    CompleteSide(*set, 0);
    // Line i was written with row i, so entry i must hold row i + 1. This checks the order of the
    // copies as well as their number.
    for (int i = 0; i < kTestLinesPerForm; ++i) EXPECT_EQ(Slot(1).testLines.entries[i].row, i + 1);
    EXPECT_EQ(set->error, 0);
}

TEST_F(CompletionTest, BrokenChainStopsTheInheritance) {
    AddAll({"\"T A 040 03/\"", "\"D 01 ABCD/\"", "\"L 060 48 24/\"", "\"T B 040 04/\"",
            "\"T C 040 05/\""});
    // With B undefined, B receives nothing and C gets nothing either. Completion does not reach
    // back over the gap to A, although A has a list and a layout.
    Slot(1).defined = 0;
    CompleteSide(*set, 0);
    EXPECT_EQ(Slot(1).optionLists.entries[0].used, 0);
    EXPECT_EQ(Slot(2).optionLists.entries[0].used, 0);
    EXPECT_EQ(Slot(2).layout.rowCount, 0);
}

TEST_F(CompletionTest, CompletingTwiceChangesNothingMore) {
    AddAll({"\"T A 040 03/\"", "\"D 01 ABCD/\"", "\"M 001 01 48/\"", "\"T B 040 04/\""});
    CompleteSide(*set, 0);
    auto once = std::make_unique<CFormSet>();
    // A byte copy of all forms serves as the snapshot. The cast to void* tells the compiler that
    // writing raw bytes over class objects is intended.
    std::memcpy(static_cast<void*>(once->forms), set->forms, sizeof set->forms);
    CompleteSide(*set, 0);
    // The flat index runs over the forms of every side, so a change outside side 0 would show up
    // too.
    for (int k = 0; k < kSides * kFormsPerSide; ++k)
        EXPECT_TRUE(SameItems(once->forms[k], set->forms[k])) << k;
}

TEST_F(CompletionTest, LayoutGroupOverSeveralForms) {
    AddAll({"\"T A 040 03/\"", "\"L 074 30 24/\"", "\"T B 040 04/\"", "\"L 080 40 31/\""});
    EXPECT_TRUE(set->Validate(0));
    // The first two values are the 80 and 40 of form B. The third is the mean of 24 and 31, where
    // 55 / 2 is cut to 27.
    EXPECT_EQ(LayoutGroup(), (Bytes{80, 40, 27}));
}

TEST_F(CompletionTest, SingleFormWithoutLayoutSendsZeros) {
    // The 9s make sure that the zeros below were written by Validate and are not just the starting
    // state of the block.
    set->block.SetLayoutGroup(9, 9, 9);
    AddAll({"\"T A 040 03/\""});
    EXPECT_TRUE(set->Validate(0));
    EXPECT_EQ(LayoutGroup(), (Bytes{0, 0, 0}));
}

TEST_F(CompletionTest, ValidateAnswersFalseWhileAnEarlierCodeIsSet) {
    AddAll({"\"T A 040 03/\"", "\"L 060 48 24/\""});
    // The M line lacks its closing quote and is refused with code 6. Validate still fills the L
    // group from the form, but answers false and keeps the 6.
    EXPECT_FALSE(set->AddLine(0, "\"M 005 03 07/"));
    EXPECT_FALSE(set->Validate(0));
    EXPECT_EQ(set->error, 6);
    EXPECT_EQ(LayoutGroup(), (Bytes{60, 48, 24}));
}

}  // namespace
}  // namespace quil
