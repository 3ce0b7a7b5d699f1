// Decks: parsing, painting their sheets from forms, and handing them to the reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "sim/deck.h"
#include "sim/form_builder.h"
#include "sim/forms.h"

namespace quil::sim {
namespace {

// One text mixes settings, sheet lines, a blank line, comments and a CRLF ending, so the checks
// below also show that these don't disturb each other. Settings land in fields of the deck itself,
// while sheet, status and raw lines become entries in the order they stand.
TEST(SimDeck, ParsesSettingsAndSheets) {
    const char* text =
        "# a small deck\n"
        "form forms/demo.txt\n"
        "seed 42\n"
        "items 61\n"
        "serial \"QS123456\"\n"
        "firmware 1.255\n"
        "fault late=200@4E*\n"
        "\n"
        "A \"AB.;\" faint=2,3 erase\n"
        "B ABCD status=3 fault=badcrc fault=noreply@24\r\n"
        "status 7   # a jam\n"
        "raw sheets/one.pgm seed=5 columns=10 block2=2x3\n";
    Deck d;
    std::string error;
    // Parsing must succeed before the rest makes sense, so this stops the test and prints the
    // parser's own message instead of comparing a half-filled deck.
    ASSERT_TRUE(ParseDeck(text, d, &error)) << error;
    EXPECT_EQ(d.formPath, "forms/demo.txt");
    EXPECT_EQ(d.seed, 42u);
    EXPECT_EQ(d.items, 61);
    EXPECT_EQ(d.serial, "QS123456");
    EXPECT_EQ(d.firmwareMajor, 1);
    EXPECT_EQ(d.firmwareMinor, 255);
    ASSERT_EQ(d.faults.size(), 1u);
    // Writing the fault back as text compares its kind, value, code and repeat star in one go, and
    // shows that a deck-wide fault stays out of the entries' own lists.
    EXPECT_EQ(FaultText(d.faults[0]), "late=200@4E*");
    // Twelve lines give four entries: A, B, the status line and the raw line. The indexing below
    // relies on this count, hence the ASSERT.
    ASSERT_EQ(d.entries.size(), 4u);
    const DeckEntry& a = d.entries[0];
    EXPECT_EQ(a.kind, DeckEntry::Kind::kSheet);
    EXPECT_EQ(a.letter, 'A');
    EXPECT_EQ(a.answers, "AB.;");
    // The numbers after faint= are kept as written, so 2,3 stays {2, 3} and is not shifted to
    // start from 0.
    EXPECT_EQ(a.faintFields, (std::vector<int>{2, 3}));
    EXPECT_TRUE(a.eraseAll);
    EXPECT_EQ(a.line, 9);
    const DeckEntry& b = d.entries[1];
    EXPECT_EQ(b.answers, "ABCD");
    EXPECT_EQ(b.status, 3);
    // An entry may carry several faults and keeps their order. The second one ends its line just
    // before "\r\n", so the text check after this also proves that the carriage return was not
    // taken into the fault.
    ASSERT_EQ(b.faults.size(), 2u);
    EXPECT_EQ(FaultText(b.faults[1]), "noreply@24");
    EXPECT_EQ(d.entries[2].kind, DeckEntry::Kind::kStatus);
    EXPECT_EQ(d.entries[2].status, 7);
    EXPECT_EQ(d.entries[3].kind, DeckEntry::Kind::kRaw);
    EXPECT_EQ(d.entries[3].rawPath, "sheets/one.pgm");
    EXPECT_EQ(d.entries[3].columns, 10);
    EXPECT_EQ(d.entries[3].block2Rows, 2);
    EXPECT_EQ(d.entries[3].block2Columns, 4);
}

// Each token is what the parser sees once C++ has removed its own level of escaping, so
// "\"a\\\"b\"" reaches it as a quoted text with one escaped quote inside. An unquoted token is
// taken as it stands.
TEST(SimDeck, AnswerEscapes) {
    const struct {
        const char* token;
        // A std::string and not a const char*, because one expected answer holds a zero byte:
        // "x\0y" is built with its length of 3, where a C string would end after the x.
        std::string answers;
    } cases[] = {
        {"AB.C", "AB.C"},
        {"\"A B\"", "A B"},
        {"\"a\\\"b\"", "a\"b"},
        {"\"\\\\\"", "\\"},
        {"\"x\\0y\"", std::string("x\0y", 3)},
        {"\"\\x41\\x7e\"", "A~"},
        {"\"\"", ""},
    };
    for (const auto& c : cases) {
        std::string out, error;
        ASSERT_TRUE(ParseAnswers(c.token, out, &error)) << c.token << ": " << error;
        EXPECT_EQ(out, c.answers) << c.token;
    }
    std::string out;
    // In order: an escape letter that is not known, \x with one hex digit instead of two, and a
    // closing quote that is escaped away so that the text never ends. The null error pointer shows
    // that a caller may do without the message.
    for (const char* bad : {"\"\\q\"", "\"\\x4\"", "\"\\\""})
        EXPECT_FALSE(ParseAnswers(bad, out, nullptr)) << bad;
}

// Inside quotes a '#' starts no comment and a blank does not end the token. The bare word faint
// sets faintAll, where faint=2,3 in the first test filled a list of fields.
TEST(SimDeck, QuotedAnswersKeepBlanksAndHashes) {
    Deck d;
    ASSERT_TRUE(ParseDeck("A \"# x\" faint\n", d, nullptr));
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].answers, "# x");
    EXPECT_TRUE(d.entries[0].faintAll);
}

TEST(SimDeck, ErrorsNameTheirLine) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"seed 1\nbogus 3\n", "line 2"},
        {"A \"open\n", "line 1"},
        {"\n\nA AB fault=slow\n", "line 3"},
        {"A AB faint=0\n", "line 1"},
        {"status 0\n", "line 1"},
        {"firmware 2\n", "line 1"},
        {"items 70000\n", "line 1"},
        {"A\n", "line 1"},
        {"A AB colour=red\n", "line 1"},
        {"A AB block2=0x4\n", "line 1"},
    };
    for (const auto& c : cases) {
        Deck d;
        std::string error;
        EXPECT_FALSE(ParseDeck(c.text, d, &error)) << c.text;
        // Looks for the line number inside the message and leaves the rest of the wording free to
        // change.
        EXPECT_NE(error.find(c.line), std::string::npos) << c.text << " -> " << error;
    }
}

// A set with form A (20 rows) built by hand, as the form parser would fill it.
std::unique_ptr<CFormSet> HandForms() {
    auto set = std::make_unique<CFormSet>();
    // A reference into the set, so the calls below fill the form in place; a copy would leave the
    // set unchanged.
    CForm& a = set->Form(0, 0);
    a = CForm{};
    StartForm(a, 'A', 1, 1, 20);
    SetLevels(a, 8, 2, 2, 2);
    AddOptionList(a, 1, "ABCD");
    // Row 3, column 2, option list 1 and three fields in a row of fields. The count of three is
    // what later tests rely on: "ABC" fits this form and "ABCD" is refused.
    AddField(a, 3, 2, 'U', 'S', 1, 3, 'R');
    // Clears the remaining slots of both sides. It starts at 1 because form A sits in slot 0 and
    // would be wiped otherwise.
    for (int slot = 1; slot < 2 * kFormsPerSide; ++slot) set->forms[slot] = CForm{};
    return set;
}

// Follows a deck the whole way: parsed from text, built into sheets with the forms and a raw file,
// then loaded into a reader. The four entries cover a plain sheet, a faint one, a bare status and
// a raw sheet with a second block.
TEST(SimDeck, BuildsSheetsAndFeedsTheReader) {
    auto forms = HandForms();
    std::string dir = ::testing::TempDir();
    {
        // The stream lives in its own block so that it is closed, and its text written out, before
        // BuildSheets opens the file. Two lines of two hex digits make a raster of two rows.
        std::ofstream raw(dir + "/sim_deck_raw.txt");
        raw << "0F\n12\n";
    }
    Deck d;
    std::string error;
    ASSERT_TRUE(
        ParseDeck("seed 9\nitems 12\nA ABC\nA \".>D\" faint\nstatus 3\n"
                  "raw sim_deck_raw.txt fault=badcrc block2=1x2\nfault noreply@04\n",
                  d, &error))
        << error;
    std::vector<DeckSheet> sheets;
    // The deck names the raw file without a directory, so it is found only because dir is passed
    // here as the base for relative paths.
    ASSERT_TRUE(BuildSheets(d, *forms, dir, sheets, &error)) << error;
    ASSERT_EQ(sheets.size(), 4u);
    EXPECT_EQ(sheets[0].block1.rows, 20);
    // PredictMarks gives one string per field and one character per option, '1' for a mark and '_'
    // for none. With the options ABCD the answers A, B and C therefore move the mark one place to
    // the right each time.
    EXPECT_EQ(PredictMarks(forms->Form(0, 0), sheets[0].block1),
              (std::vector<std::string>{"1___", "_1__", "__1_"}));
    // The answers were ".>D": '.' leaves its field blank, '>' marks the first two options, and D
    // marks the fourth. Faint marks are still strong enough to be predicted as marks.
    EXPECT_EQ(PredictMarks(forms->Form(0, 0), sheets[1].block1),
              (std::vector<std::string>{"____", "11__", "___1"}));
    EXPECT_NE(sheets[0].block1.cells, sheets[1].block1.cells);
    EXPECT_EQ(sheets[2].status, 3);
    EXPECT_EQ(sheets[3].block1.rows, 2);
    EXPECT_EQ(sheets[3].faults.size(), 1u);
    // block2=1x2 was given for the raw sheet alone, so it has a second block of one row, while a
    // sheet without that option has none.
    EXPECT_EQ(sheets[3].block2.rows, 1);
    EXPECT_EQ(sheets[0].block2.rows, 0);

    VirtualReader reader;
    ApplyDeck(d, sheets, reader);
    // The status entry occupies a place in the feeder like a sheet with marks, so four are
    // waiting.
    EXPECT_EQ(reader.SheetsLeft(), 4);
    EXPECT_EQ(reader.ItemCount(), 12);
    // The deck-wide noreply@04 went to the reader and silences this command. The badcrc fault
    // belongs to the raw sheet and plays no part here.
    EXPECT_TRUE(reader.FeedAll({0xFA, 0x04}).empty());
    std::remove((dir + "/sim_deck_raw.txt").c_str());
}

// These decks are well formed, so parsing must accept them; their mistakes show only when the
// answers meet the forms or a file is opened. BuildSheets can still name the line because each
// entry carries it.
TEST(SimDeck, BuildErrorsNameTheirLine) {
    auto forms = HandForms();
    const struct {
        const char* text;
        const char* words;
    } cases[] = {
        {"A ABC\nZ ABC\n", "line 2: no form Z"},
        {"A ABCD\n", "line 1: form A has 3 fields"},
        {"A AXC\n", "line 1: field 2"},
        {"raw /nonexistent/sheet.pgm\n", "line 1: cannot open"},
    };
    for (const auto& c : cases) {
        Deck d;
        ASSERT_TRUE(ParseDeck(c.text, d, nullptr)) << c.text;
        std::vector<DeckSheet> sheets;
        std::string error;
        EXPECT_FALSE(BuildSheets(d, *forms, ".", sheets, &error)) << c.text;
        // For "A AXC" the message must name field 2, counted from 1: X is not among the options
        // ABCD.
        EXPECT_NE(error.find(c.words), std::string::npos) << c.text << " -> " << error;
    }
}

// A name without a directory gives "." and a file in the root gives "/", so the result can be used
// as a base directory in each case. An absolute path ignores that base.
TEST(SimDeck, PathsResolveAgainstTheDeck) {
    EXPECT_EQ(DirectoryOf("decks/demo.deck"), "decks");
    EXPECT_EQ(DirectoryOf("demo.deck"), ".");
    EXPECT_EQ(DirectoryOf("/demo.deck"), "/");
    EXPECT_EQ(Resolve("decks", "forms.txt"), "decks/forms.txt");
    EXPECT_EQ(Resolve("decks", "/tmp/forms.txt"), "/tmp/forms.txt");
}

// The example forms built by hand, as demo-forms.txt defines them.
std::unique_ptr<CFormSet> ExampleForms() {
    auto set = std::make_unique<CFormSet>();
    // Clears the slots first, since just two of them are filled below and the others must read as
    // undefined.
    for (CForm& f : set->forms) f = CForm{};
    CForm& a = set->Form(0, 0);
    StartForm(a, 'A', 1, 1, 20);
    SetLevels(a, 8, 2, 2, 2);
    AddTestLine(a, 1, 3, 6);
    AddOptionList(a, 1, "ABCD");
    // List 2 serves the 'B' and 'b' fields, which refer to it by that number; the other fields of
    // form A use list 1.
    AddOptionList(a, 2, "8421");
    AddField(a, 3, 2, 'U', 'S', 1, 2, 'R');
    AddField(a, 5, 2, 'U', 'M', 1, 1, 'R');
    AddField(a, 6, 2, 'U', 'm', 1, 1, 'R');
    AddField(a, 7, 2, 'U', 'B', 2, 1, 'R');
    AddField(a, 8, 2, 'U', 'b', 2, 1, 'R');
    AddField(a, 9, 2, 'U', 's', 1, 1, 'R');
    AddField(a, 10, 2, 'U', 'S', 1, 0, 'R');
    AddField(a, 11, 2, 'U', 'S', 1, 1, 'R');
    CForm& b = set->Form(0, 1);
    StartForm(b, 'B', 1, 2, 24);
    SetLevels(b, 8, 2, 2, 2);
    AddTestLine(b, 2, 3, 8);
    AddOptionList(b, 1, "ABCDE");
    AddField(b, 4, 2, 'U', 'S', 1, 5, 'R');
    b.outputStyle.mode = 2;
    return set;
}

// Builds the example decks against forms made by hand, so a failure here points to the deck or the
// painting and not to the form file's parser. QUIL_SOURCE_DIR lets the test find them from
// whatever directory it runs in.
TEST(SimDeck, ExampleDecksPaint) {
    auto forms = ExampleForms();
    std::string dir = std::string(QUIL_SOURCE_DIR) + "/examples/decks";
    for (const char* name : {"demo.deck", "faults.deck"}) {
        Deck d;
        std::string error;
        ASSERT_TRUE(LoadDeckFile(dir + "/" + name, d, &error)) << error;
        std::vector<DeckSheet> sheets;
        EXPECT_TRUE(BuildSheets(d, *forms, dir, sheets, &error)) << name << ": " << error;
        // One sheet comes out for each entry, status entries included.
        EXPECT_EQ(sheets.size(), d.entries.size()) << name;
    }
}

// Loading a form file goes through the form set's own parser: a line it refuses fails here.
TEST(SimDeck, LoadsTheExampleForms) {
    // Tries a single form line on a set of its own, so that it leaves nothing behind in the set
    // that loads the whole file next.
    auto probe = std::make_unique<CFormSet>();
    ASSERT_TRUE(probe->AddLine(0, "\"T A 001 01/\""));
    auto set = std::make_unique<CFormSet>();
    std::string error;
    ASSERT_TRUE(
        LoadForms(std::string(QUIL_SOURCE_DIR) + "/examples/decks/demo-forms.txt", *set, &error))
        << error;
    const CForm* a = FindForm(*set, 'A');
    ASSERT_NE(a, nullptr);
    Deck d;
    ASSERT_TRUE(LoadDeckFile(std::string(QUIL_SOURCE_DIR) + "/examples/decks/demo.deck", d, &error))
        << error;
    std::vector<DeckSheet> sheets;
    EXPECT_TRUE(
        BuildSheets(d, *set, std::string(QUIL_SOURCE_DIR) + "/examples/decks", sheets, &error))
        << error;
}

// The painter and the library read forms with the same parser, so a round trip through the
// virtual reader cannot see a fault they share. The sample forms' records, as their lines
// say them, written out here by hand.
void ExpectField(const CField& f, int row, int column, char optionStep, char kind, int list,
                 int count, char fieldStep) {
    // The EXPECT checks here report each wrong member and carry on, and their messages show the
    // line in this helper and not that of the caller.
    EXPECT_EQ(f.used, 1);
    EXPECT_EQ(f.row, row);
    EXPECT_EQ(f.column, column);
    EXPECT_EQ(f.optionStep, optionStep);
    EXPECT_EQ(f.kind, kind);
    EXPECT_EQ(f.optionList, list);
    EXPECT_EQ(f.count, count);
    EXPECT_EQ(f.fieldStep, fieldStep);
}

void ExpectList(const CForm& form, int index, int number, const char* options) {
    // index is the place in the table, counted from 0, while number is the one the form text gives
    // the list and fields refer to. In the sample form place 0 holds list 1.
    const COptionList& l = form.optionLists.entries[index];
    EXPECT_EQ(l.used, 1);
    EXPECT_EQ(l.number, number);
    EXPECT_STREQ(l.options, options);
}

void ExpectTestLine(const CForm& form, int row, int first, int last) {
    const CTestLine& t = form.testLines.entries[0];
    EXPECT_EQ(t.used, 1);
    EXPECT_EQ(t.row, row);
    EXPECT_EQ(t.firstColumn, first);
    EXPECT_EQ(t.lastColumn, last);
}

// The expected values are typed in from the form text and not computed, so they change only
// together with the example files.
TEST(SimDeck, TheSampleFormsHoldWhatTheirLinesSay) {
    auto set = std::make_unique<CFormSet>();
    std::string error;
    ASSERT_TRUE(LoadForms(std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt", *set, &error))
        << error;
    const CForm* a = FindForm(*set, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->defined, 1);
    EXPECT_EQ(a->markRow, 60);
    EXPECT_EQ(a->markColumn, 1);
    ExpectTestLine(*a, 1, 1, 48);
    EXPECT_EQ(a->levels.testLineLevel, 4);
    EXPECT_EQ(a->levels.markLevel, 3);
    EXPECT_EQ(a->levels.singleTolerance, 2);
    EXPECT_EQ(a->levels.multiTolerance, 5);
    EXPECT_EQ(a->layout.rowCount, 60);
    EXPECT_EQ(a->layout.layoutValue2, 48);
    EXPECT_EQ(a->layout.layoutValue3, 24);
    ExpectList(*a, 0, 1, "8421");
    ExpectList(*a, 1, 2, "ABCD");
    ExpectList(*a, 2, 3, "ABCDE");
    ExpectList(*a, 3, 4, "0123456789");
    ExpectField(a->fields.entries[0], 48, 3, 'U', 'B', 1, 10, 'R');
    ExpectField(a->fields.entries[1], 45, 3, 'U', 'S', 4, 2, 'R');
    // Four blocks of ten fields share row 3 and list 2 and start six columns apart, at 3, 9, 15
    // and 21.
    ExpectField(a->fields.entries[2], 3, 3, 'U', 'S', 2, 10, 'R');
    ExpectField(a->fields.entries[3], 3, 9, 'U', 'S', 2, 10, 'R');
    ExpectField(a->fields.entries[4], 3, 15, 'U', 'S', 2, 10, 'R');
    ExpectField(a->fields.entries[5], 3, 21, 'U', 'S', 2, 10, 'R');
    ExpectField(a->fields.entries[6], 15, 3, 'U', 'S', 3, 10, 'R');
    ExpectField(a->fields.entries[7], 15, 15, 'U', 'M', 3, 5, 'R');
    // Eight fields are defined, so the slot after them must be unused; an extra field made by the
    // parser would show up here.
    EXPECT_EQ(a->fields.entries[8].used, 0);
    EXPECT_EQ(a->starParams.valid, 1);
    EXPECT_EQ(a->starParams.value1, 12);
    EXPECT_DOUBLE_EQ(a->starParams.value2, 0.75);
    EXPECT_EQ(a->starParams.value3, 30);
    EXPECT_EQ(a->outputStyle.mode, 2);
    EXPECT_EQ(a->outputStyle.blankChar, '-');
    EXPECT_EQ(a->outputStyle.multiChar, '*');
    EXPECT_EQ(a->hValue, 1000);
    EXPECT_EQ(a->cValue, 17);

    // A fresh set, because this file defines a form A as well and must not meet the one loaded
    // above.
    auto two = std::make_unique<CFormSet>();
    ASSERT_TRUE(
        LoadForms(std::string(QUIL_SOURCE_DIR) + "/examples/forms/two-forms.txt", *two, &error))
        << error;
    EXPECT_EQ(two->defaultLetters[0], 'A');
    const CForm* fa = FindForm(*two, 'A');
    const CForm* fb = FindForm(*two, 'B');
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fa->markRow, 40);
    EXPECT_EQ(fa->markColumn, 1);
    ExpectTestLine(*fa, 1, 1, 24);
    EXPECT_EQ(fa->layout.rowCount, 40);
    EXPECT_EQ(fa->layout.layoutValue2, 24);
    EXPECT_EQ(fa->layout.layoutValue3, 12);
    ExpectList(*fa, 0, 1, "ABCD");
    ExpectList(*fa, 1, 2, "8421");
    ExpectField(fa->fields.entries[0], 30, 3, 'U', 'B', 2, 6, 'R');
    ExpectField(fa->fields.entries[1], 5, 3, 'U', 'S', 1, 20, 'R');
    EXPECT_EQ(fb->markRow, 52);
    EXPECT_EQ(fb->markColumn, 1);
    ExpectTestLine(*fb, 1, 1, 32);
    EXPECT_EQ(fb->layout.rowCount, 52);
    EXPECT_EQ(fb->layout.layoutValue2, 32);
    EXPECT_EQ(fb->layout.layoutValue3, 16);
    ExpectField(fb->fields.entries[0], 40, 3, 'U', 'B', 2, 8, 'R');
    ExpectField(fb->fields.entries[1], 5, 3, 'U', 'S', 1, 30, 'R');
    ExpectField(fb->fields.entries[2], 5, 10, 'U', 'S', 1, 10, 'R');
}

}  // namespace
}  // namespace quil::sim
