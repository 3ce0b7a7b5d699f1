// Reading form files line by line into the form set, and the report of where a load stopped.
#include "form/form_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "form/form_set.h"
#include "protocol/commands.h"
#include "support/temp_file.h"

namespace quil {
namespace {

using test::WriteFile;
using Bytes = std::vector<uint8_t>;

// The whole download request as it goes to the reader.
std::vector<uint8_t> Framed(const CFormBlock& block) {
    uint8_t out[proto::kFormBlockSize];
    // The framing writes a complete request into the buffer, so the indices the tests use count
    // from the start of the request, not of the payload.
    proto::FrameFormDownload(block.Payload(), out);
    return std::vector<uint8_t>(out, out + sizeof out);
}

std::vector<std::string> ReadAll(const std::string& content,
                                 std::vector<bool>* overlong = nullptr) {
    std::string path = WriteFile(content);
    // Binary mode hands carriage returns to the reader unchanged. In text mode some platforms
    // would remove them before the code under test saw them.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<std::string> lines;
    CLineBuffer line;
    while (ReadFileLine(f, line)) {
        // The same buffer is filled again by the next call, so each text is copied into a string
        // at once.
        lines.emplace_back(line.text);
        if (overlong != nullptr) overlong->push_back(line.overlong);
    }
    std::fclose(f);
    return lines;
}

using Lines = std::vector<std::string>;

TEST(FormFileTest, LineEnds) {
    // An empty line counts as a line, and the last one is delivered even without a line feed. Both
    // matter for the line numbers in the load report.
    EXPECT_EQ(ReadAll("a\r\nbb\n\nccc"), (Lines{"a", "bb", "", "ccc"}));
    // Only a carriage return directly before the line feed belongs to the line end. One inside the
    // text stays, and of two in a row one is kept.
    EXPECT_EQ(ReadAll("x\ry\n\r\r\n"), (Lines{"x\ry", "\r"}));
    // At the end of the file a carriage return is dropped even though no line feed follows.
    EXPECT_EQ(ReadAll("last\r"), (Lines{"last"}));
    EXPECT_EQ(ReadAll(""), (Lines{}));
    EXPECT_EQ(ReadAll("\n"), (Lines{""}));
}

TEST(FormFileTest, OverLongLineKeepsItsHeadAndTheCount) {
    const std::string exact(255, 'a');
    const std::string longer(300, 'b');
    std::vector<bool> overlong;
    // The first line has exactly 255 characters and its carriage return does not count, so it is
    // not over-long. Of the 300 the first 255 are kept and the other 45 are read away, otherwise
    // they would show up as a line before "next".
    Lines lines = ReadAll(exact + "\r\n" + longer + "\nnext", &overlong);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], exact);
    EXPECT_EQ(lines[1], std::string(255, 'b'));
    EXPECT_EQ(lines[2], "next");
    EXPECT_EQ(overlong, (std::vector<bool>{false, true, false}));
}

TEST(FormFileTest, HoldTextEnclosesAndBounds) {
    CLineBuffer line;
    HoldText("M 005 03 07/", line);
    EXPECT_STREQ(line.text, "\"M 005 03 07/\"");
    EXPECT_TRUE(IsHeldFormLine(line));
    // A text that already has its quotes is taken as it is, without a second pair.
    HoldText("\"X A B/\"", line);
    EXPECT_STREQ(line.text, "\"X A B/\"");
    HoldText(nullptr, line);
    EXPECT_STREQ(line.text, "");
    EXPECT_FALSE(IsHeldFormLine(line));

    // The two added quotes count towards the limit: 6 + 247 is 253, and with the quotes 255, which
    // just fits. One character more makes 256.
    HoldText(("D 01 /" + std::string(247, 'x')).c_str(), line);  // 253 characters fit
    EXPECT_FALSE(line.overlong);
    HoldText(("D 01 " + std::string(249, 'x')).c_str(), line);  // 254 do not
    EXPECT_TRUE(line.overlong);
    EXPECT_FALSE(IsHeldFormLine(line));  // no "/" anywhere
    // With the opening quote in front, the slash is character 256 and falls outside the kept text.
    // The slashBeyond flag remembers it, so the line still counts as a form line and can be
    // refused instead of being skipped as a remark.
    HoldText(("D 01 " + std::string(249, 'x') + "/").c_str(), line);
    EXPECT_TRUE(line.slashBeyond);
    EXPECT_TRUE(IsHeldFormLine(line));
}

class LoadFileTest : public ::testing::Test {
  protected:
    bool Load(const std::string& content, const char* suffix = "") {
        // The temporary path string lives until the whole call has returned, so the pointer stays
        // valid while the file is read. The report is shared by all loads of a test and shows the
        // latest one.
        return LoadFormFile(*set, 0, WriteFile(content, suffix).c_str(), report);
    }
    CForm& Slot(int k) { return set->Form(0, k); }

    std::unique_ptr<CFormSet> set = std::make_unique<CFormSet>();
    CFormLoadReport report;
};

// Five of the eight lines are form lines: two T, two L and one D. The Q line has the quotes and
// the slash but no known letter, the first T line carries a remark behind its closing quote, and
// the last line has no line feed.
const char kTwoForms[] =
    "Two forms\n"
    "\n"
    "\"T A 040 03/\"   the first form\n"
    "\"Q not a form letter/\"\n"
    "\"L 040 48 24/\"\n"
    "\"D 01 ABCD/\"\n"
    "\"T B 052 03/\"\n"
    "\"L 052 48 24/\"";

TEST_F(LoadFileTest, SkipsLinesThatAreNotFormLines) {
    ASSERT_TRUE(Load(kTwoForms));
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.lineCount, 8);
    EXPECT_EQ(report.formLineCount, 5);
    EXPECT_EQ(report.stopLine, 0);
    EXPECT_EQ(set->CountForms(), 2);
    EXPECT_EQ(Slot(1).optionLists.entries[0].number, 1);  // inherited
    // Byte 9 of the request is the first value of the L group, here the 52 of the second form. The
    // load has therefore run completion and validation, not just the parsing.
    EXPECT_EQ(Framed(set->block)[9], 52);
}

TEST_F(LoadFileTest, CarriageReturnLineEndsLoadTheSame) {
    ASSERT_TRUE(Load(kTwoForms));
    std::string crlf;
    for (const char* p = kTwoForms; *p != '\0'; ++p)
        crlf += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    // A second set receives the converted text, so both results exist side by side. The loop below
    // compares all slots of the side, the unused ones included.
    auto other = std::make_unique<CFormSet>();
    ASSERT_TRUE(LoadFormFile(*other, 0, WriteFile(crlf, "crlf").c_str(), report));
    for (int k = 0; k < kFormsPerSide; ++k) {
        const CForm& a = other->Form(0, k);
        const CForm& b = Slot(k);
        EXPECT_EQ(a.letter, b.letter);
        EXPECT_EQ(a.markRow, b.markRow);
        EXPECT_EQ(a.defined, b.defined);
        EXPECT_EQ(a.layout.layoutValue3, b.layout.layoutValue3);
        // Option lists and fields are byte records without padding.
        EXPECT_EQ(
            std::memcmp(a.optionLists.entries, b.optionLists.entries, sizeof a.optionLists.entries),
            0);
        EXPECT_EQ(std::memcmp(a.fields.entries, b.fields.entries, sizeof a.fields.entries), 0);
    }
}

TEST_F(LoadFileTest, StopsAtTheFirstRejectedLine) {
    EXPECT_FALSE(Load("remark\n\"T A 040 03/\"\n\"D 01 AB/\"\n\"D 01 CD/\"\n\"D 02 EF/\"\n"));
    EXPECT_EQ(report.stopLine, 4);
    EXPECT_TRUE(report.stopRejected);
    EXPECT_STREQ(report.stopText, "\"D 01 CD/\"");
    EXPECT_EQ(report.error, 23);
    EXPECT_EQ(report.lineCount, 4);  // the lines after it are not read
    EXPECT_EQ(set->error, 23);
    // What was stored before the stop stays in the set: a failed load is not rolled back. The D 02
    // line behind it was never read.
    EXPECT_EQ(Slot(0).defined, 1);
    EXPECT_EQ(Slot(0).optionLists.entries[1].used, 0);
}

TEST_F(LoadFileTest, OverLongFormLineIsRefusedAndOverLongRemarkSkipped) {
    const std::string remark(400, '-');
    const std::string form = "\"D 02 " + std::string(300, 'x') + "/\"";
    // Both lines are longer than the buffer. The remark has no slash and is passed over, while the
    // form line has one beyond the kept text and stops the load with code 6.
    EXPECT_FALSE(Load(remark + "\n\"T A 040 03/\"\n" + form + "\n\"L 040 48 24/\"\n"));
    EXPECT_EQ(report.stopLine, 3);
    EXPECT_EQ(report.error, 6);
    EXPECT_EQ(std::string(report.stopText), form.substr(0, 255));
    EXPECT_EQ(Slot(0).error, 6);
    EXPECT_EQ(Slot(0).layout.rowCount, 0);
}

TEST_F(LoadFileTest, FileThatCannotBeOpenedFailsAndTouchesNothing) {
    EXPECT_FALSE(LoadFormFile(*set, 0, "/nonexistent/quil/form.txt", report));
    EXPECT_FALSE(report.opened);
    EXPECT_EQ(report.error, 21);
    EXPECT_FALSE(LoadFormFile(*set, 0, nullptr, report));
    EXPECT_EQ(report.error, 21);
    // The code 21 goes into the report only. The set keeps its 0, so a later load is not held up
    // by a file that could not be opened.
    EXPECT_EQ(set->error, 0);

    ASSERT_TRUE(Load(kTwoForms));
    const int forms = set->CountForms();
    EXPECT_FALSE(LoadFormFile(*set, 0, "/nonexistent/quil/form.txt", report));
    EXPECT_EQ(report.error, 21);
    EXPECT_EQ(set->CountForms(), forms);
    EXPECT_EQ(set->error, 0);
}

// The parsing runs over a text in memory exactly as over the file.
TEST_F(LoadFileTest, TextInMemoryLoadsAsTheFile) {
    // The size is reduced by one to leave out the terminating zero of the string constant, which
    // is not part of the text.
    CTextSource text(kTwoForms, sizeof kTwoForms - 1);
    ASSERT_TRUE(LoadFormSource(*set, 0, text, report));
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(set->CountForms(), 2);
}

TEST_F(LoadFileTest, EarlierCodeStopsTheNextLoadAtItsFirstFormLine) {
    EXPECT_FALSE(Load("\"T A 000 03/\"\n"));
    EXPECT_FALSE(Load("remark\n\"T A 040 03/\"\n\"L 040 48 24/\"\n", "second"));
    EXPECT_EQ(report.stopLine, 2);
    EXPECT_FALSE(report.stopRejected);
    EXPECT_EQ(report.error, 6);
    EXPECT_EQ(Slot(0).defined, 1);  // the line itself was taken
    EXPECT_EQ(Slot(0).layout.rowCount, 0);
}

TEST_F(LoadFileTest, SecondLoadContinuesAfterTheFormsHeld) {
    ASSERT_TRUE(Load(kTwoForms));
    ASSERT_TRUE(Load("\"T C 060 03/\"\n\"L 060 48 30/\"\n", "second"));
    EXPECT_EQ(Slot(2).letter, 'C');
    EXPECT_EQ(set->CountForms(), 3);
    EXPECT_EQ(Slot(2).optionLists.entries[0].number, 1);  // completion reached the new form
    const Bytes framed = Framed(set->block);
    const uint8_t* b = framed.data();
    EXPECT_EQ(b[9], 60);
    // The three forms have 24, 24 and 30 as third value. Their plain average would be 26, so the
    // 27 is the middle between two values and not the mean of all forms.
    EXPECT_EQ(b[11], 27);  // (24 + 30) / 2
}

// The sample forms shipped with the library load cleanly.
TEST_F(LoadFileTest, SampleForms) {
    const std::string dir = std::string(QUIL_SOURCE_DIR) + "/examples/forms/";
    ASSERT_TRUE(LoadFormFile(*set, 0, (dir + "exam.txt").c_str(), report)) << report.stopLine;
    EXPECT_EQ(set->CountForms(), 1);
    EXPECT_EQ(report.stopLine, 0);
    int fields = 0;
    for (int i = 0; i < Slot(0).fields.usedCount; ++i) {
        const CField& f = Slot(0).fields.entries[i];
        // One F line can describe several fields, so the counts are added up instead of counting
        // the entries.
        fields += f.count;
        EXPECT_LE(f.row, Slot(0).layout.rowCount);
    }
    EXPECT_GE(fields, 58);

    // Without this the second file would be appended behind the form already held, and slots 0 and
    // 1 would not be its two forms.
    set->Clear();
    ASSERT_TRUE(LoadFormFile(*set, 0, (dir + "two-forms.txt").c_str(), report)) << report.stopLine;
    EXPECT_EQ(set->CountForms(), 2);
    EXPECT_NE(Slot(0).layout.rowCount, Slot(1).layout.rowCount);
    ASSERT_NE(set->defaultForms[0], nullptr);
}

}  // namespace
}  // namespace quil
