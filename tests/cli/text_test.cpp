/*
 * Tests for the text side of the command-line tool: escaping for terminal, CSV and JSON output,
 * error messages in two languages, GBK conversion, and the depth check on TOML job text. Most
 * tests walk a table of inputs and exact expected strings, so a change in any output form shows up
 * as a mismatch. The language set with SetLang outlives the call and decides what later ErrorText
 * calls return, so order matters there.
 */
#include "tools/quil/text.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/quil/job/toml_limits.h"

namespace quil::cli {
namespace {

TEST(CliText, EscapesKeepEveryOutputWellFormed) {
    // The length is given because the second byte is zero; without it the string would end after
    // "A".
    const std::string bytes("A\0\"\\,\xB0", 6);
    struct Case {
        std::string got, want;
    } cases[] = {
        {EscapeBytes(bytes), "A\\x00\"\\\\,\\xB0"},
        {CsvField(EscapeBytes(bytes)), "\"A\\x00\"\"\\\\,\\xB0\""},
        {JsonBytes(bytes), "\"A\\u0000\\\"\\\\,\\u00B0\""},
        {JsonText("\xE6\x97\xA0\n"), "\"\xE6\x97\xA0\\u000A\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CliText, NamesStayTextInEveryScript) {
    // Each byte of a malformed or unprintable sequence is escaped on its own. A backslash is
    // doubled so that it cannot be mistaken for an escape, yet the text still counts as printable.
    struct Case {
        std::string text, want;
        bool printable;
    } cases[] = {
        {"\xE5\xAD\xA6\xE5\x8F\xB7", "\xE5\xAD\xA6\xE5\x8F\xB7", true},  // 学号
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", true},
        {"a\x01"
         "b\t",
         "a\\x01b\\x09", false},
        {"\xE5\xAD", "\\xE5\\xAD", false},           // cut short
        {"\xC2\x85", "\\xC2\\x85", false},           // a C1 control
        {"\xEF\xBF\xBE", "\\xEF\\xBF\\xBE", false},  // a noncharacter, no XML
        {"\xED\xA0\x80", "\\xED\\xA0\\x80", false},  // a surrogate
        {"\xC0\xAF", "\\xC0\\xAF", false},           // an overlong '/'
        {"a\\b", "a\\\\b", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeText(c.text), c.want);
        EXPECT_EQ(IsPrintableText(c.text), c.printable) << c.want;
    }
}

// What LibreOffice runs as a formula when it opens a CSV (checked by converting a CSV of these
// cells to xlsx with soffice --headless): "=1+2" and "=HYPERLINK(...)"; Excel also takes
// "+", "-" and "@" at the start. One character and a number are no formula.
TEST(CliText, CsvCellsASpreadsheetWouldRunAreText) {
    // The apostrophe goes inside the quotes, ahead of the cell's own first character. A leading
    // tab or carriage return gets one too, while a sign at the end, as in "AB-", does not matter.
    struct Case {
        std::string cell, want;
    } cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"=1+2", "\"'=1+2\""},
        {"+1+2", "\"'+1+2\""},
        {"-1+2", "\"'-1+2\""},
        {"@SUM(1)", "\"'@SUM(1)\""},
        {"\t=1", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\""},
        {"-A", "\"'-A\""},
        {"-", "\"-\""},
        {"+", "\"+\""},
        {"*", "\"*\""},
        {"=", "\"=\""},
        {"@", "\"@\""},
        {"-5", "\"-5\""},
        {"-0.25", "\"-0.25\""},
        {"+12", "\"+12\""},
        {"AB-", "\"AB-\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(CsvField(c.cell), c.want) << c.cell;
}

TEST(CliText, CatalogueInChineseComesAsUtf8) {
    SetLang(Lang::kChinese);
    EXPECT_EQ(ErrorText(8), "通讯错(未联机)!");
    EXPECT_EQ(ErrorText(11), "A、B传感器匹配阅读错!");
    // Going back to English also keeps Chinese from leaking into tests that run later in the
    // process.
    SetLang(Lang::kEnglish);
    EXPECT_EQ(ErrorText(8), "Communication error!");
    EXPECT_EQ(ErrorText(10), "Unknown error code:10");
}

TEST(CliText, BrokenGbkBecomesReplacementCharacters) {
    // 0x81 opens a two-byte GBK character, but the input ends there, so U+FFFD (EF BF BD) takes
    // its place and the "A" before it stays.
    EXPECT_EQ(GbkToUtf8("A\x81", 2), "A\xEF\xBF\xBD");
}

TEST(JobText, KeysAndValuesTooDeepForTheParserAreRefusedWithTheirLine) {
    // Exactly kMaxKeyParts parts: the loop adds one fewer than the limit to the first "a". With a
    // limit of 3 it would give "a.a.a", and the ".a" appended in the cases below goes one over.
    std::string parts = "a";
    for (int i = 1; i < job::kMaxKeyParts; ++i) parts += ".a";
    std::string nested =
        "v = " + std::string(job::kMaxNesting, '[') + std::string(job::kMaxNesting, ']') + "\n";
    struct Case {
        std::string text;
        std::string error;  // empty: taken
    } cases[] = {
        {"form = \"x.txt\"\n" + parts + " = 1\n[" + parts + "]\n" + nested, ""},
        {"a = 1.5\nb = 1979-05-27T07:32:00Z\n\"x.y.z\" = 'a.b.c'\nc = \"\"\"\n.a.b.c.d\n\"\"\"\n",
         ""},
        {"t = { a.b = 1, c = [1.5, \"x.y\"] }\n# a.b.c.d.e\n", ""},
        {"x = 1\n" + parts + ".a = 1\n", "2: a key has too many dotted parts"},
        {"[" + parts + ".a]\n", "1: a key has too many dotted parts"},
        {"[[" + parts + ".a]]\n", "1: a key has too many dotted parts"},
        {"t = { x = 1, " + parts + ".a = 2 }\n", "1: a key has too many dotted parts"},
        {"v = [\n" + std::string(job::kMaxNesting, '[') + "]\n", "2: values are nested too deep"},
        {"s = \"\"\"\n\n\"\"\"\n" + std::string(50000, 'a') + std::string(50000, '.') + "=1\n",
         "4: a key has too many dotted parts"},
    };
    for (const Case& c : cases) {
        std::string error;
        // Only the start of the text is printed on failure, since the last case is over 100,000
        // characters long.
        EXPECT_EQ(job::CheckTomlDepth(c.text, error), c.error.empty()) << c.text.substr(0, 80);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace quil::cli
