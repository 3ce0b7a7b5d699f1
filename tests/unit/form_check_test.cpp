// The form checks: every typo that turns a form line into a remark, every geometry and
// reference fault of a loaded form, and the part a refusal names, each at its line and column.
#include "form/form_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The extension's functions as the static core defines them (not imported from the DLL).
#define QUIL_BUILDING
#include "quil/quil_ext.h"
#include "support/temp_file.h"

namespace quil {
namespace {

// A clean form: 40 rows, ten questions A-E in rows 5-14, columns 3-7.
const std::vector<std::string> kClean = {
    "\"T A 040 01/\"",            // 1
    "\"M 001 01 24/\"",           // 2
    "\"L 040 24 12/\"",           // 3
    "\"D 01 ABCDE/\"",            // 4
    "\"F 005 03 U S 01 10 R/\"",  // 5
};

// The result of one check with everything it worked on. The large parts sit behind pointers, so
// returning a Checked by value does not move them and a pointer to a finding stays valid as long
// as the Checked lives.
struct Checked {
    std::unique_ptr<CFormSet> set = std::make_unique<CFormSet>();
    std::unique_ptr<CCheckWork> work = std::make_unique<CCheckWork>();
    std::unique_ptr<CFindingList> findings = std::make_unique<CFindingList>();
    CFormLoadReport report;
    bool loaded = false;

    // Lists the findings for failure messages. It runs to count, the number kept, since total may
    // be higher than what the list holds.
    std::string All() const {
        std::string all;
        for (int i = 0; i < findings->count; ++i) {
            const CFinding& f = findings->items[i];
            all += std::to_string(f.lineNumber) + ":" + std::to_string(f.column) + ": " +
                   f.message + "\n";
        }
        return all;
    }
};

// Each line gets a newline and the text goes to a temporary file, because the checker takes a
// path. Index k of the vector thus becomes line k + 1 in the findings.
Checked Check(const std::vector<std::string>& lines, const char* suffix = "") {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    Checked c;
    c.loaded = CheckFormFile(*c.set, test::WriteFile(text, suffix).c_str(), *c.work, *c.findings,
                             c.report);
    return c;
}

// The clean form with line `at` (from 1) replaced, or a line added when `at` is past the end;
// an empty text removes the line.
std::vector<std::string> With(int at, const std::string& text) {
    std::vector<std::string> lines = kClean;
    // This test comes first, so an empty text with a position past the end adds an empty line and
    // never reaches the erase. With(6, text) appends to the five clean lines, while With(3, "")
    // drops the L line and moves the later lines up by one.
    if (at > static_cast<int>(lines.size()))
        lines.push_back(text);
    else if (text.empty())
        lines.erase(lines.begin() + at - 1);
    else
        lines[at - 1] = text;
    return lines;
}

// Line and column must match exactly, but the words may stand anywhere in the message. The pointer
// leads into the findings of c, so c has to outlive it.
const CFinding* Find(const Checked& c, int line, int column, const std::string& words) {
    for (int i = 0; i < c.findings->count; ++i) {
        const CFinding& f = c.findings->items[i];
        if (f.lineNumber == line && f.column == column &&
            std::string(f.message).find(words) != std::string::npos)
            return &f;
    }
    return nullptr;
}

TEST(FormCheck, CleanFormsGiveNoFinding) {
    EXPECT_EQ(Check(kClean).findings->total, 0) << Check(kClean).All();
    for (const char* name : {"exam.txt", "two-forms.txt", "exam-id.txt", "survey.txt"}) {
        // A new Checked for each file keeps the findings of one form from being counted for the
        // next.
        Checked c;
        const std::string path = std::string(QUIL_SOURCE_DIR) + "/examples/forms/" + name;
        EXPECT_TRUE(CheckFormFile(*c.set, path.c_str(), *c.work, *c.findings, c.report)) << name;
        EXPECT_EQ(c.findings->total, 0) << name << "\n" << c.All();
    }
}

struct WarningCase {
    const char* what;
    int at;
    std::string text;
    int line, column;
    const char* words;
};

TEST(FormCheck, EachTypoAndFaultIsWarnedAtItsLineAndColumn) {
    // Columns count from 1 and include the opening quote. In the clean F line the quote is 1, F is
    // 2, the row starts at 4 and R stands at 21, so a missing slash is noticed at 22. The field
    // off the top begins at row 35 and its ten questions would reach row 44 on a sheet of 40. The
    // literal with typographic quotes is split after \x9C because the escape would otherwise take
    // the F as another hex digit.
    const WarningCase cases[] = {
        {"missing closing slash", 5, "\"F 005 03 U S 01 10 R\"", 5, 22, "no \"/\""},
        {"semicolon for slash", 5, "\"F 005 03 U S 01 10 R;\"", 5, 22, "';' where the \"/\""},
        {"lowercase letter", 5, "\"f 005 03 U S 01 10 R/\"", 5, 2, "lowercase 'f'"},
        {"leading space", 5, " \"F 005 03 U S 01 10 R/\"", 5, 1, "white space"},
        {"typographic quotes", 5,
         "\xE2\x80\x9C"
         "F 005 03 U S 01 10 R/\xE2\x80\x9D",
         5, 1, "typographic quote"},
        {"byte-order mark", 1, "\xEF\xBB\xBF\"T A 040 01/\"", 1, 1, "byte-order mark"},
        {"no form letter", 6, "\"Q 005/\"", 6, 2, "no form letter"},
        {"undefined list", 5, "\"F 005 03 U S 02 10 R/\"", 5, 15, "no D line"},
        {"format mark off the sheet", 1, "\"T A 045 01/\"", 1, 6, "format mark"},
        {"test line off the sheet", 2, "\"M 050 01 24/\"", 2, 4, "test line"},
        {"test line backwards", 2, "\"M 001 24 01/\"", 2, 8, "tests no cell"},
        {"field off the top", 5, "\"F 035 03 U S 01 10 R/\"", 5, 4, "off the sheet"},
        {"field off the left edge", 5, "\"F 005 02 D S 01 10 R/\"", 5, 8, "off the sheet"},
        {"two fields on one cell", 6, "\"F 010 03 U S 01 05 R/\"", 6, 4, "two fields"},
        {"no L line", 3, "", 1, 0, "no L line"},
        {"row count no frame carries", 3, "\"L 200 24 12/\"", 3, 4, "sheet frame"},
        {"mode outside 1-4", 6, "\"+ 7/\"", 6, 4, "mode '7'"},
        {"default form undefined", 6, "\"E B/\"", 6, 4, "default form B"},
        {"H value too large", 6, "\"H 70000/\"", 6, 3, "low bits"},
        {"F row that wraps", 5, "\"F 300 03 U S 01 10 R/\"", 5, 4, "gives 44"},
        {"unclosed joined field", 5, "\"F 005 03 U S 01 00 R/\"", 5, 18, "count 00"},
        {"mark level never reached", 6, "\"G 03 15 02 05/\"", 6, 7, "mark level 15"},
        {"letter not a number", 1, "\"T A 04O 01/\"", 1, 6, "not a number"},
        {"twin forms", 6, "\"T B 040 01/\"", 6, 6, "same row count"},
    };
    for (const WarningCase& w : cases) {
        const Checked c = Check(With(w.at, w.text));
        // A warning does not stop the load; the refusals in the next test do.
        EXPECT_TRUE(c.loaded) << w.what << "\n" << c.All();
        const CFinding* f = Find(c, w.line, w.column, w.words);
        // Has to be an assert, because f is dereferenced below.
        ASSERT_NE(f, nullptr) << w.what << "\n" << c.All();
        EXPECT_EQ(f->severity, kFindingWarning) << w.what;
        EXPECT_EQ(c.findings->refusals, 0) << w.what;
        if (w.line > 0) {
            // A finding that belongs to a line also carries the text of that line.
            EXPECT_NE(std::string(f->line), "") << w.what;
        }
    }
}

TEST(FormCheck, RefusalsNameThePartAtFault) {
    // A row of 04O is only warned about in the table above, while O40, with no leading digit,
    // stops the load. In the M line with a single 1, the two-digit number takes columns 8 and 9,
    // so the 2 stands in column 10 where the separating blank should be. The line without a
    // closing quote is 13 characters long and is faulted at 14, just past its end.
    const WarningCase cases[] = {
        {"format-mark row not a number", 1, "\"T A O40 01/\"", 1, 6, "'O40' is not a number"},
        {"blank missing in an M line", 2, "\"M 001 1 24/\"", 2, 10, "a blank belongs here"},
        {"no closing quote in an M line", 2, "\"M 001 01 24/", 2, 14, "closing double quote"},
        {"F row 0", 5, "\"F 000 03 U S 01 10 R/\"", 5, 4, "reads as 0"},
        {"F option step", 5, "\"F 005 03 X S 01 10 R/\"", 5, 11, "none of UDLR"},
        {"F kind", 5, "\"F 005 03 U Q 01 10 R/\"", 5, 13, "none of SMBsmb"},
        {"G value 0", 6, "\"G 00 02 02 05/\"", 6, 4, "is not above 0"},
        {"repeated list", 6, "\"D 01 XY/\"", 6, 4, "already defined in form A (line 4)"},
    };
    for (const WarningCase& w : cases) {
        const Checked c = Check(With(w.at, w.text));
        EXPECT_FALSE(c.loaded) << w.what;
        const CFinding* f = Find(c, w.line, w.column, w.words);
        ASSERT_NE(f, nullptr) << w.what << "\n" << c.All();
        EXPECT_EQ(f->severity, kFindingRefusal) << w.what;
        EXPECT_NE(f->code, 0) << w.what;
        // The load report has to name the same line as the finding, so the two accounts of a
        // refusal agree.
        EXPECT_EQ(c.report.stopLine, w.line) << w.what;
    }
    // A file with nothing but a remark contains no form and is refused too, with a single finding.
    const Checked none = Check({"# no form lines at all"});
    EXPECT_FALSE(none.loaded);
    ASSERT_EQ(none.findings->count, 1);
    EXPECT_EQ(none.findings->items[0].code, 1);
}

TEST(FormCheck, LinesAfterARefusalAreStillChecked) {
    std::vector<std::string> lines = With(2, "\"M 001 1 24/\"");
    lines.push_back(" \"F 020 03 U S 01 01 R/\"");
    const Checked c = Check(lines);
    EXPECT_NE(Find(c, 2, 10, "blank"), nullptr) << c.All();
    EXPECT_NE(Find(c, 6, 1, "white space"), nullptr) << c.All();
}

TEST(FormCheck, HostileLinesGetBoundedFindings) {
    std::vector<std::string> lines = kClean;
    // These lines are cut short in the middle of a number or a multi-byte character, hold control
    // or non-ASCII bytes, or give extreme numbers. None may be refused, or the refusal at the end
    // would not be the only one.
    for (const std::string& l :
         {std::string("\""), std::string("\"F"), std::string("\"F 1"), std::string("\"T\xFF\xFE/"),
          std::string(400, '"'), std::string("\"+ \x01 \x02 \x03/"),
          std::string("\"M -2147483648 01 99/\""), std::string("\"F 255 99 U S 01 99 R/\""),
          std::string("\xE2\x80"), std::string("\"E\x80/")})
        lines.push_back(l);
    // A refused line last, so that everything before it is loaded and checked as a form.
    lines.push_back("\"D 07 " + std::string(300, 'A') + "/\"");
    const Checked c = Check(lines);
    EXPECT_EQ(c.findings->refusals, 1) << c.All();
    EXPECT_GT(c.findings->total, 0);
    EXPECT_LE(c.findings->count, kMaxFindings);
    for (int i = 0; i < c.findings->count; ++i) {
        // Shows that each message is terminated within its array, even when it deals with a very
        // long or broken line.
        EXPECT_LT(std::strlen(c.findings->items[i].message), sizeof c.findings->items[i].message);
        EXPECT_LE(c.findings->items[i].lineNumber, static_cast<int>(lines.size()));
    }
}

TEST(FormCheck, TheFindingsKeptAreBounded) {
    std::vector<std::string> lines = kClean;
    // The clean lines add no findings and each of these adds one for its leading blank. The total
    // therefore goes on to kMaxFindings + 40 while the list stops at kMaxFindings.
    for (int i = 0; i < kMaxFindings + 40; ++i) lines.push_back(" \"H 1/\"");
    const Checked c = Check(lines);
    EXPECT_EQ(c.findings->count, kMaxFindings);
    EXPECT_EQ(c.findings->total, kMaxFindings + 40);
}

TEST(FormCheck, ExtensionReportsTheFindings) {
    quil_finding f{};
    // The caller states the size of its struct before the call; a size too small for the first
    // member is refused.
    f.size = sizeof f;
    EXPECT_EQ(quil_check_form(nullptr), QUIL_E_ARGUMENT);
    const std::string path = test::WriteFile("\"T A 040 01/\"\n\"L 040 24 12/\"\n\"f 005/\"\n");
    // The return value is the number of findings, here the one for the lowercase f.
    // quil_check_finding then reads them by an index from 0, so 1 is already out of range.
    ASSERT_EQ(quil_check_form(path.c_str()), 1);
    ASSERT_EQ(quil_check_finding(0, &f), 0);
    EXPECT_EQ(f.severity, QUIL_FINDING_WARNING);
    EXPECT_EQ(f.lineNumber, 3);
    EXPECT_EQ(f.column, 2);
    EXPECT_STREQ(f.line, "\"f 005/\"");
    EXPECT_EQ(quil_check_finding(1, &f), QUIL_E_RANGE);
    EXPECT_EQ(quil_check_finding(-1, &f), QUIL_E_RANGE);
    EXPECT_EQ(quil_check_finding(0, nullptr), QUIL_E_ARGUMENT);
    // A caller's older, shorter struct gets only what fits.
    quil_finding small{};
    // The size ends eight bytes into the message. The rest is filled with x, so a write beyond the
    // stated size would show at message[8].
    small.size = offsetof(quil_finding, message) + 8;
    std::memset(small.message + 8, 'x', sizeof small.message - 8);
    ASSERT_EQ(quil_check_finding(0, &small), 0);
    EXPECT_EQ(small.size, offsetof(quil_finding, message) + 8);
    EXPECT_EQ(small.message[8], 'x');
    // A file that cannot be opened is reported as one finding and not as a negative result. It
    // replaces the findings of the check before, so index 0 now holds the refusal.
    EXPECT_EQ(quil_check_form("/nonexistent/form.txt"), 1);
    ASSERT_EQ(quil_check_finding(0, &f), 0);
    EXPECT_EQ(f.severity, QUIL_FINDING_REFUSAL);
}

// The checker opens only what the loader opens: a regular file. A device that never ends, a FIFO
// without a writer and a directory are refused at once with code 21, never read.
TEST(FormCheck, OnlyARegularFileIsChecked) {
    const std::string regular = test::WriteFile("\"T A 040 01/\"\n\"L 040 24 12/\"\n");
    const std::string fifo = ::testing::TempDir() + "quil-check-fifo-" + std::to_string(::getpid());
    // mkfifo fails when the path exists, so a FIFO left by an earlier run with the same process
    // number has to go first.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string path;
        int findings;
        int32_t code;  // of the first finding, when there is one
    } cases[] = {
        {"a regular file", regular, 0, 0},
        {"a device that never ends", "/dev/zero", 1, 21},
        {"a FIFO without a writer", fifo, 1, 21},
        {"a directory", ::testing::TempDir(), 1, 21},
        {"a missing file", "/nonexistent/form.txt", 1, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A checker that tried to read these paths might not fail but hang: opening a FIFO waits
        // for a writer, and /dev/zero never reaches an end.
        ASSERT_EQ(quil_check_form(c.path.c_str()), c.findings);
        if (c.findings == 0) continue;
        quil_finding f{};
        f.size = sizeof f;
        ASSERT_EQ(quil_check_finding(0, &f), 0);
        EXPECT_EQ(f.severity, QUIL_FINDING_REFUSAL);
        EXPECT_EQ(f.code, c.code);
        // Nothing was read, so there is no line to name and the number stays 0.
        EXPECT_EQ(f.lineNumber, 0);
        EXPECT_NE(std::string(f.message).find("no regular file"), std::string::npos) << f.message;
    }
    std::remove(fifo.c_str());
}

}  // namespace
}  // namespace quil
