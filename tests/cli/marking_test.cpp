// Scoring against a key, the statistics, the review list, quil score and quil report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "tests/cli/marking_deck.h"
#include "tools/quil/job/verify.h"
#include "tools/quil/marking/batch.h"
#include "tools/quil/progress.h"
#include "tools/quil/report/charts.h"
#include "tools/quil/report/html.h"
#include "tools/quil/report/ordered_work.h"
#include "tools/quil/report/student_page.h"
#include "tools/quil/text.h"

namespace quil::cli::marking {
namespace {

namespace fs = std::filesystem;
using test::ExamRecord;

// Exercises the marking pipeline mostly in memory: job text becomes Rules, a JSON line becomes a
// Record, and ScoreSheet joins the two into a SheetScore that the statistics, roster and review
// checks take on. Statistics tests build records and scores side by side, one entry per sheet in
// the same order, and pass both to ItemStatistics. Expected figures are worked by hand, taken from
// printed tables or, when QUIL_PYTHON is defined, computed again by scripts. The later tests feed
// charts, group tables and the ordered worker directly, and look for text in the generated SVG,
// CSS and HTML.
const std::string kForm = std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt";

// The form line has to come before the tables: in TOML a key written after a table header belongs
// to that table, so a form line at the end would land inside the last one.
std::string Job(const std::string& tables) { return "form = \"" + kForm + "\"\n" + tables; }

// Parses job text that a test relies on being good. A refusal is recorded with EXPECT because
// ASSERT returns without a value and cannot be used in a function that returns one; the test then
// goes on with whatever rules were filled in.
Rules RulesOf(const std::string& text) {
    Rules rules;
    std::string why;
    EXPECT_TRUE(ParseRules(text, "", rules, &why)) << why;
    return rules;
}

// The counterpart of RulesOf for one JSON line: a refusal fails the test with the parser's own
// message, and the record is returned either way.
Record RecordOf(const std::string& json) {
    Record r;
    std::string why;
    EXPECT_TRUE(ParseRecord(json, r, &why)) << why;
    return r;
}

// Six questions worth 10 points: q1 to q3 at the default 1, q4 raised to 3 by its own entry, and
// m1 and m2 at 2 each from the entry for the run m. Several tests below count on this total and on
// the -0.25 for a wrong answer.
const char kNegative[] = R"(
[scoring]
id = "student"
wrong = -0.25
partial = true
[key]
q = "ABCD"
m = ["AC", "B"]
[points]
m = 2
q4 = 3
)";

TEST(Scoring, PointsNegativeMarkingAndPartialCredit) {
    // The third case shows how a surplus mark costs credit: ACD against the key AC has two right
    // marks less one wrong, so half of m1's 2 points. With 6 for q1 to q4 and 0 for the blank m2,
    // that makes 7.
    const Rules rules = RulesOf(Job(kNegative));
    struct Case {
        std::vector<std::string> q, m;
        double score;
        std::vector<Outcome> outcomes;
    } cases[] = {
        {{"A", "B", "C", "D"},
         {"AC", "B"},
         10,
         {Outcome::kRight, Outcome::kRight, Outcome::kRight, Outcome::kRight, Outcome::kRight,
          Outcome::kRight}},
        // wrong -0.25, blank 0, multiple 0, right 3; m1 half of 2, m2 one right one wrong: 0
        // share, so a wrong answer's -0.25.
        {{"B", "", "CD", "D"},
         {"A", "BC"},
         3.5,
         {Outcome::kWrong, Outcome::kBlank, Outcome::kMultiple, Outcome::kRight, Outcome::kPartial,
          Outcome::kWrong}},
        {{"A", "B", "C", "D"},
         {"ACD", ""},
         7,
         {Outcome::kRight, Outcome::kRight, Outcome::kRight, Outcome::kRight, Outcome::kPartial,
          Outcome::kBlank}},
    };
    for (const Case& c : cases) {
        // The empty third argument is the set of corrected columns, so none of these answers
        // counts as corrected.
        const SheetScore s = ScoreSheet(rules, RecordOf(ExamRecord(1, "07", c.q, c.m)), {});
        ASSERT_TRUE(s.scored) << s.problem;
        EXPECT_DOUBLE_EQ(s.score, c.score);
        EXPECT_DOUBLE_EQ(s.max, 10);
        // Holds only because the maximum is 10: a score of 3.5 is 35 percent. A change to the
        // points in kNegative has to be carried into this factor as well.
        EXPECT_DOUBLE_EQ(s.percent, c.score * 10);
        EXPECT_EQ(s.id, "07");
        // The size is asserted first because the loop indexes both vectors; a shorter answer list
        // would otherwise be read past its end.
        ASSERT_EQ(s.answers.size(), c.outcomes.size());
        for (std::size_t i = 0; i < c.outcomes.size(); ++i)
            EXPECT_EQ(s.answers[i].outcome, c.outcomes[i]) << s.answers[i].column;
    }
}

TEST(Scoring, SheetsShareOneCopyOfEachColumnAndKeyText) {
    // A batch keeps every sheet's answers: the texts all sheets hold alike are held once.
    const Rules rules = RulesOf(Job(kNegative));
    // The two sheets differ in number, id and first answer but are marked with the same rules, so
    // column names and keys are the texts they have in common.
    const SheetScore one = ScoreSheet(rules, RecordOf(ExamRecord(1, "07", {"A"}, {})), {});
    const SheetScore two = ScoreSheet(rules, RecordOf(ExamRecord(2, "08", {"B"}, {})), {});
    ASSERT_EQ(one.answers.size(), two.answers.size());
    for (std::size_t q = 0; q < one.answers.size(); ++q) {
        // Addresses are compared, not contents: equal texts in two separate copies would pass a
        // plain comparison and still cost memory for every sheet.
        EXPECT_EQ(&one.answers[q].column.str(), &two.answers[q].column.str()) << q;
        EXPECT_EQ(&one.answers[q].key.str(), &two.answers[q].key.str()) << q;
    }
    EXPECT_EQ(one.answers[0].column, "q1");
    EXPECT_EQ(one.answers[0].key, "A");
    EXPECT_NE(one.answers[0].value, two.answers[0].value);  // the answers stay each sheet's own
    // Texts past the short-string size too; clearing leaves the shared copy alone.
    SharedText a(std::string(40, 'x')), b(std::string(40, 'x'));
    // The strings are built from two separate 40-character temporaries, so equal addresses can
    // only come from the sharing itself. Clearing one must then detach it rather than empty the
    // text that the other still refers to.
    EXPECT_EQ(&a.str(), &b.str());
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.str(), std::string(40, 'x'));
    EXPECT_NE(a, b);
}

// The outputs' numbers are written as printf's %.*f writes them: ties of the exact binary
// value to even, huge values whole, -0 as 0.
TEST(Scoring, FixedNumbersAreWhatPrintfWrites) {
    // The fixed seed gives the same generator sequence on each run, so a value that fails can be
    // met again.
    std::mt19937_64 random(32);
    std::vector<double> values = {0.125, 2.675, 1.005,  -0.0001,       0.5,    1.5, 2.5,
                                  -2.5,  1e20,  -1e300, 123456789.125, 5e-324, 0.0, 33.3333333333};
    // A whole number up to a million in size times a power of two from 2^-30 to 2^9 is exact in a
    // double. Many of these values therefore lie exactly halfway between two decimals, which is
    // where rounding rules differ.
    for (int i = 0; i < 2000; ++i)
        values.push_back(std::ldexp(static_cast<double>(random() % 2000001) - 1000000.0,
                                    static_cast<int>(random() % 40) - 30));
    for (const double v : values)
        for (const int decimals : {0, 1, 2, 4}) {
            // Large enough for the longest value in the list: -1e300 takes 301 digits, a sign, a
            // point and up to four decimals, 307 characters in all.
            char expected[512];
            std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
            std::string want = expected;
            // Only a number that rounded to nothing loses its sign: -0.0001 to two decimals is
            // printed as -0.00 and expected as 0.00, while -2.5 contains another digit and keeps
            // its minus.
            if (want[0] == '-' && want.find_first_not_of("-0.") == std::string::npos)
                want.erase(0, 1);
            EXPECT_EQ(FixedNumber(v, decimals), want) << v << " to " << decimals;
        }
    // Not a number comes out as an empty text, so no spelling of nan reaches an output. Number
    // differs from FixedNumber in dropping the zeros at the end, and it too gives a vanishing
    // negative without its sign.
    EXPECT_EQ(FixedNumber(std::nan(""), 2), "");
    EXPECT_EQ(Number(-0.001), "0");
    EXPECT_EQ(Number(2.50), "2.5");
}

TEST(Scoring, MultipleChoiceIsAllOrNothingByDefaultAndKeysAreOptionSets) {
    // A key names the options ("A+C", ["A", "C"] or "AC"); the sheet's marks are its options,
    // shown as "A+C" whatever combination letter the form's mode codes them as.
    for (const char* key :
         {"m = [\"A+C\", \"B\"]", "m = [[\"C\", \"A\"], \"B\"]", "m = [\"AC\", \"B\"]"}) {
        // With wrong = -1 and no partial setting, a partly right set must cost a full point. Any
        // credit given by default would show in the score of the second sheet.
        const Rules rules = RulesOf(Job(std::string("[scoring]\nwrong = -1\n[key]\n") + key));
        const SheetScore right =
            ScoreSheet(rules, RecordOf(ExamRecord(1, "07", {}, {"CA", "B"})), {});
        // The sheet marks C before A and one of the keys lists them in that order too, so full
        // marks here show that sets are compared without regard to order. Both value and key are
        // then shown in option order.
        EXPECT_DOUBLE_EQ(right.score, 2) << key;
        EXPECT_EQ(right.answers[0].value, "A+C") << key;
        EXPECT_EQ(right.answers[0].key, "A+C") << key;
        const SheetScore part =
            ScoreSheet(rules, RecordOf(ExamRecord(1, "07", {}, {"A", "B"})), {});
        EXPECT_DOUBLE_EQ(part.score, 0) << key;  // -1 for m1, +1 for m2
        EXPECT_EQ(part.answers[0].outcome, Outcome::kWrong);
    }
    // Results that show sets and keep the codes apart, a single-choice key of alternatives.
    const std::string path = ::testing::TempDir() + "quil_sets.job.toml";
    // The stream is a temporary, destroyed at the end of this statement. That closes and flushes
    // the file before CheckJob opens it.
    std::ofstream(path)
        << "form = \"" << QUIL_SOURCE_DIR << "/tests/cli/marking-form.txt\"\n"
        << "[columns]\nstudent = \"1-2\"\n[questions]\nq = \"3-12\"\nm = \"13-14\"\n"
        // q2's own key, written first, wins over its run's entry.
        << "[key]\nq2 = \"B\"\nq = [[\"A\", \"D\"], \"C\", \"-\", \"-\", \"-\", \"-\", \"-\", "
           "\"-\", \"-\", \"-\"]\nm = [\"A+C\", \"-\"]\n";
    // This part goes through CheckJob on a real file instead of RulesOf, since the questions come
    // from the job's own column ranges: q takes columns 3 to 12, ten questions, and m takes 13 and
    // 14.
    job::Checked checked;
    std::vector<std::string> problems;
    ASSERT_TRUE(job::CheckJob(path, checked, problems)) << problems.front();
    const Rules& rules = checked.rules;
    // The record shows m1 as the set A+C and keeps the code F separately under codes. Scoring has
    // to take the shown set; the code would not match the key.
    const Record shown = RecordOf(
        "{\"sheet\":1,\"form\":\"A\",\"ok\":true,\"columns\":{\"q1\":\"D\",\"q2\":\"B\","
        "\"m1\":\"A+C\"},\"codes\":{\"m1\":\"F\"}}");
    const SheetScore s = ScoreSheet(rules, shown, {});
    // One point each for q1, where D is one of the two alternatives, for q2, where B matches its
    // own key and not the C in the run, and for m1. Questions keyed with a dash add nothing, yet
    // they keep their place in the answers, which is why m1 is at index 10.
    EXPECT_DOUBLE_EQ(s.score, 3);
    EXPECT_EQ(s.answers[0].key, "A or D");
    EXPECT_EQ(s.answers[10].value, "A+C");  // m1, after q1..q10
    bool found = false;
    // Three different codings, each with its own code character, decode to the same set. The found
    // flag tells an unknown character such as # apart from a valid result, so a caller must look
    // at it before using the text.
    EXPECT_EQ(DecodeCombination('M', 2, "ABCDE", 'F', found), "AC");
    EXPECT_TRUE(found);
    EXPECT_EQ(DecodeCombination('M', 1, "ABCDE", 'P', found), "AC");
    EXPECT_EQ(DecodeCombination('m', 0, "ABCDE", '5', found), "AC");
    DecodeCombination('M', 2, "ABCDE", '#', found);
    EXPECT_FALSE(found);
}

TEST(Scoring, VersionsByFormLetterOrColumn) {
    const Rules rules = RulesOf(
        Job("[scoring]\nversion_form = true\n[keys.A]\nq = \"AB\"\n[keys.B]\nq = \"BA\"\n"));
    std::string b = ExamRecord(1, "07", {"B", "A"}, {});
    // The searched text is exactly 10 characters long and is replaced by one of the same length,
    // leaving the rest of the line alone. If ExamRecord stopped writing form A, find would return
    // npos and replace would throw, so the test could not pass unnoticed.
    b.replace(b.find("\"form\":\"A\""), 10, "\"form\":\"B\"");
    EXPECT_DOUBLE_EQ(ScoreSheet(rules, RecordOf(ExamRecord(1, "07", {"A", "B"}, {})), {}).score, 2);
    const SheetScore sb = ScoreSheet(rules, RecordOf(b), {});
    EXPECT_DOUBLE_EQ(sb.score, 2);
    EXPECT_EQ(sb.version, "B");
    b.replace(b.find("\"form\":\"B\""), 10, "\"form\":\"C\"");
    const SheetScore none = ScoreSheet(rules, RecordOf(b), {});
    // There is no plain [key] table here to fall back on, so a form without a table of its own
    // leaves the sheet unscored with a reason instead of scoring it 0.
    EXPECT_FALSE(none.scored);
    EXPECT_EQ(none.problem, "no key for version \"C\"");

    // The student column as the version: "07" has a key of its own.
    const Rules byColumn = RulesOf(
        Job("[scoring]\nversion_column = \"student\"\n[key]\nq = \"AA\"\n[keys.07]\nq = \"BB\"\n"));
    // Both sheets answer BB. Student 07 has a key of that name and gets 2, while 08 has none,
    // falls back to the plain [key] AA and gets 0.
    EXPECT_DOUBLE_EQ(ScoreSheet(byColumn, RecordOf(ExamRecord(1, "07", {"B", "B"}, {})), {}).score,
                     2);
    EXPECT_DOUBLE_EQ(ScoreSheet(byColumn, RecordOf(ExamRecord(1, "08", {"B", "B"}, {})), {}).score,
                     0);
}

TEST(Scoring, RejectsWrongTables) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[scoring]\nwrong = \"x\"\n[key]\nq = \"A\"\n",
         "scoring.wrong: a number up to 1000000 in size is expected"},
        {"[scoring]\nwrong = -1e7\n[key]\nq = \"A\"\n",
         "scoring.wrong: a number up to 1000000 in size is expected"},
        {"[key]\nq = \"A\"\n[points]\nq = 1e308\n",
         "points.q: a number up to 1000000 or an array is expected"},
        {"[key]\nq = \"AB\"\n[points]\nq = [1, inf]\n",
         "points.q: numbers up to 1000000 are expected"},
        {"[key]\nq = \"AB\"\n[points]\nq2 = 2e6\n",
         "points.q2: a number up to 1000000 is expected"},
        {"[scoring]\nbonus = 1\n[key]\nq = \"A\"\n", "scoring.bonus: unknown setting"},
        {"[columns]\nq = \"1\"\n", "the job file has no answer key ([key] or [keys.VERSION])"},
        {"[keys.A]\nq = \"A\"\n",
         "keys per version need scoring.version_column or scoring.version_form"},
        {"[key]\nq = 7\n", "key q: a string or an array of strings is expected"},
        {"[key]\nq = \"A\"\n[points]\nz = 2\n",
         "points.z: no question or run of the job has this name"},
        {"[key]\nq = \"A\"\n[points]\nq = -2\n", "points of q1 must not be negative"},
        {"[key\n", nullptr},
    };
    for (const auto& c : cases) {
        Rules rules;
        std::string why;
        // The texts have no form line, as ParseRules needs none to check the tables. A negative
        // value such as -2 lies within the size limit of a million, so it is refused by a separate
        // rule, and the message names the question q1 rather than the run.
        EXPECT_FALSE(ParseRules(c.text, "", rules, &why)) << c.text;
        if (c.error != nullptr) {
            EXPECT_EQ(why, c.error);
        } else {
            EXPECT_NE(why.find("line 1"), std::string::npos) << why;
        }
    }
}

TEST(Scoring, CorrectionsReplaceValuesAndAreNamed) {
    const Rules rules = RulesOf(Job(kNegative));
    std::vector<Record> records{RecordOf(ExamRecord(4, "07", {"B", "", "CD", "D"}, {"AC", "B"}))};
    std::vector<Correction> list;
    std::string why;
    // The input mixes both line ends and quotes two of its cells, and its first line is a header,
    // which must not be taken for a correction.
    ASSERT_TRUE(
        ParseCorrections("sheet,column,value\r\n4,q2,B\n4,\"q3\",\"C\"\n", "fix.csv", list, &why))
        << why;
    std::map<int, std::set<std::string>> corrected;
    // Writes the new values into the records themselves and collects the changed columns per
    // sheet. It has to run before ScoreSheet, which reads the record and uses the set only to mark
    // answers as corrected.
    ASSERT_TRUE(ApplyCorrections(list, records, corrected, &why)) << why;
    const SheetScore s = ScoreSheet(rules, records[0], corrected[4]);
    // In question order: q1 still wrong, q2 and q3 now right, q4 worth 3 and the two m questions 2
    // each, which makes 8.75.
    EXPECT_DOUBLE_EQ(s.score, -0.25 + 1 + 1 + 3 + 4);
    EXPECT_TRUE(s.answers[1].corrected);
    EXPECT_EQ(s.answers[2].value, "C");
    EXPECT_EQ(s.corrected, (std::set<std::string>{"q2", "q3"}));

    // The first two lines are well formed and fail only when they are applied, so their messages
    // speak of a correction line. The other three fail in parsing and carry the file name and
    // line. A first line starting with x is an error, not a header.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {{"4,q99,A\n", "correction line 1: sheet 4 has no column q99"},
               {"5,q1,A\n", "correction line 1: no read sheet 5"},
               {"x,q1,A\n", "f:1: the sheet is not a sheet number"},
               {"4,q1\n", "f:1: three cells expected: sheet,column,value"},
               {"4,q1,\"A\n", "f:1: an unterminated quote"}};
    for (const auto& c : bad) {
        std::vector<Correction> l;
        std::string e;
        std::map<int, std::set<std::string>> done;
        // Whichever step refuses the line leaves its reason in e, so one comparison after the
        // branch serves both kinds. A line that passed both steps would fail the EXPECT_FALSE.
        const bool parsed = ParseCorrections(c.text, "f", l, &e);
        if (parsed) {
            EXPECT_FALSE(ApplyCorrections(l, records, done, &e)) << c.text;
        }
        EXPECT_EQ(e, c.error);
    }
}

TEST(Scoring, CorrectionsTakeEveryLineEndAndNameACorrectionGivenTwice) {
    const struct {
        std::string text;
        std::vector<std::string> got;  // sheet column value line
        std::vector<std::string> warnings;
    } cases[] = {
        {"sheet,column,value\r4,q1,B\r5,q2,C\r", {"4 q1 B 2", "5 q2 C 3"}, {}},
        {"sheet,column,value\r\n4,q1,B\r\n5,q2,C", {"4 q1 B 2", "5 q2 C 3"}, {}},
        {"\xEF\xBB\xBFsheet,column,value\n4,q1,B\n", {"4 q1 B 2"}, {}},
        {"\xEF\xBB\xBF"
         "4,q1,B\n",
         {"4 q1 B 1"},
         {}},
        {"4,q1,B\n\n4,q2,A\n4,q1,C\n",
         {"4 q1 B 1", "4 q2 A 3", "4 q1 C 4"},
         {"f:4: sheet 4 column q1 is corrected again (first on line 1): this line holds"}},
    };
    for (const auto& c : cases) {
        std::vector<Correction> list;
        std::vector<std::string> warnings, got;
        std::string why;
        // A repeated correction is a warning and not an error: the parse succeeds and both entries
        // stay in the list, in file order.
        ASSERT_TRUE(ParseCorrections(c.text, "f", list, &why, &warnings)) << why;
        for (const Correction& k : list)
            got.push_back(std::to_string(k.sheet) + " " + k.column + " " + k.value + " " +
                          std::to_string(k.line));
        EXPECT_EQ(got, c.got) << c.text;
        EXPECT_EQ(warnings, c.warnings) << c.text;
    }
    // The last of two corrections is the one that holds.
    std::vector<Record> records{RecordOf(ExamRecord(4, "07", {"B", "", "CD", "D"}, {"AC", "B"}))};
    std::vector<Correction> list;
    std::string why;
    // The warnings argument is left out here, so a repeated correction has to be accepted without
    // a place to report it. Applying the list in order then leaves the later value D.
    ASSERT_TRUE(ParseCorrections("4,q1,A\n4,q1,D\n", "f", list, &why));
    std::map<int, std::set<std::string>> corrected;
    ASSERT_TRUE(ApplyCorrections(list, records, corrected, &why)) << why;
    EXPECT_EQ(*records[0].Column("q1"), "D");
}

TEST(Scoring, DuplicateAndUnreadableIds) {
    const Rules rules = RulesOf(Job(kNegative));
    // Sheets 1 and 2 share an id, sheet 3 has one that holds a character other than a digit, and
    // sheet 4 is the plain case that neither list may mention.
    const std::vector<Record> records{
        RecordOf(ExamRecord(1, "07", {}, {})), RecordOf(ExamRecord(2, "07", {}, {})),
        RecordOf(ExamRecord(3, "0.", {}, {})), RecordOf(ExamRecord(4, "08", {}, {}))};
    std::vector<SheetScore> scores;
    for (const Record& r : records) scores.push_back(ScoreSheet(rules, r, {}));
    const auto dup = DuplicateIds(scores);
    ASSERT_EQ(dup.size(), 1u);
    // The map goes from the id to the sheet numbers that carry it, and an id found on one sheet
    // only has no entry.
    EXPECT_EQ(dup.at("07"), (std::vector<int>{1, 2}));
    EXPECT_EQ(BadIds(rules, records, {}), std::vector<int>{3});
    // The record still holds the same text. It is the corrected student column, given for sheet 3,
    // that takes the sheet off the list, so an id settled by hand is not asked about again.
    EXPECT_TRUE(BadIds(rules, records, {{3, {"student"}}}).empty());
}

TEST(Statistics, HandComputedCase) {
    // Four sheets, three questions: 111, 110, 100, 000.
    const Rules rules = RulesOf("[key]\nq = \"AAA\"\n");
    std::vector<Record> records;
    std::vector<SheetScore> scores;
    const std::vector<std::vector<std::string>> answers{
        {"A", "A", "A"}, {"A", "A", "B"}, {"A", "B", "B"}, {"B", "", "CD"}};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        records.push_back(RecordOf(ExamRecord(static_cast<int>(i + 1), "01", answers[i], {})));
        scores.push_back(ScoreSheet(rules, records.back(), {}));
    }
    const TestStats t = TestStatistics(scores);
    EXPECT_EQ(t.count, 4);
    EXPECT_DOUBLE_EQ(t.mean, 1.5);
    // The spread is taken over all four sheets and not over three: the squared distances from 1.5
    // add up to 5, and 5 / 4 is 1.25. The sum 0.625 in the reliability below is 0.1875 + 0.25 +
    // 0.1875, from shares right of 0.75, 0.5 and 0.25.
    EXPECT_NEAR(t.sd, std::sqrt(1.25), 1e-12);
    EXPECT_DOUBLE_EQ(t.median, 1.5);
    EXPECT_DOUBLE_EQ(t.min, 0);
    EXPECT_DOUBLE_EQ(t.max, 3);
    ASSERT_TRUE(t.kr20Known);
    EXPECT_NEAR(t.kr20, 0.75, 1e-12);  // 3/2 (1 - 0.625 / 1.25)
    const std::vector<ItemStats> items = ItemStatistics(rules, scores, records);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_DOUBLE_EQ(items[0].difficulty, 0.75);
    EXPECT_DOUBLE_EQ(items[2].difficulty, 0.25);
    ASSERT_TRUE(items[0].discriminationKnown);
    // The question is correlated with the total of the other questions, so it does not raise its
    // own figure. For q1 the marks are 1, 1, 1, 0 and the rest 2, 1, 0, 0: the products give 0.75
    // and the sums of squares 0.75 and 2.75.
    EXPECT_NEAR(items[0].discrimination, 0.75 / std::sqrt(0.75 * 2.75), 1e-12);
    // Only single marks are counted as choices. The blank of the last sheet at q2 and its double
    // mark CD at q3 go into counters of their own, so each question still accounts for all four
    // sheets.
    EXPECT_EQ(items[1].choices, (std::map<std::string, int>{{"A", 2}, {"B", 1}}));
    EXPECT_EQ(items[1].blank, 1);
    EXPECT_EQ(items[2].multiple, 1);
    EXPECT_EQ(items[2].choices, (std::map<std::string, int>{{"A", 1}, {"B", 2}}));
}

TEST(Statistics, TwoVersionsHandComputed) {
    // Version A keys two questions (AB), B three (AAA); A's sheets score 2, 1, 0, B's 3, 2, 1, 0.
    const Rules rules =
        RulesOf("[scoring]\nversion_form = true\n[keys.A]\nq = \"AB\"\n[keys.B]\nq = \"AAA\"\n");
    // The letter is the form on the sheet and so the version. A's sheets have only two answers,
    // matching its shorter key.
    const std::vector<std::pair<char, std::vector<std::string>>> sheets{
        {'A', {"A", "B"}},      {'A', {"A", "A"}},      {'A', {"B", "A"}},
        {'B', {"A", "A", "A"}}, {'B', {"A", "A", "B"}}, {'B', {"A", "B", "B"}},
        {'B', {"B", "B", "B"}}};
    std::vector<Record> records;
    std::vector<SheetScore> scores;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        std::string json = ExamRecord(static_cast<int>(i + 1), "01", sheets[i].second, {});
        // ExamRecord writes form A, so the letter is patched into the JSON before parsing. The 10
        // characters are the length of the text searched for.
        json.replace(json.find("\"form\":\"A\""), 10,
                     std::string("\"form\":\"") + sheets[i].first + "\"");
        records.push_back(RecordOf(json));
        scores.push_back(ScoreSheet(rules, records.back(), {}));
    }
    const std::vector<VersionStats> versions = VersionStatistics(scores);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].version, "A");
    EXPECT_DOUBLE_EQ(versions[0].test.mean, 1);  // totals 2, 1, 0 of 2
    EXPECT_DOUBLE_EQ(versions[0].test.possible, 2);
    EXPECT_NEAR(versions[0].test.kr20, 2.0 / 3, 1e-12);  // 2 (1 - (2/9 + 2/9) / (2/3))
    EXPECT_DOUBLE_EQ(versions[1].test.mean, 1.5);        // totals 3, 2, 1, 0 of 3
    EXPECT_NEAR(versions[1].test.kr20, 0.75, 1e-12);     // 3/2 (1 - 0.625 / 1.25)
    // The mean of 100, 66.7, 33.3 and 0 percent. Version A's 100, 50 and 0 average 50 as well,
    // which is why the figure over all sheets below is 50 too.
    EXPECT_NEAR(versions[1].test.meanPercent, 50, 1e-9);
    // Over all: percents only, and alpha pooled within versions over q1 and q2, which every
    // sheet scores: item sums of squares 2/3 + 3/4 and 2/3 + 1, total 2 + 11/4: 2 (1 - 37/57).
    const TestStats all = TestStatistics(scores);
    // Set because the sheets are scored out of 2 and out of 3 points, so a mean of raw points over
    // both versions would compare unlike things.
    EXPECT_TRUE(all.mixedMaxima);
    EXPECT_NEAR(all.meanPercent, 50, 1e-9);
    ASSERT_TRUE(all.kr20Known);
    EXPECT_NEAR(all.kr20, 40.0 / 57, 1e-12);
    // The items of each version, by the question's own name.
    const std::vector<ItemStats> items = ItemStatistics(rules, scores, records);
    // Two questions for A followed by three for B. The same name q1 appears in both, so a question
    // is known only by version and column together.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].version + items[0].column, "Aq1");
    EXPECT_NEAR(items[0].difficulty, 2.0 / 3, 1e-12);
    EXPECT_EQ(items[0].choices, (std::map<std::string, int>{{"A", 2}, {"B", 1}}));
    EXPECT_EQ(items[4].version + items[4].column, "Bq3");
    EXPECT_DOUBLE_EQ(items[4].difficulty, 0.25);
    EXPECT_EQ(items[2].choices, (std::map<std::string, int>{{"A", 3}, {"B", 1}}));
    for (const ItemStats& it : items) EXPECT_TRUE(it.flags.empty()) << it.column;  // 3 and 4 sheets
}

TEST(Statistics, TheStrongStudentsFlagIsPerVersion) {
    // Twelve sheets per version, the keys differ on q1: in A the four strongest chose C over
    // the key D, in B everybody chose the key B.
    const Rules rules = RulesOf(
        "[scoring]\nversion_form = true\n[keys.A]\nq = \"DAAAAAA\"\n[keys.B]\nq = \"BAAAAAA\"\n");
    std::vector<Record> records;
    std::vector<SheetScore> scores;
    for (const char form : {'A', 'B'})
        for (int i = 0; i < 12; ++i) {
            std::vector<std::string> q{form == 'B' ? "B" : i < 4 ? "C" : "D"};
            // The six filler questions rank the sheets: i = 0 and 1 get all six right, 2 and 3 get
            // five, and so on down to one for i = 10 and 11. The first four, who chose C in
            // version A, are therefore at the top on the other questions.
            for (int k = 0; k < 6; ++k) q.push_back(k < 6 - i / 2 ? "A" : "B");
            std::string json = ExamRecord(static_cast<int>(records.size() + 1), "01", q, {});
            json.replace(json.find("\"form\":\"A\""), 10, std::string("\"form\":\"") + form + "\"");
            records.push_back(RecordOf(json));
            scores.push_back(ScoreSheet(rules, records.back(), {}));
        }
    const std::vector<ItemStats> items = ItemStatistics(rules, scores, records);
    // Gives the flags of q1 in one version. For version A a missing question returns a text that
    // is not the expected flag, so the check below fails and does not read an absent entry.
    const auto flags = [&](const std::string& version) {
        for (const ItemStats& it : items)
            if (it.version == version && it.column == "q1") return it.flags;
        return std::vector<std::string>{"q1 missing"};
    };
    const std::vector<std::string> a = flags("A"), b = flags("B");
    EXPECT_NE(std::find(a.begin(), a.end(), "the strong students chose C more often than the key"),
              a.end());
    // If both versions were judged against one key or in one pool, the strong students' choices in
    // one could raise the flag in the other. B's q1 was answered with its key on all sheets, so no
    // such flag may appear.
    for (const std::string& f : b) EXPECT_EQ(f.find("strong"), std::string::npos) << f;
}

TEST(Statistics, UndefinedIsNotZero) {
    // The first question is keyed A and left blank by all twelve sheets; the second has a dash for
    // a key and is answered B by all of them. One is scored and unanswered, the other answered and
    // unscored.
    const Rules rules = RulesOf("[key]\nq = \"A-\"\n");
    std::vector<Record> records;
    std::vector<SheetScore> scores;
    for (int i = 0; i < 12; ++i) {
        records.push_back(RecordOf(ExamRecord(i + 1, "01", {"", "B"}, {})));
        scores.push_back(ScoreSheet(rules, records.back(), {}));
    }
    const std::vector<ItemStats> items = ItemStatistics(rules, scores, records);
    ASSERT_EQ(items.size(), 2u);
    // The whole list is compared: a question that nobody answered gets this one flag and not also
    // the one about nobody getting it right.
    EXPECT_EQ(items[0].flags, std::vector<std::string>{"nobody answered this question"});
    EXPECT_FALSE(items[1].difficultyKnown);  // left out of the scoring: no "0% right"
    EXPECT_TRUE(items[1].flags.empty());
    // An empty class must come back as a count of 0, without dividing by the number of sheets.
    EXPECT_EQ(TestStatistics({}).count, 0);
}

TEST(Statistics, FlagsATeacherReads) {
    // Twelve sheets: q1 nobody right, q2 everybody right, q3 the strong choose C over the key.
    const Rules rules = RulesOf("[key]\nq = \"DAB\"\nr = \"AAAAAA\"\n");
    std::vector<Record> records;
    std::vector<SheetScore> scores;
    for (int i = 0; i < 12; ++i) {
        // The keys of these three are D, A and B. At q3 the four strongest choose C, the next two
        // the key B and the other six A; the six questions added below put the sheets in that
        // order of strength.
        std::vector<std::string> q{"A", "A", i < 4 ? "C" : i < 6 ? "B" : "A"};
        for (int k = 0; k < 6; ++k) q.push_back(k < 6 - i / 2 ? "A" : "B");
        std::string json = ExamRecord(i + 1, "01", q, {});
        // ExamRecord names its columns q1 to q9, while the job keys the last six as a run r, so q4
        // to q9 are renamed r1 to r6 at each place where the JSON has the quoted name. The quotes
        // are part of the search so that only a complete name matches.
        for (int k = 0; k < 6; ++k) {
            const std::string from = "\"q" + std::to_string(k + 4) + "\"";
            for (std::size_t at = json.find(from); at != std::string::npos;
                 at = json.find(from, at))
                json.replace(at, from.size(), "\"r" + std::to_string(k + 1) + "\"");
        }
        records.push_back(RecordOf(json));
        scores.push_back(ScoreSheet(rules, records.back(), {}));
    }
    const std::vector<ItemStats> items = ItemStatistics(rules, scores, records);
    ASSERT_GE(items.size(), 3u);
    // The flag about the key has to come first in the list. The at call throws on an empty list,
    // so a missing flag fails the test and is not read out of bounds.
    EXPECT_EQ(items[0].flags.at(0), "nobody got this right: check the key");
    EXPECT_EQ(items[1].flags.at(0), "everybody got this right: too easy");
    bool strong = false;
    for (const std::string& f : items[2].flags)
        strong = strong || f == "the strong students chose C more often than the key";
    EXPECT_TRUE(strong) << items[2].flags.size();
}

#ifdef QUIL_PYTHON
TEST(Statistics, AgreeWithPythonsStatisticsOnRandomSheets) {
    const Rules rules = RulesOf("[key]\nq = \"ABCDABCDABCDABCDABCD\"\n");
    // The seed fixes the generator, but the standard leaves the algorithm of the distributions to
    // each library. That does no harm here, as no expected figure is written down and both sides
    // compute from the same matrix.
    std::mt19937 random(20261223);
    std::vector<Record> records;
    std::vector<SheetScore> scores;
    const std::string path = ::testing::TempDir() + "quil_marking_matrix.txt";
    std::ofstream matrix(path);
    for (int sheet = 1; sheet <= 300; ++sheet) {
        // Each sheet draws its own chance of being right. Without that spread between sheets the
        // questions would hardly correlate, and the reliability and discrimination would stay near
        // zero.
        const double ability = std::uniform_real_distribution<double>(0.1, 0.95)(random);
        std::vector<std::string> q;
        for (int i = 0; i < 20; ++i) {
            const double u = std::uniform_real_distribution<double>(0, 1)(random);
            const std::string key(1, "ABCD"[i % 4]);
            q.push_back(u < ability          ? key
                        : u < ability + 0.03 ? ""
                                             : std::string(1, "ABCD"[(i + 1 + sheet) % 4]));
        }
        records.push_back(RecordOf(ExamRecord(sheet, "01", q, {})));
        scores.push_back(ScoreSheet(rules, records.back(), {}));
        // The script gets the points as scored and not the letters, so the comparison is about the
        // statistics alone. The points are 0 or 1, which the stream writes without any loss.
        for (const Answer& a : scores.back().answers) matrix << a.points << ' ';
        matrix << '\n';
    }
    // Flushes the file, which the script opens through another process; without this its last rows
    // might be missing there.
    matrix.close();
    const std::string command =
        std::string(QUIL_PYTHON) + " " + QUIL_SOURCE_DIR + "/tests/cli/marking_stats.py " + path;
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, double> python;
    // The width 31 in the scan format belongs to this size: 31 characters and the closing zero.
    // The two have to change together.
    char name[32];
    double value = 0;
    while (std::fscanf(pipe, "%31s %lf", name, &value) == 2) python[name] = value;
    // A status other than 0 means that the script failed, in which case the figures read so far
    // may be incomplete.
    ASSERT_EQ(pclose(pipe), 0);
    // Six figures for the whole test, then a difficulty p and a discrimination r for each of the
    // 20 questions. The count matters because indexing the map with an absent name would add it
    // with the value 0.
    ASSERT_EQ(python.size(), 6u + 40u);
    const TestStats t = TestStatistics(scores);
    EXPECT_NEAR(t.mean, python["mean"], 1e-9);
    EXPECT_NEAR(t.sd, python["sd"], 1e-9);
    EXPECT_NEAR(t.median, python["median"], 1e-9);
    EXPECT_NEAR(t.min, python["min"], 1e-9);
    EXPECT_NEAR(t.max, python["max"], 1e-9);
    EXPECT_NEAR(t.kr20, python["kr20"], 1e-9);
    const std::vector<ItemStats> items = ItemStatistics(rules, scores, records);
    for (int i = 0; i < 20; ++i) {
        EXPECT_NEAR(items[i].difficulty, python["p" + std::to_string(i)], 1e-9) << i;
        EXPECT_NEAR(items[i].discrimination, python["r" + std::to_string(i)], 1e-9) << i;
    }
}

// Alpha without each question, its Feldt interval, the SEM, percentiles, z and T, the
// upper-lower index and every option's share and point-biserial, computed a second time.
TEST(Statistics, ItemAnalysisAgreesWithASecondComputation) {
    const std::string key = "ABCDABCDABCDABCDABCD";
    const Rules rules = RulesOf("[key]\nq = \"" + key + "\"\n");
    std::mt19937 random(20261225);
    std::vector<SheetScore> scores;
    const std::string path = ::testing::TempDir() + "quil_item_analysis.txt";
    std::ofstream matrix(path);
    // The script needs the key as well this time, since it works out figures for each option and
    // has to know which one is right.
    matrix << "key " << key << "\n";
    for (int sheet = 1; sheet <= 300; ++sheet) {
        const double ability = std::uniform_real_distribution<double>(0.1, 0.95)(random);
        std::vector<std::string> q;
        for (int i = 0; i < 20; ++i) {
            const double u = std::uniform_real_distribution<double>(0, 1)(random);
            // A step of 1 to 3 through the four letters cannot come back to the key, so an answer
            // meant as wrong is wrong. It is drawn for each question, used or not, so the number
            // of draws does not depend on the outcome.
            const int wrong = std::uniform_int_distribution<int>(1, 3)(random);
            // With an ability of 0.5, a draw below 0.5 gives the key, below 0.53 a blank, below
            // 0.55 a double mark, and anything above one of the wrong letters.
            q.push_back(u < ability          ? key.substr(i, 1)
                        : u < ability + 0.03 ? ""
                        : u < ability + 0.05 ? "AB"
                                             : std::string(1, "ABCD"[(i + wrong) % 4]));
        }
        scores.push_back(ScoreSheet(rules, RecordOf(ExamRecord(sheet, "01", q, {})), {}));
        std::string letters;
        for (const Answer& a : scores.back().answers) {
            // A row holds the 20 points, a bar and then one character per question: a dash for a
            // blank, a star for a double mark, otherwise the chosen letter. Each character thus
            // stands for exactly one question.
            matrix << a.points << ' ';
            letters += a.outcome == Outcome::kBlank      ? '-'
                       : a.outcome == Outcome::kMultiple ? '*'
                                                         : a.value.str()[0];
        }
        matrix << "| " << letters << '\n';
    }
    matrix.close();
    const std::string command = std::string(QUIL_PYTHON) + " " + QUIL_SOURCE_DIR +
                                "/tests/cli/item_analysis_check.py " + path;
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, double> python;
    char name[32];
    double value = 0;
    while (std::fscanf(pipe, "%31s %lf", name, &value) == 2) python[name] = value;
    ASSERT_EQ(pclose(pipe), 0);
    const TestAnalysis t = AnalyseTest(rules, scores);
    // The figures below mean something only when these flags are set, so the test stops here if
    // one of them is not.
    ASSERT_TRUE(t.alphaKnown && t.intervalKnown && t.sampleSdKnown);
    EXPECT_TRUE(t.dichotomous);
    const std::pair<const char*, double> figures[] = {
        {"alpha", t.alpha},
        {"sd_sample", t.sampleSd},
        {"sd_population", t.populationSd},
        {"sem", t.sem},
        {"p10", t.p10},
        {"p25", t.p25},
        {"p75", t.p75},
        {"p90", t.p90},
        {"z0", t.z[0]},
        {"t0", t.t[0]},
        {"z2", t.z[2]},
        {"t2", t.t[2]},
    };
    for (const auto& [figure, mine] : figures) {
        // Looked up before it is used: the index operator would insert a missing figure as 0 and
        // hide that the script no longer prints it.
        ASSERT_EQ(python.count(figure), 1u) << figure;
        EXPECT_NEAR(mine, python[figure], 1e-9) << figure;
    }
    // The Python side integrates the F density numerically: agreement to 1e-6.
    EXPECT_NEAR(t.alphaLow, python["alpha_low"], 1e-6);
    EXPECT_NEAR(t.alphaHigh, python["alpha_high"], 1e-6);
    ASSERT_EQ(t.items.size(), 20u);
    int options = 0;
    for (int i = 0; i < 20; ++i) {
        const ItemAnalysis& it = t.items[static_cast<std::size_t>(i)];
        const std::string n = std::to_string(i);
        EXPECT_NEAR(it.alphaIfDeleted, python["deleted" + n], 1e-9) << i;
        EXPECT_NEAR(it.upperLower, python["ul" + n], 1e-9) << i;
        // The options of a question start with its key, whatever the letter, and the rest follow.
        EXPECT_TRUE(it.options.front().key) << i;
        for (const OptionStats& o : it.options) {
            ASSERT_EQ(python.count("share" + n + o.option), 1u) << i << " " << o.option;
            EXPECT_NEAR(o.share, python["share" + n + o.option], 1e-12) << i << o.option;
            // An option whose correlation is undefined still has a share, which has been compared
            // by now. Only the options with a known correlation go into the count checked at the
            // end.
            if (!o.known) continue;
            EXPECT_NEAR(o.pointBiserial, python["pb" + n + o.option], 1e-9) << i << o.option;
            ++options;
        }
    }
    EXPECT_GT(options, 80);  // the four letters of every question and some blanks and doubles
}
#endif

TEST(Statistics, PercentilesAndFQuantilesOfKnownValues) {
    // The position is the fraction times one less than the count: 0.25 x 3 = 0.75, so three
    // quarters of the way from 1 to 2. A single value is every percentile of itself, and the third
    // call shows that the input need not be sorted.
    EXPECT_DOUBLE_EQ(Percentile({1, 2, 3, 4}, 0.25), 1.75);
    EXPECT_DOUBLE_EQ(Percentile({5}, 0.9), 5);
    EXPECT_DOUBLE_EQ(Percentile({3, 1, 2}, 0.5), 2);
    // Printed tables of the F distribution: F(0.975; 5, 10) = 4.236, F(0.95; 1, 1) = 161.4.
    EXPECT_NEAR(FQuantile(0.975, 5, 10), 4.2361, 1e-4);
    EXPECT_NEAR(FQuantile(0.95, 1, 1), 161.448, 1e-3);
    // A probability of 1 has no finite quantile, and 0 degrees of freedom define no distribution;
    // both answer with NaN, not with a number that looks usable.
    EXPECT_TRUE(std::isnan(FQuantile(1, 5, 10)));
    EXPECT_TRUE(std::isnan(FQuantile(0.5, 0, 10)));
}

TEST(Roster, ReadsTheColumnsItNamesAndRefusesWhatItCannotJoin) {
    // The header with semicolons is refused because only commas part the cells, which leaves one
    // cell called ID;Name. A first and a last name in separate columns are joined with a space,
    // and a quoted name may hold a comma.
    const struct {
        std::string text;
        const char* error;  // null: read, and `name` is the name of student 0042
        const char* name = "";
    } cases[] = {
        {"\xEF\xBB\xBFStudent,Name,Class\r\n0042,\"Gauss, Carl\",7a\r\n", nullptr, "Gauss, Carl"},
        {"id,first name,last name,group\n0042,Carl,Gauss,7a\n", nullptr, "Carl Gauss"},
        {"ID;Name\n1;x\n",
         "roster.csv:1: the header names no id column: call it \"student\" or "
         "\"id\""},
        {"student,name\n0042,a\n0042,b\n", "roster.csv:3: id 0042 is already on line 2"},
        {"student,name\n,a\n", "roster.csv:2: the id is empty"},
        {"student,name\n\"0042,a\n", "roster.csv:2: a quote is not closed"},
        {"student,name\n" + std::string(70000, 'x') + "\n", "roster.csv:2: the line is too long"},
        {"", "roster.csv: the class list is empty"},
    };
    for (const auto& c : cases) {
        Roster r;
        std::string why;
        // The third argument names the job's id column, so that a header cell of that name serves
        // as the id besides the general id.
        const bool read = ParseRoster(c.text, "roster.csv", "student", r, &why);
        if (c.error != nullptr) {
            EXPECT_FALSE(read) << c.text.substr(0, 40);
            EXPECT_EQ(why, c.error);
            continue;
        }
        ASSERT_TRUE(read) << why;
        ASSERT_EQ(r.students.size(), 1u);
        const Student* s = r.Find("0042");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->name, c.name);
        EXPECT_EQ(s->group, "7a");
        EXPECT_EQ(r.Find("42"), nullptr);  // ids compare as text: leading zeros count
    }
    Roster r;
    std::string why;
    ASSERT_TRUE(ParseRoster("id,name\n01,A\n02,B\n03,C\n", "r", "", r, &why)) << why;
    // Only the ids are filled in, since the join looks at nothing else here. The id 09 is on two
    // sheets but is reported once; the absent students are given as positions in the list, 0 for
    // 01 and 2 for 03.
    std::vector<SheetScore> scores(3);
    scores[0].id = "02";
    scores[1].id = "09";
    scores[2].id = "09";
    std::vector<std::string> unknown;
    std::vector<std::size_t> absent;
    JoinRoster(r, scores, unknown, absent);
    EXPECT_EQ(unknown, std::vector<std::string>{"09"});
    EXPECT_EQ(absent, (std::vector<std::size_t>{0, 2}));
}

// A class list's names go into CSV cells through the one cell writer, which never lets a
// spreadsheet take a name for a formula.
TEST(Roster, NamesInCsvCellsNeverStartAFormula) {
    // A cell that starts with =, -, @ or a tab gets an apostrophe in front, inside the quotes,
    // which makes a spreadsheet read it as text. An apostrophe within a name and an empty cell
    // need no such mark.
    for (const auto& [in, out] :
         std::vector<std::pair<std::string, std::string>>{{"=1+1", "\"'=1+1\""},
                                                          {"-x", "\"'-x\""},
                                                          {"@a", "\"'@a\""},
                                                          {"\tz", "\"'\tz\""},
                                                          {"Ada", "\"Ada\""},
                                                          {"", "\"\""},
                                                          {"O'Brien", "\"O'Brien\""}})
        EXPECT_EQ(quil::cli::CsvField(in), out) << in;
}

// Relative luminance and contrast as the web's accessibility guidelines define them.
double Luminance(const std::string& hex) {
    double l = 0;
    const double weight[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        // The offset of 1 skips the # in front, then each pair of hex digits is one colour
        // channel, scaled from 0 to 255 down to 0 to 1.
        const double c = std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
        // Undoes the sRGB curve, which is a straight line near black and a power above it, before
        // weighting: the weights for red, green and blue apply to linear light and add up to 1.
        l += weight[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return l;
}

TEST(ReportCharts, ColoursStandOutAndFlagsDifferByMoreThanColour) {
    namespace r = quil::cli::report;
    for (const char* colour : {r::kChartBlue, r::kChartVermillion, r::kChartBandEdge})
        EXPECT_GE(1.05 / (Luminance(colour) + 0.05), 3.0) << colour;  // against white
    const std::string style = r::ChartStyle();
    // A flagged question is a white dot with a coloured outline, so it can still be told from a
    // filled one in a grey print or by a reader who does not see the colour.
    EXPECT_NE(
        style.find(".chart .dot.flagged { fill: #fff; stroke: " + std::string(r::kChartVermillion)),
        std::string::npos);
    EXPECT_NE(style.find("grid-template-columns: 1fr; }"), std::string::npos);  // printed stacked
    const std::string legend = r::ItemChartLegend();
    for (const char* entry : {"question without a flag", "flagged question", "band: too easy"})
        EXPECT_NE(legend.find(entry), std::string::npos) << entry;
}

TEST(Progress, OneLineOfDoneOfAllRateAndTimeLeft) {
    // A total of 0 means that it is not known, and the line then has neither a total nor a time
    // left. In the fourth case 99000 sheets remain at 100 a second, 990 seconds or 16 min 30 s;
    // once hours are shown the seconds are dropped.
    const struct {
        std::size_t done, total;
        double seconds;
        const char* line;
    } cases[] = {
        {0, 0, 0, "scoring 0 sheets"},
        {500, 0, 2, "scoring 500 sheets, 250/s"},
        {500, 2000, 2, "scoring 500 of 2000 sheets, 250/s, 6 s left"},
        {1000, 100000, 10, "scoring 1000 of 100000 sheets, 100/s, 16 min 30 s left"},
        {10, 1000000, 10, "scoring 10 of 1000000 sheets, 1/s, 277 h 46 min left"},
        {2000, 2000, 4, "scoring 2000 of 2000 sheets, 500/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::Progress::Line("scoring", "sheets", c.done, c.total, c.seconds), c.line);
    // On the terminal: each line rewrites the one before, and the last is blanked out.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        // Lives in a block of its own because the line is blanked out when the object is
        // destroyed, and that has to happen before the file is read back.
        cli::Progress p("scoring", "sheets", 2, out);
        p.Step(2);
    }
    std::rewind(out);
    char text[200] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
    std::fclose(out);
    const std::string shown(text, n);
    // The line starts with a carriage return instead of ending in a newline, so each one
    // overwrites the last. The final carriage return leaves the cursor at the start of the blanked
    // line for whatever is printed next.
    EXPECT_EQ(shown.rfind("\rscoring 2 of 2 sheets", 0), 0u) << shown;
    EXPECT_EQ(shown.back(), '\r');
    EXPECT_EQ(shown.find('\n'), std::string::npos);
}

TEST(Scoring, AWorkbookTooBigForAWorksheetIsRefusedNotCut) {
    // A worksheet has 1048576 rows and 16384 columns. One row goes to the header, so 1048575
    // sheets still fit and one more does not; the cases sit directly on both sides of each limit.
    struct Case {
        std::size_t sheets, columns;
        const char* refused;  // "" when it fits
    } cases[] = {
        {1048575, 16384, ""},
        {1048576, 10, "more sheets than a worksheet has rows (1048575): write CSV or JSON Lines"},
        {10, 16385, "more questions than a worksheet has columns"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorkbookTooBig(c.sheets, c.columns), c.refused) << c.sheets << " " << c.columns;
}

// `n` options of a field, as JSON.
std::string Options(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += std::string(i > 0 ? "," : "") + "{\"row\":" + std::to_string(i) + "}";
    return out;
}

TEST(Results, HostileRecordsHaveDefinedOutcomes) {
    // A null error marks a line that must be accepted, often the nearest good neighbour of a
    // refused one: 119 options pass and 120 do not. The other messages are compared whole, offset
    // included, so any change in where the reader stops shows up.
    const struct {
        // A std::string and not a C string, because one case ends in a zero byte that counts as
        // text after the value; it is built with an explicit length of 12 to keep that byte.
        std::string line;
        const char* error;
    } cases[] = {
        {"[1]", "the line is not a JSON object"},
        {"{\"ok\":true}", "the record has no sheet number"},
        {std::string(40, '[') + std::string(40, ']'), "nested too deep at offset 33"},
        {"{\"sheet\":1,\"raster\":{\"rows\":300,\"columns\":1,\"cells\":\"0\"}}",
         "the raster's size is out of range"},
        {"{\"sheet\":1,\"raster\":{\"rows\":2,\"columns\":2,\"cells\":\"012\"}}",
         "the raster's cells do not fill rows x columns"},
        {"{\"sheet\":1,\"raster\":{\"rows\":1,\"columns\":2,\"cells\":\"0g\"}}",
         "the raster holds a byte that is no hex digit"},
        {"{\"sheet\":1,\"fields\":[{\"kind\":\"Q\"}]}", "field 0 has an unknown kind"},
        {"{\"sheet\":1,\"columns\":{\"a\":\"\\ud800x\"}}", "a lone surrogate at offset 33"},
        {"{\"sheet\":1,\"columns\":{\"a\":\"\\udc00\"}}", "a lone surrogate at offset 33"},
        {"{\"sheet\":1,\"columns\":{\"a\":\"\xE5\xAD\"}}",
         "a string that is not UTF-8 at offset 28"},
        {"{\"sheet\":1,\"columns\":{\"\xE5\xAD\xA6\":\"7\"}}", nullptr},
        {"{\"sheet\":1,\"sheet\":2}", "a member name given twice at offset 19"},
        {"{\"sheet\":12345678901234}",
         "\"sheet\" must be a sheet number (a whole number from 1 "
         "to 999999999)"},
        {"{\"sheet\":1.9}",
         "\"sheet\" must be a sheet number (a whole number from 1 to 999999999)"},
        {"{\"sheet\":0}", "\"sheet\" must be a sheet number (a whole number from 1 to 999999999)"},
        {"{\"sheet\":1,\"ok\":\"true\"}", "\"ok\" must be true or false"},
        {"{\"sheet\":1,\"code\":2.5}", "\"code\" must be a whole number"},
        {"{\"sheet\":1,\"colums\":{}}", "unknown key \"colums\""},
        {"{\"sheet\":1,\"columns\":{\"q1\":1}}", "column \"q1\" must be a string"},
        {"{\"sheet\":1,\"fields\":[{\"kind\":\"S\",\"mark\":1}]}", "field 0 unknown key \"mark\""},
        {"{\"sheet\":1,\"job\":\"exam.job.toml\",\"form_sha256\":\"ab\",\"field_count\":67,"
         "\"codes\":{}}",
         nullptr},
        {"{\"sheet\":1} x", "text after the value at offset 12"},
        // What simdjson's reader is to refuse as well.
        {"{\"sheet\":1 \"ok\":true}", "a missing comma in an object at offset 12"},
        {"{\"sheet\":1,}", "a missing member name at offset 11"},
        {"{\"sheet\" 1}", "a missing colon at offset 10"},
        {"{\"sheet\":1", "an unterminated object at offset 10"},
        {"{\"sheet\":1}}", "text after the value at offset 11"},
        {"{\"sheet\":1,\"fields\":[{\"kind\":\"S\"},]}", "not a value at offset 34"},
        {"{\"sheet\":1,\"fields\":[{\"kind\":\"S\"} {\"kind\":\"S\"}]}",
         "a missing comma in an array at offset 35"},
        {"{\"sheet\":1,\"ok\":tru}", "an unknown word at offset 16"},
        {"{\"sheet\":1,\"ok\":truex}", "a missing comma in an object at offset 21"},
        {"{\"sheet\":1,\"fields\":[{\"kind\":\"S\",\"margin\":nul}]}",
         "an unknown word at offset 42"},
        {"{\"sheet\":1,\"code\":5x}", "a missing comma in an object at offset 20"},
        {"{\"sheet\":1,\"time\":\"a\\x\"}", "an unknown escape at offset 22"},
        {"{\"sheet\":1,\"time\":\"a\\u12\"}", "a bad \\u escape at offset 25"},
        {"{\"sheet\":1,\"columns\":{\"q\":\"\\ud83d\\ude00\"}}", nullptr},
        {"{\"sheet\":1,\"time\":\"\xed\xa0\x80\"}", "a string that is not UTF-8 at offset 20"},
        {"{\"sheet\":1,\"time\":\"\xc0\xaf\"}", "a string that is not UTF-8 at offset 20"},
        {std::string("{\"sheet\":1}\0", 12), "text after the value at offset 11"},
        // Numbers only as JSON writes them.
        {"{\"sheet\":01}", "not a number at offset 11"},
        {"{\"sheet\":+1}", "not a value at offset 9"},
        {"{\"sheet\":1,\"score\":.5}", "not a value at offset 19"},
        {"{\"sheet\":1,\"score\":1.}", "not a number at offset 21"},
        {"{\"sheet\":1,\"score\":1e}", "not a number at offset 21"},
        {"{\"sheet\":1,\"score\":0." + std::string(70, '0') + "}", "not a value at offset 91"},
        {"{\"sheet\":1,\"score\":-0.5e-3}", nullptr},
        // A name is compared as its text, escaped or not, and given once.
        {"{\"\\u0073heet\":3,\"columns\":{\"q\\\"1\":\"A\"}}", nullptr},
        {"{\"sheet\":1,\"columns\":{\"q1\":\"A\",\"q1\":\"B\"}}",
         "a member name given twice at offset 36"},
        {"{\"sheet\":1,\"codes\":{\"m\":\"A\",\"\\u006d\":\"B\"}}",
         "a member name given twice at offset 37"},
        {"{\"sheet\":1,\"fields\":[{\"kind\":\"S\",\"kind\":\"S\"}]}",
         "a member name given twice at offset 40"},
        {"{\"sheet\":1,\"time\":\"a\x01\"}", "a control byte in a string at offset 21"},
        {"{\"sheet\":1,\"fields\":[{\"kind\":\"\\u0000\"}]}", "field 0 has an unknown kind"},
        {"{\"sheet\":1,\"fields\":[{\"kind\":\"S\",\"options\":[{\"intensity\":16}]}]}",
         "field 0 has a bad option"},
        {"{\"sheet\":1,\"fields\":[{\"kind\":\"S\",\"options\":[" + Options(120) + "]}]}",
         "field 0 has too many options"},
        {"{\"sheet\":1,\"fields\":[{\"kind\":\"S\",\"options\":[" + Options(119) + "]}]}", nullptr},
        {"{\"sheet\":1,\"raster\":{\"rows\":1,\"columns\":1}}",
         "the raster: missing key \"cells\""},
    };
    for (const auto& c : cases) {
        // A new record for each line, so that nothing read from an earlier one can make up for a
        // missing key.
        Record r;
        std::string why;
        const bool parsed = ParseRecord(c.line, r, &why);
        // The strict reader alone refuses the same lines for the same reasons.
        EXPECT_EQ(CheckRecord(c.line), parsed ? "" : why) << c.line;
        if (c.error == nullptr) {
            EXPECT_TRUE(parsed) << why;
            continue;
        }
        EXPECT_FALSE(parsed) << c.line;
        EXPECT_EQ(why, c.error);
    }
    Record r;
    ASSERT_TRUE(ParseRecord("{\"sheet\":2,\"columns\":{\"q1\":\"\\u0000\",\"q2\":\"\\u00e9\"}}", r,
                            nullptr));
    // The escape for zero is a real byte in the value and does not end it, and an escape up to ff
    // becomes that single byte instead of its two-byte UTF-8 form.
    EXPECT_EQ(*r.Column("q1"), std::string(1, '\0'));
    EXPECT_EQ(*r.Column("q2"), "\xe9");
    // In a name too, a \u00HH escape is the one byte.
    ASSERT_TRUE(ParseRecord("{\"sheet\":2,\"columns\":{\"\\u00e9\":\"x\"}}", r, nullptr));
    ASSERT_NE(r.Column("\xe9"), nullptr);
    EXPECT_EQ(*r.Column("\xe9"), "x");
    // Each of the dots, the slash and the space turns into one underscore, so the result has the
    // same length and cannot lead out of a directory.
    EXPECT_EQ(SafeName("../q 1"), "___q_1");
    // A control byte is written out as visible text, since it has no place in an HTML page, and
    // the markup characters become entities.
    EXPECT_EQ(report::Html("<b>\x01&"), "&lt;b&gt;\\x01&amp;");
}

}  // namespace
}  // namespace quil::cli::marking

namespace quil::cli::report {
namespace {

// The texts of one class in an SVG, with their x and y.
struct SvgText {
    double x, y;
    std::string text;
};
// A plain text search and not an XML parser: it relies on x being the first attribute of a text
// element and on y coming after it. The text is returned as it stands in the SVG, with any
// entities left as they are.
std::vector<SvgText> TextsOf(const std::string& svg, const std::string& cls) {
    std::vector<SvgText> out;
    for (std::size_t at = svg.find("<text x=\""); at != std::string::npos;
         at = svg.find("<text x=\"", at + 1)) {
        const std::size_t end = svg.find("</text>", at), open = svg.find('>', at);
        // The class is looked for only between the start of the tag and its closing bracket, so a
        // match in the text or in a later element does not count.
        if (svg.substr(at, open - at).find("class=\"" + cls + "\"") == std::string::npos) continue;
        // The 9 is the length of the opening up to the quote, and the 3 below that of y and its
        // quote. The conversion stops by itself at the closing quote.
        const double x = std::atof(svg.c_str() + at + 9);
        const double y = std::atof(svg.c_str() + svg.find("y=\"", at) + 3);
        out.push_back({x, y, svg.substr(open + 1, end - open - 1)});
    }
    return out;
}

// The three sets are a few scores, one tall bar among several, and 37 equal scores that all fall
// into one bar. Small counts are where an evenly divided axis would come out with fractions.
TEST(ReportCharts, TheHistogramCountsInWholeNumbers) {
    for (const std::vector<double>& scores :
         {std::vector<double>{3, 4, 4, 7}, std::vector<double>{1, 2, 2, 2, 3, 5, 5, 9, 9, 9, 9},
          std::vector<double>(37, 12.5)}) {
        const std::string svg = HistogramSvg(scores, 20);
        std::vector<std::string> ticks;
        // Both axes use the same class, so the labels of the counts are picked out by their place
        // at the left edge, below x = 44.
        for (const SvgText& t : TextsOf(svg, "axis"))
            if (t.x < 44) ticks.push_back(t.text);
        ASSERT_GE(ticks.size(), 2u) << svg;
        for (const std::string& t : ticks)
            EXPECT_EQ(t.find_first_not_of("0123456789"), std::string::npos) << t;
    }
    // A wide range takes bars of whole points, labelled by where they start.
    const std::string wide = HistogramSvg({0, 17.5, 99}, 100);
    for (const SvgText& t : TextsOf(wide, "axis"))
        EXPECT_EQ(t.text.find('.'), std::string::npos) << t.text;
}

// A group of sheets out of different maxima (two versions) shows no points, and its mean
// percent is the mean of each sheet's own percent; a group of one maximum shows both.
TEST(ReportGroups, PointsOfDifferentMaximaAreNotAddedUp) {
    using namespace quil::cli::marking;
    Batch b;
    b.exam.groups = "room";
    struct Sheet {
        const char* room;
        double score, max;
    };
    // Room r1 has one sheet out of 20 and one out of 60, each at 50 percent. Room r2 has two
    // sheets out of 20, so its mean of 10 points can be shown.
    for (const Sheet& s :
         {Sheet{"r1", 10, 20}, Sheet{"r1", 30, 60}, Sheet{"r2", 5, 20}, Sheet{"r2", 15, 20}}) {
        Record r;
        r.sheet = static_cast<int>(b.records.size()) + 1;
        r.ok = true;
        r.columns = {{"room", s.room}};
        // The columns are set by hand here and not by ParseRecord, so the index over them has to
        // be built by hand too, after the columns are in place.
        r.MakeIndex();
        b.records.push_back(r);
        SheetScore score;
        score.sheet = r.sheet;
        score.scored = true;
        score.score = s.score;
        score.max = s.max;
        score.percent = 100 * s.score / s.max;
        b.scores.push_back(score);
    }
    const std::string h = quil::cli::report::GroupsSection(b);
    // r1: 50 % and 50 %, so 50.0 %, where the points over the larger maximum gave 33.3 %.
    EXPECT_NE(h.find("data-group=\"r1\"><td>r1</td><td class=\"num\">2</td><td class=\"num\">"
                     "\u2014</td><td class=\"num\">\u2014</td><td class=\"num\">\u2014</td>"
                     "<td class=\"num\">50.0%</td>"),
              std::string::npos)
        << h;
    EXPECT_NE(h.find("data-group=\"r2\"><td>r2</td><td class=\"num\">2</td><td class=\"num\">"
                     "10.00</td>"),
              std::string::npos)
        << h;
    EXPECT_NE(h.find("50.0%</td></tr>"), std::string::npos);
    EXPECT_NE(h.find("score (percent of the sheet"), std::string::npos);  // the histogram of r1
}

TEST(ReportCharts, PointsAtOnePlaceShareALabelAndNoLabelsOverlap) {
    std::vector<marking::ItemStats> items;
    for (int i = 1; i <= 40; ++i) {
        marking::ItemStats it;
        it.column = "q" + std::to_string(i);
        it.count = 10;
        // q1, q2 at one place; the rest crowded into a small corner.
        it.difficulty = i <= 2 ? 0.5 : 0.6 + 0.01 * (i % 5);
        it.discrimination = i <= 2 ? 0.3 : 0.4 + 0.02 * (i % 7);
        it.discriminationKnown = true;
        items.push_back(it);
    }
    const std::string svg = ItemChartSvg(items);
    const std::vector<SvgText> labels = TextsOf(svg, "dotlabel");
    EXPECT_EQ(labels.front().text, "q1, q2");
    for (std::size_t a = 0; a < labels.size(); ++a)
        for (std::size_t b = a + 1; b < labels.size(); ++b) {
            // Text width is estimated at 6.2 units a character, as an SVG carries no measured
            // width. Two labels count as apart when one ends before the other starts or when their
            // lines are at least 10 units from each other.
            const double wa = 6.2 * labels[a].text.size(), wb = 6.2 * labels[b].text.size();
            const bool apart = labels[a].x + wa <= labels[b].x || labels[b].x + wb <= labels[a].x ||
                               std::abs(labels[a].y - labels[b].y) >= 10;
            EXPECT_TRUE(apart) << labels[a].text << " over " << labels[b].text;
        }
    // With this many points not every label finds room. The chart has to say so, or a reader might
    // take an unlabelled dot for a mistake.
    EXPECT_NE(svg.find("labels left out where points crowd"), std::string::npos);
    std::size_t dots = 0;
    for (std::size_t at = svg.find("<circle"); at != std::string::npos;
         at = svg.find("<circle", at + 1))
        ++dots;
    EXPECT_EQ(dots, items.size());  // every question keeps its point and its title
}

// The report's pages on a few threads answer what one thread would: every item before the
// first that fails is done, the failure answered is that item's even when a later one fails
// sooner, and the work handed in runs at most a few items ahead of it.
TEST(ReportThreads, TheFirstFailureInItemOrderIsAnswered) {
    constexpr int kItems = 300;
    const struct {
        std::vector<int> failing;
        int slow;  // the item that takes its time before it answers; -1 none
        // In the third case item 120 sleeps while 122 can fail first. The answer must still be
        // item 120, the earlier one in order and not in time.
        std::string error;
    } cases[] = {{{}, -1, ""}, {{120, 150}, -1, "item 120"}, {{120, 122}, 120, "item 120"}};
    for (const unsigned threads : {1u, 4u})
        for (const auto& c : cases) {
            // Written by the worker threads and read by the test, hence atomic. It is declared
            // before the worker object and so outlives it.
            std::vector<std::atomic<int>> ran(kItems);
            OrderedWork work(threads);
            int handed = 0;
            for (; handed < kItems; ++handed)
                if (!work.Add([&ran, &c, i = handed](std::string* error) {
                        if (i == c.slow) std::this_thread::sleep_for(std::chrono::milliseconds(30));
                        // Set before the failure is decided, so a failing item counts as run too.
                        ran[static_cast<std::size_t>(i)] = 1;
                        if (std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end()) {
                            *error = "item " + std::to_string(i);
                            return false;
                        }
                        return true;
                    }))
                    break;
            std::string error;
            EXPECT_EQ(work.Finish(&error), c.error.empty()) << threads;
            EXPECT_EQ(error, c.error) << threads;
            // With no failing item this is the full count: all 300 have to have run, and the sum
            // over later items is empty.
            const int first = c.failing.empty() ? kItems : c.failing[0];
            for (int i = 0; i < first; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], 1) << i;
            int after = 0;
            for (int i = first + 1; i < kItems; ++i) after += ran[static_cast<std::size_t>(i)];
            if (threads == 1) {
                EXPECT_EQ(after, 0);
            }
            // The queue (two items a thread) and the threads' own items, nothing further.
            if (c.slow < 0) {
                // With four threads at most 12 later items may have run: eight waiting in the
                // queue and four in progress. The slow case is left out, since the other threads
                // can get further ahead while item 120 sleeps.
                EXPECT_LE(after, static_cast<int>(3 * threads)) << threads;
            }
            // The failing item is counted as done along with those before it, so at least 121 when
            // item 120 fails and 300 when none does.
            EXPECT_GE(work.Done(), static_cast<std::size_t>(std::min(first + 1, kItems)));
        }
}

}  // namespace
}  // namespace quil::cli::report
