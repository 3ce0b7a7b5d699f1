// quil score and quil report end to end on a deck whose answers, key and doubtful fields are
// known, the same through the virtual reader and quil read, and the report as headless
// Chromium renders it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "recognition/coding.h"
#include "sim/deck.h"
#include "tests/cli/marking_deck.h"
#include "tools/quil/job/verify.h"
#include "tools/quil/marking/batch.h"

namespace {

namespace fs = std::filesystem;
using quil::test::ExamRecord;

// Reads the whole file as bytes, so the CRLF line ends that several checks look for survive. A
// file that cannot be opened gives an empty string and no error: a check that text is present then
// fails, but a check that text is absent passes, so pair the second kind with one of the first.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds paths only, so a copy still names the same files on disk; the directory itself is removed
// through g_made, not by this type.
struct Deck {
    std::string dir, job, results;
};

// Six sheets: 1 all right; 2 q10 blank, m1 half right, m2 wrong; 3 the same student as 2,
// q1 wrong, q2 double-marked; 4 q3 faint, q4 with erasure residue; 5 refused by the reader;
// 6 the second student digit blank, q7 and q8 blank, m2 blank.
// The directories of the decks, removed when the tests end.
struct Made {
    std::vector<std::string> dirs;
    // Runs at static destruction, after the tests. The error_code overload of remove_all is needed
    // because an exception leaving a destructor would end the process; a directory that is already
    // gone is no error.
    ~Made() {
        std::error_code e;
        for (const std::string& dir : dirs) fs::remove_all(dir, e);
    }
} g_made;

// Writes the job and the six result records into a fresh directory and registers it for removal.
// The job it writes splits the 14 fields as 1-2 student, 3-12 q1 to q10, 13-14 m1 and m2, which is
// the order in which ExamRecord emits them; a change to one needs the same change to the other.
Deck WriteDeck(const std::string& name) {
    Deck d;
    // Per process: another checkout may run the same tests on this machine.
    d.dir = ::testing::TempDir() + "quil_marking_" + name + "_" + std::to_string(getpid());
    // Process ids come round again, so a directory left by a run that was killed could have this
    // very name; its old outputs would trip the checks on existing files.
    fs::remove_all(d.dir);
    fs::create_directories(d.dir);
    g_made.dirs.push_back(d.dir);
    d.job = d.dir + "/exam.job.toml";
    const std::string form = std::string(QUIL_SOURCE_DIR) + "/tests/cli/marking-form.txt";
    // Must come before the first ExamRecord call: DeckRecord reads this shared string while it
    // builds a record. While it is empty, the records carry no job, form_sha256 or field_count.
    quil::cli::job::FileSha256(form, quil::test::RecordFormSha256());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and the program can read it at once. The tests below edit this text by searching for its
    // exact spelling, so a changed space or quote here breaks their replacements.
    std::ofstream(d.job)
        << "form = \"" << form << "\"\n"
        << "[columns]\nstudent = \"1-2\"\n[questions]\nq = \"3-12\"\nm = \"13-14\"\n"
        << "[scoring]\nid = \"student\"\nwrong = -0.25\npartial = true\n"
        << "[key]\nq = \"ABCDABCDAB\"\nm = [\"AC\", \"B\"]\n";
    // The same ten letters as the job's key for q, so an unchanged copy earns 10 points, and 12
    // with m1 and m2 right.
    const std::vector<std::string> right{"A", "B", "C", "D", "A", "B", "C", "D", "A", "B"};
    std::vector<std::string> s2 = right, s3 = right, s4 = right, s6 = right;
    // Index 9 is q10. In the answers below, "~C" paints C at intensity 5 where a firm mark has 12,
    // and "D!A" paints D at 12 and A at 4 and sets the field's margin to 0.5 where it is otherwise
    // 5.0.
    s2[9] = "";
    s3[0] = "B";
    s3[1] = "AB";
    s4[2] = "~C";
    s4[3] = "D!A";
    s6[6] = s6[7] = "";
    d.results = d.dir + "/results.jsonl";
    // Sheet 5 is written out by hand because a refused sheet has no columns or fields, which
    // DeckRecord would always add; it still carries the form's digest and a field count of 0. In
    // the id of sheet 6 the '.' leaves the second digit unmarked, so the column reads "0-".
    std::ofstream(d.results)
        << ExamRecord(1, "01", right, {"AC", "B"}) << "\n"
        << ExamRecord(2, "02", s2, {"A", "BC"}) << "\n"
        << ExamRecord(3, "02", s3, {"AC", "B"}) << "\n"
        << ExamRecord(4, "04", s4, {"AC", "B"}) << "\n"
        << "{\"sheet\":5,\"time\":\"2026-12-23T19:31:00Z\",\"form\":\"\",\"ok\":false,\"code\":21,"
           "\"message\":\"Double sheet!\",\"result\":\"\",\"job\":\"exam\",\"form_sha256\":\""
        << quil::test::RecordFormSha256() << "\",\"field_count\":0}\n"
        << ExamRecord(6, "0.", s6, {"AC", ""}) << "\n";
    return d;
}

// Runs the program through the shell and returns its exit code, or -1 when the shell did not exit
// normally. The arguments are pasted in as they stand, so paths must hold no spaces or shell
// characters. Standard output and error land in one file, which the next call overwrites; `out` is
// replaced, not appended to.
int Quil(const std::string& args, std::string* out = nullptr) {
    // Per process: ctest runs the tests of this file side by side.
    const std::string file =
        ::testing::TempDir() + "quil_marking_out_" + std::to_string(getpid()) + ".txt";
    const int status =
        std::system((std::string(QUIL_PROGRAM) + " " + args + " >" + file + " 2>&1").c_str());
    if (out) *out = Slurp(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The deck's fields that need a look, with the words the report gives for them, and the
// answers left blank that --review-blanks adds.
const std::map<std::pair<int, std::string>, std::string> kReview{{{3, "q2"}, "two marks"},
                                                                 {{4, "q3"}, "faint mark"},
                                                                 {{4, "q4"}, "erasure residue"},
                                                                 {{6, "student"}, "blank"}};
// Added to the four entries of kReview these make the 7 fields that --review-blanks is expected to
// count. The blank m2 of sheet 6 is on neither list.
const std::map<std::pair<int, std::string>, std::string> kBlankAnswers{
    {{2, "q10"}, "blank"}, {{6, "q7"}, "blank"}, {{6, "q8"}, "blank"}};

// Results and a job that do not belong together are refused by score and report, naming both,
// unless --form-mismatch-ok takes them as they are.
TEST(MarkingEndToEnd, ResultsOfAnotherFormOrJobAreRefused) {
    const Deck d = WriteDeck("mismatch");
    const std::string good = Slurp(d.results), sha = quil::test::RecordFormSha256();
    // Replaces every occurrence, since each read sheet's record holds the text once. The search
    // goes on behind the inserted text; otherwise a replacement that contains `from` would be
    // found again without end.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    // The same form with a remark more: another file, another digest.
    const std::string copy = d.dir + "/copy.txt";
    // The added line changes the digest but not the fields, so this form differs from the one in
    // the records by its SHA-256 alone, and the run still succeeds once --form-mismatch-ok is
    // given.
    std::ofstream(copy) << "# a copy\n"
                        << Slurp(std::string(QUIL_SOURCE_DIR) + "/tests/cli/marking-form.txt");
    std::string other = Slurp(d.job);
    // The form line is the first of the job, so its start is 0 and the position of the first line
    // end plus one is also the length to replace.
    other.replace(other.find("form = "), other.find('\n') + 1, "form = \"" + copy + "\"\n");
    std::string renamed = Slurp(d.job);
    // Renames the question run in both places: first the whole 10 characters of its range in
    // [questions], then the 4 characters "q = " in front of its key. The job stays consistent in
    // itself but asks for x1 to x10, while the records hold q1 to q10.
    renamed.replace(renamed.find("q = \"3-12\""), 10, "x = \"3-12\"");
    renamed.replace(renamed.find("q = \"ABCD"), 4, "x = ");
    // Each case pairs a job text with a results text, one of them altered, and the words the
    // refusal must contain. The record's own count is 14, from 2 + 10 + 2 fields; the refused
    // sheet has 0 and so escapes the replacement by 67.
    struct Case {
        std::string job, results, said;
    } cases[] = {
        {other, good,
         "sheet 1: read with the job \"exam\" and a form file of SHA-256 " + sha.substr(0, 12) +
             "…, but the job " + d.dir + "/j.toml reads " + copy},
        {Slurp(d.job), replaced(",\"form_sha256\":\"" + sha + "\"", ""),
         "sheet 1: the record does not say which form file it was read with"},
        {Slurp(d.job), replaced("\"field_count\":14", "\"field_count\":67"),
         "sheet 1: 67 fields read, but form A of"},
        {Slurp(d.job), replaced("\"form\":\"A\"", "\"form\":\"B\""),
         "sheet 1: form \"B\" is no form of"},
        {renamed, good, "sheet 1: the record has no column x1, which the key of"},
    };
    // Both files are rewritten under the same names for each case, which is why the expected
    // message of the first case can name j.toml in advance.
    for (const Case& c : cases) {
        std::ofstream(d.dir + "/j.toml") << c.job;
        std::ofstream(d.dir + "/r.jsonl") << c.results;
        std::string out;
        for (const std::string& command : {std::string("score"), std::string("report")}) {
            // The report needs --force because the accepted run of one case leaves a report in
            // rep, which the next case would otherwise not be allowed to replace; that refusal
            // would hide the one under test.
            const std::string args = command + " " + d.dir + "/j.toml " + d.dir + "/r.jsonl" +
                                     (command == "report" ? " --force -o " + d.dir + "/rep" : "");
            EXPECT_EQ(Quil(args, &out), 1) << args;
            EXPECT_NE(out.find(c.said), std::string::npos) << out;
            EXPECT_NE(out.find("--form-mismatch-ok"), std::string::npos) << out;
            EXPECT_EQ(Quil(args + " --form-mismatch-ok", &out), 0) << out;
        }
    }
}

// No scored sheet: every figure is undefined and says so, none is 0.
TEST(MarkingEndToEnd, NoScoredSheetShowsUndefinedFigures) {
    const Deck d = WriteDeck("undefined");
    std::string refused;
    // Keeps only the record of sheet 5, the one with "ok":false, so the results file is valid but
    // offers nothing to score.
    std::istringstream lines(Slurp(d.results));
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"ok\":false") != std::string::npos) refused = line + "\n";
    std::ofstream(d.dir + "/r.jsonl") << refused;
    std::string out;
    ASSERT_EQ(Quil("score " + d.job + " " + d.dir + "/r.jsonl", &out), 0) << out;
    EXPECT_NE(out.find("no sheet was scored: the figures are undefined"), std::string::npos) << out;
    // The line above proves that the output is there, so the absence of "mean 0" means something
    // and is not just an empty output.
    EXPECT_EQ(out.find("mean 0"), std::string::npos) << out;
    ASSERT_EQ(Quil("report " + d.job + " " + d.dir + "/r.jsonl -o " + d.dir + "/rep", &out), 0)
        << out;
    const std::string html = Slurp(d.dir + "/rep/index.html");
    // The five headline figures carry the dash as an entity, while the question table below holds
    // the character itself; the two spellings are checked separately.
    for (const char* id : {"mean-score", "mean-percent", "sd", "median", "kr20"})
        EXPECT_NE(html.find(std::string("id=\"") + id + "\">&mdash;</b>"), std::string::npos) << id;
    EXPECT_NE(html.find("<td class=\"num\">—</td>"), std::string::npos);  // the questions' right
}

// Scores the deck and compares every output with figures worked out by hand. A right answer earns
// 1, a wrong one -0.25, a blank or a double mark 0, and half of m1's set 0.5. The five scores 12,
// 9.25, 9.75, 12 and 9 add up to 52, hence the mean of 10.4; the refused sheet does not enter it.
// The second half repeats the run with corrections.
TEST(MarkingEndToEnd, ScoresEqualTheDecksAndCorrectionsShow) {
    const Deck d = WriteDeck("score");
    std::string out;
    ASSERT_EQ(Quil("score " + d.job + " " + d.results + " --jsonl " + d.dir + "/s.jsonl --csv " +
                       d.dir + "/s.csv --xlsx " + d.dir + "/s.xlsx",
                   &out),
              0)
        << out;
    // 12; 9 + 0.5 - 0.25; 8 - 0.25 + 2; 12; not read; 8 + 1 + 0.
    EXPECT_NE(out.find("sheets 6, scored 5, not read 1"), std::string::npos) << out;
    EXPECT_NE(out.find("mean 10.4 of 12"), std::string::npos) << out;
    EXPECT_NE(out.find("duplicate id 02: sheets 2, 3"), std::string::npos) << out;
    EXPECT_NE(out.find("sheet 6: the id holds a blank or multiple mark"), std::string::npos) << out;
    EXPECT_NE(out.find("review: 4 fields"), std::string::npos) << out;
    // This run names no output files, so the s.jsonl, s.csv and s.xlsx checked below are still
    // those of the first run.
    ASSERT_EQ(Quil("score " + d.job + " " + d.results + " --review-blanks", &out), 0) << out;
    EXPECT_NE(out.find("review: 7 fields"), std::string::npos) << out;
    const std::string jsonl = Slurp(d.dir + "/s.jsonl");
    // The comma after each score closes the number, so 12 cannot be matched by 12.25. The id of
    // sheet 6 keeps its blank digit as '-'.
    for (const char* score :
         {"\"sheet\": 1, \"ok\": true, \"id\": \"01\", \"version\": \"\", \"score\": 12,",
          "\"sheet\": 2, \"ok\": true, \"id\": \"02\", \"version\": \"\", \"score\": 9.25,",
          "\"sheet\": 3, \"ok\": true, \"id\": \"02\", \"version\": \"\", \"score\": 9.75,",
          "\"sheet\": 4, \"ok\": true, \"id\": \"04\", \"version\": \"\", \"score\": 12,",
          "\"sheet\": 5, \"ok\": false",
          "\"sheet\": 6, \"ok\": true, \"id\": \"0-\", \"version\": \"\", \"score\": 9,"})
        EXPECT_NE(jsonl.find(score), std::string::npos) << score;
    // A workbook is a ZIP archive, and those begin with the letters PK.
    EXPECT_EQ(Slurp(d.dir + "/s.xlsx").substr(0, 2), "PK");
    EXPECT_NE(Slurp(d.dir + "/s.csv").find("\"q10\",\"q10 points\",\"m1\""), std::string::npos);

    // The key has C for q7, so this correction turns a blank into a right answer and lifts sheet 6
    // from 9 to 10 of 12, or 83.3 percent. The id is corrected as a whole column, "06", not digit
    // by digit.
    std::ofstream(d.dir + "/fix.csv") << "sheet,column,value\n6,q7,C\n6,student,06\n";
    ASSERT_EQ(Quil("score " + d.job + " " + d.results + " --corrections " + d.dir +
                       "/fix.csv --csv " + d.dir + "/c.csv",
                   &out),
              0)
        << out;
    const std::string csv = Slurp(d.dir + "/c.csv");
    EXPECT_NE(csv.find("\r\n6,\"06\",10.00,12,83.3,"), std::string::npos) << csv;
    // The last cell but one of the row names the corrected columns, separated by a space.
    EXPECT_NE(csv.find(",\"q7 student\",\"\"\r\n"), std::string::npos) << csv;
    // With a complete id the remark about sheet 6 must go, which shows that corrections are
    // applied before the ids are judged.
    EXPECT_EQ(out.find("sheet 6: the id"), std::string::npos) << out;

    std::ofstream(d.dir + "/bad.csv") << "9,q1,A\n";
    EXPECT_EQ(
        Quil("score " + d.job + " " + d.results + " --corrections " + d.dir + "/bad.csv", &out), 1);
    EXPECT_NE(out.find("bad.csv: correction line 1: no read sheet 9"), std::string::npos) << out;
}

// The cells of a CSV line; quotes taken off.
std::vector<std::string> CsvCells(const std::string& line) {
    // Starting with one cell makes n separating commas give n + 1 cells, so an empty last cell is
    // kept. A quote only switches the state and is dropped, so a doubled quote inside a cell
    // vanishes too. The '\r' that getline leaves at the end of a CRLF line is dropped as well.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            cells.emplace_back();
        else if (c != '\r')
            cells.back() += c;
    }
    return cells;
}

// Every number column of the scores' CSV has one count of decimals (percent one), and
// LibreOffice opens the file with the numbers as numbers.
TEST(MarkingEndToEnd, TheScoresCsvHasOneDecimalCountPerColumn) {
    const Deck d = WriteDeck("decimals");
    std::string out;
    ASSERT_EQ(Quil("score " + d.job + " " + d.results + " --csv " + d.dir + "/s.csv", &out), 0)
        << out;
    std::istringstream in(Slurp(d.dir + "/s.csv"));
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> head = CsvCells(line);
    std::map<std::string, std::set<int>> places;  // column -> the decimal counts it shows
    std::map<std::string, std::set<std::string>> cells;
    while (std::getline(in, line)) {
        const std::vector<std::string> row = CsvCells(line);
        // Stops here on a short row, because the loop below indexes the row by the heading's
        // columns.
        ASSERT_EQ(row.size(), head.size()) << line;
        for (std::size_t c = 0; c < head.size(); ++c) {
            const std::string& h = head[c];
            // " points" has 7 characters; the size test keeps the start of substr from wrapping
            // below zero on a shorter heading.
            const bool number = h == "score" || h == "max" || h == "percent" ||
                                (h.size() > 7 && h.substr(h.size() - 7) == " points");
            // The refused sheet has no figures, and its empty cells say nothing about decimals.
            if (!number || row[c].empty()) continue;
            const std::size_t point = row[c].find('.');
            // Counts the characters behind the point: "9.25" has size 4 and its point at 1, so 4 -
            // 1 - 1 = 2; a number without a point counts as 0 places.
            places[h].insert(
                point == std::string::npos ? 0 : static_cast<int>(row[c].size() - point - 1));
            cells[h].insert(row[c]);
        }
    }
    // Score, max and percent, and a points column for each of the ten q and two m questions.
    // Without this count a renamed heading would simply drop out of the check.
    ASSERT_EQ(places.size(), 3 + 12u);
    for (const auto& [column, counts] : places) EXPECT_EQ(counts.size(), 1u) << column;
    EXPECT_EQ(places["percent"], std::set<int>{1});
    // 12, 9.25, 9.75, 12, 9: two places for all; m1 scores 1 and 0.5: one place.
    EXPECT_EQ(cells["score"], (std::set<std::string>{"12.00", "9.25", "9.75", "9.00"}));
    // The set folds the two full scores into one entry. 9.25 of 12 is 77.08 and shows as 77.1;
    // 9.75 of 12 is exactly 81.25 and shows as 81.2.
    EXPECT_EQ(cells["percent"], (std::set<std::string>{"100.0", "77.1", "81.2", "75.0"}));
    EXPECT_EQ(cells["m1 points"], (std::set<std::string>{"1.0", "0.5"}));
    // Nobody has q10 wrong, only right or blank, so its column needs no decimals; q1, which costs
    // sheet 3 a quarter point, would need two.
    EXPECT_EQ(cells["q10 points"], (std::set<std::string>{"1", "0"}));

#ifdef QUIL_PYTHON
    // The skip comes after the checks on the CSV itself, so those have run even where LibreOffice
    // is missing.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no soffice on PATH: LibreOffice's reading not checked";
    // As a user opens it: comma-separated, UTF-8, quoted cells as text.
    ASSERT_EQ(std::system(("cd " + d.dir + " && HOME=" + d.dir +
                           " soffice -env:UserInstallation=file://" + d.dir +
                           "/lo --headless --infilter=CSV:44,34,76,1,,1033,true "
                           "--convert-to xlsx --outdir " +
                           d.dir + " s.csv >lo.log 2>&1")
                              .c_str()),
              0)
        << Slurp(d.dir + "/lo.log");
    const std::string script = d.dir + "/cells.py";
    // Compares the converted workbook with the CSV cell by cell. The figures must arrive as
    // numbers of equal value, the student ids as strings, since an id read as a number would lose
    // the zero of "01". Workbook rows count from 1 and the first is the heading, hence the start
    // at 2.
    std::ofstream(script)
        << "import csv, openpyxl\n"
           "rows = list(csv.reader(open('"
        << d.dir
        << "/s.csv', newline='')))\n"
           "sheet = openpyxl.load_workbook('"
        << d.dir
        << "/s.xlsx').active\n"
           "for r, row in enumerate(rows[1:], 2):\n"
           "    for c, (name, text) in enumerate(zip(rows[0], row), 1):\n"
           "        v = sheet.cell(r, c).value\n"
           "        if name in ('score', 'max', 'percent') or name.endswith(' points'):\n"
           "            assert text == '' and v is None or isinstance(v, (int, float)) and "
           "v == float(text), (r, name, text, v)\n"
           "        elif name == 'student':\n"
           "            assert (v or '') == text and (v is None or isinstance(v, str)), (r, text, "
           "v)\n"
           "print('cells agree')\n";
    EXPECT_EQ(
        std::system(
            (std::string(QUIL_PYTHON) + " " + script + " >" + d.dir + "/py.log 2>&1").c_str()),
        0)
        << Slurp(d.dir + "/py.log");
#endif
}

TEST(MarkingEndToEnd, ReportNamesEveryReviewEntryWithItsPicture) {
    const Deck d = WriteDeck("report");
    std::string out;
    std::string html;
    // The order matters: the run without --review-blanks comes last, so `html` and the report
    // directory checked after the loop are those of the plain review list. The count of pictures
    // below relies on this, and on --force having cleared the pictures of the first run.
    for (const bool blanks : {true, false}) {
        ASSERT_EQ(Quil("report " + d.job + " " + d.results + " --force -o " + d.dir + "/report" +
                           (blanks ? " --review-blanks" : ""),
                       &out),
                  0)
            << out;
        // The whole output is compared, so the command prints the path of the page and nothing
        // else.
        EXPECT_EQ(out, d.dir + "/report/index.html\n");
        html = Slurp(d.dir + "/report/index.html");
        auto expected = kReview;
        if (blanks) expected.insert(kBlankAnswers.begin(), kBlankAnswers.end());
        std::map<std::pair<int, std::string>, std::string> rows;  // each row's reasons
        const std::string start = "<tr class=\"review\" data-sheet=\"", why = "class=\"why flag\">";
        for (std::size_t at = html.find(start); at != std::string::npos;
             at = html.find(start, at + 1)) {
            // 13 is the length of data-column=" including its quote, so the name starts there and
            // runs to the next quote. The reason runs from behind the class attribute to the next
            // tag.
            const std::size_t column = html.find("data-column=\"", at) + 13,
                              words = html.find(why, at) + why.size();
            rows[{std::atoi(html.c_str() + at + start.size()),
                  html.substr(column, html.find('"', column) - column)}] =
                html.substr(words, html.find('<', words) - words);
        }
        // Whole maps are compared, so an entry too many fails as well as a missing one.
        EXPECT_EQ(rows, expected) << (blanks ? "with" : "without") << " --review-blanks";
    }
    // Corrected fields stay on the list, with the reading and the value now.
    std::ofstream(d.dir + "/fix.csv") << "3,q2,B\n6,student,06\n4,q3,C\n";
    ASSERT_EQ(Quil("report " + d.job + " " + d.results + " --corrections " + d.dir +
                       "/fix.csv --force -o " + d.dir + "/fixed",
                   &out),
              0)
        << out;
    const std::string fixed = Slurp(d.dir + "/fixed/index.html");
    // The three corrections show the different outcomes: q2 goes from a double mark to B; the id
    // changes only in its blank digit, so "blank" and "6" are shown and not the whole id; and q3
    // gets the C it was read with, which counts as checked.
    for (const char* shown :
         {"data-column=\"q2\" data-corrected=\"B\">",
          "<span class=\"fixed\">corrected: A+B &rarr; B</span>",
          "data-column=\"student\" data-corrected=\"06\">",
          "<span class=\"fixed\">corrected: blank &rarr; 6</span>", "checked: kept as read"})
        EXPECT_NE(fixed.find(shown), std::string::npos) << shown;
    // One small inline script sorts the sheet list; nothing is loaded from elsewhere.
    EXPECT_EQ(html.find("<script src"), std::string::npos);
    // The first and the last occurrence coincide only when there is no second script tag.
    EXPECT_EQ(html.find("<script"), html.rfind("<script"));
    EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org/2000/svg"));
    // Counts by content, not by file name: a PNG file starts with one byte outside ASCII and then
    // the letters PNG, hence the offset of 1.
    std::size_t pngs = 0;
    for (const auto& e : fs::directory_iterator(d.dir + "/report/pictures"))
        if (Slurp(e.path().string()).substr(1, 3) == "PNG") ++pngs;
    // The fields, the five sheets that were read and the layer of their form.
    EXPECT_EQ(pngs, kReview.size() + 5 + 1);
    const std::string page = Slurp(d.dir + "/report/sheet-1.html");
    for (const char* layer : {"href=\"pictures/sheet-1.png\"", "href=\"pictures/form-A.png\""})
        EXPECT_NE(page.find(layer), std::string::npos) << layer;
    // The refused sheet 5 gets a page as well, with the reader's message and code in place of
    // answers.
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(fs::exists(d.dir + "/report/sheet-" + std::to_string(i) + ".html")) << i;
    EXPECT_NE(Slurp(d.dir + "/report/sheet-5.html").find("not read: Double sheet! (code 21)"),
              std::string::npos);
}

// The score histogram names its axis: points, or percents when the versions' maxima differ
// (sheet 4's version keys four questions, the others twelve).
TEST(MarkingEndToEnd, TheHistogramSaysWhatItsAxisShows) {
    const Deck d = WriteDeck("axis");
    std::string job = Slurp(d.job);
    // Splits the job behind the 10 characters of "[scoring]" and its line end, so that
    // version_column falls into that table and not into the next one. The second key table goes to
    // the very end, where it cannot take over lines of another table. The student id serves as the
    // version, so only sheet 4, with id 04, uses the key "ABCD------".
    const std::string versions =
        job.substr(0, job.find("[scoring]\n") + 10) + "version_column = \"student\"\n" +
        job.substr(job.find("[scoring]\n") + 10) + "[keys.\"04\"]\nq = \"ABCD------\"\n";
    const struct {
        std::string job, axis, other;
    } cases[] = {{job, "score (points)", "percent"},
                 {versions, "score (percent of the sheet&#39;s maximum)", "points"}};
    for (const auto& c : cases) {
        // Overwrites the deck's own job; both texts were built before the loop, so the second case
        // does not start from the first one's file.
        std::ofstream(d.job) << c.job;
        std::string out;
        ASSERT_EQ(Quil("report " + d.job + " " + d.results + " --force -o " + d.dir + "/r", &out),
                  0)
            << out;
        const std::string html = Slurp(d.dir + "/r/index.html");
        const std::size_t chart = html.find("<title>Score distribution</title>");
        ASSERT_NE(chart, std::string::npos);
        // Cuts out the chart alone, because the words "points" and "percent" may well stand
        // elsewhere in the page and would spoil the check that the other unit is absent.
        const std::string svg = html.substr(chart, html.find("</svg>", chart) - chart);
        EXPECT_NE(svg.find(">" + c.axis + "</text>"), std::string::npos) << svg;
        EXPECT_EQ(svg.find(c.other), std::string::npos) << c.other;
        EXPECT_NE(svg.find(">sheets</text>"), std::string::npos);
    }
}

// Text from the results and the job reaches the report only as text: an id, a column name and
// an option label that look like markup are escaped in every place they appear.
TEST(MarkingEndToEnd, ReportEscapesIdsColumnNamesAndLabels) {
    const std::string dir = ::testing::TempDir() + "quil_marking_escape";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string id = "<i>a&b</i>", column = "<u>c&d</u>";
    // The marking form with the labels "A<&D" on its questions.
    std::string form = Slurp(QUIL_SOURCE_DIR "/tests/cli/marking-form.txt");
    // The quoted layout text is 12 characters long, and the new labels are four characters as
    // before, so each option stays on its row and column.
    form.replace(form.find("\"D 02 ABCD/\""), 12, "\"D 02 A<&D/\"");
    std::ofstream(dir + "/form.txt") << form;
    // The changed form has its own digest, and it must be in the shared string before DeckRecord
    // is called below, or the records would name another form and be refused.
    quil::cli::job::FileSha256(dir + "/form.txt", quil::test::RecordFormSha256());
    // The form is named without a directory and has to be found beside the job file. The column
    // name is quoted because a bare TOML key may hold only letters, digits, '-' and '_'.
    std::ofstream(dir + "/job.toml") << "form = \"form.txt\"\nrest = \"other\"\n[columns]\n\""
                                     << column << "\" = \"1-2\"\n[questions]\nq = \"3-12\"\n"
                                     << "[scoring]\nid = \"" << column << "\"\n"
                                     << "[key]\nq = \"A<&DA<&DA<\"\n";
    // Two sheets with the same id; the second has a faint mark on the label "<" and a blank
    // digit in the id column (both reviewed).
    std::ofstream results(dir + "/results.jsonl");
    for (int sheet = 1; sheet <= 2; ++sheet) {
        std::vector<quil::test::DeckField> fields = {
            {column, 'S', "0123456789", 45, 3, "0"},
            {column, 'S', "0123456789", 46, 3, sheet == 2 ? "" : "1"}};
        // Sheet 1 answers by the key, whose letters repeat every four questions. Sheet 2 differs
        // only in q2, where the right option "<" is marked faintly and so brings that label into
        // the review list.
        for (int q = 0; q < 10; ++q)
            fields.push_back({"q" + std::to_string(q + 1), 'S', "A<&D", 3 + q, 3,
                              sheet == 2 && q == 1 ? "~<" : std::string(1, "A<&D"[q % 4])});
        for (int m = 0; m < 2; ++m) fields.push_back({"other", 'M', "ABCDE", 15 + m, 15, ""});
        std::string record = quil::test::DeckRecord(sheet, fields);
        // The options of the id fields are digits, so DeckRecord can only produce "01" or "0-"
        // here. The markup is put into the finished record afterwards, in the same way on both
        // sheets, which makes them duplicates. The check before the replacement matters because
        // replace throws on a position that was not found.
        const std::string digits = "\"" + column + "\":\"" + (sheet == 2 ? "0-" : "01") + "\"";
        ASSERT_NE(record.find(digits), std::string::npos);
        record.replace(record.find(digits), digits.size(), "\"" + column + "\":\"" + id + "\"");
        results << record << "\n";
    }
    // This stream has a name and lives to the end of the test, so without the close the last
    // records could still sit in its buffer when the program reads the file.
    results.close();
    std::string out;
    ASSERT_EQ(
        Quil("report " + dir + "/job.toml " + dir + "/results.jsonl -o " + dir + "/report", &out),
        0)
        << out;
    const std::string index = Slurp(dir + "/report/index.html");
    const std::string page = Slurp(dir + "/report/sheet-1.html");
    const std::string idHtml = "&lt;i&gt;a&amp;b&lt;/i&gt;",
                      columnHtml = "&lt;u&gt;c&amp;d&lt;/u&gt;";
    // Each row names the place for the failure message, the page to search and the escaped text
    // expected there. The pages are held by reference and must outlive the table.
    const struct {
        const char* where;
        const std::string& html;
        std::string escaped;
    } places[] = {
        {"the sheet table", index, "<td class=\"mono\">" + idHtml + "</td>"},
        {"the duplicate ids", index, "id <code>" + idHtml + "</code> on sheets 1, 2"},
        {"the sheet page", page, "<span>" + columnHtml + "</span> <code>" + idHtml + "</code>"},
        {"the review list", index, "data-sheet=\"2\" data-column=\"" + columnHtml + "\""},
        {"the review list's options", index, "<span class=\"marked\">&lt;&nbsp;5</span>"},
        {"the questions' key", index, "<td class=\"mono\">&lt;</td>"},
        {"the questions' choices", index, "&amp;&nbsp;"},
    };
    for (const auto& p : places)
        EXPECT_NE(p.html.find(p.escaped), std::string::npos) << p.where << ": " << p.escaped;
    // The escaped forms do not contain these strings: "a&b" becomes "a&amp;b", for example. The
    // last two would be the bare labels "<" and "&" right behind a tag.
    for (const std::string* html : {&index, &page})
        for (const char* raw : {"<i>", "</i>", "<u>", "a&b", "c&d", "><&nbsp;", ">&&nbsp;"})
            EXPECT_EQ(html->find(raw), std::string::npos) << raw;
}

// Chromium from QUIL_CHROMIUM, else from PATH; empty when there is none.
std::string Chromium() {
    // A value set here wins without a test that it can be run, so a wrong path makes the browser
    // tests fail where a missing browser makes them skip.
    if (const char* set = std::getenv("QUIL_CHROMIUM"); set && *set) return set;
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
        if (std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0)
            return name;
    return "";
}

// Runs the browser without a window on a local page and returns what it prints; `what` is the
// option that selects the job, a DOM dump or a PDF. Each process uses its own profile directory,
// because tests running side by side cannot share one.
std::string Browse(const std::string& what, const std::string& page) {
    const std::string profile =
        ::testing::TempDir() + "quil_marking_chromium_" + std::to_string(getpid());
    fs::remove_all(profile);
    std::string line = Chromium() +
                       " --headless --disable-gpu --disable-quic --no-first-run"
                       " --disable-background-networking --disable-component-update --disable-sync"
                       " --user-data-dir=" +
                       profile;
    // Chromium does not start as root with its sandbox on, which is the usual case in a container.
    if (geteuid() == 0) line += " --no-sandbox";
    line += " " + what + " file://" + page + " 2>/dev/null";
    // A browser that dies while it starts (seen on a loaded two-core machine) prints nothing, or
    // part of a page: a DOM dump is taken again, up to three times, until it is whole.
    std::string out;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Drops the part of a page that a failed attempt may have printed, so it cannot stand in
        // front of the next dump.
        out.clear();
        if (std::FILE* pipe = popen(line.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            pclose(pipe);
        }
        // The next attempt starts from an empty profile, not from one that a dying browser left
        // locked or half written.
        fs::remove_all(profile);
        // Only a DOM dump can be judged by its output, so any other job runs once and its caller
        // has to check the file it made.
        if (what != "--dump-dom" || out.find("</html>") != std::string::npos) break;
    }
    return out;
}

// The file rules of score and report: an input is never written, an existing output is kept
// unless --force, a results file with a fault is refused with its line, a report directory
// loses exactly the files of its earlier report.
TEST(MarkingEndToEnd, ScoreAndReportKeepWhatTheUserHas) {
    const Deck d = WriteDeck("files");
    const std::string results = Slurp(d.results);
    const std::string kept = d.dir + "/kept.csv";
    std::ofstream(kept) << "mine\n";
    // Two short records with one question and the same id: `one` given twice repeats a sheet
    // number, and `two` is cut after 100 characters to make a line that is not whole.
    const std::string one = ExamRecord(1, "01", {"A"}, {});
    const std::string two = ExamRecord(2, "01", {"A"}, {});
    struct Case {
        std::string args;   // after "score JOB"
        std::string lines;  // the results file; empty: the deck's
        std::string said;
    } cases[] = {
        {d.results + " --jsonl " + d.results, "", "results.jsonl: this is one of the run's inputs"},
        {d.results + " --csv " + d.job, "", "exam.job.toml: this is one of the run's inputs"},
        {d.results + " --csv " + kept, "", "kept.csv: the file exists"},
        // One file under two spellings of its path.
        {d.results + " --csv " + d.dir + "/s.csv --jsonl " + d.dir + "/./s.csv", "",
         "/./s.csv: named for two outputs"},
        {d.results + " --csv " + d.dir + "/no/s.csv", "", "/no: there is no such directory"},
        {d.dir + "/r.jsonl", one + "\n" + one + "\n", "r.jsonl:2: sheet 1 is already on line 1"},
        // Several stations' files: a sheet number once over all of them.
        {d.dir + "/r.jsonl " + d.dir + "/r2.jsonl", one + "\n",
         "r2.jsonl:1: sheet 1 is already on " + d.dir + "/r.jsonl line 1"},
        {d.dir + "/r.jsonl", one + "\n" + two.substr(0, 100) + "\n", "r.jsonl:2: "},
        {d.dir + "/r.jsonl", "{\"sheet\":1,\"ok\":true}\n", "r.jsonl:1: missing key \"time\""},
        {d.dir + "/r.jsonl --form-mismatch-ok",
         "{\"sheet\":1,\"time\":\"\",\"form\":\"A\",\"ok\":true,\"code\":0,\"message\":\"\","
         "\"result\":\"AB\",\"columns\":{\"x1\":\"A\",\"x2\":\"B\"}}\n",
         "r.jsonl: no sheet read holds a column of the job's key (q1, ...)"},
    };
    // Stays the same for all cases; it repeats sheet 1 of r.jsonl, so the clash appears only when
    // both files are given.
    std::ofstream(d.dir + "/r2.jsonl") << one << "\n";
    for (const Case& c : cases) {
        // A case without lines of its own reads the deck's results, so r.jsonl keeps what the case
        // before it wrote and is not used.
        if (!c.lines.empty()) std::ofstream(d.dir + "/r.jsonl") << c.lines;
        std::string out;
        EXPECT_EQ(Quil("score " + d.job + " " + c.args, &out), 1) << c.args;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.args << "\n" << out;
    }
    // Checked after all refusals: neither the results named as an output nor the user's file may
    // have changed by a byte.
    EXPECT_EQ(Slurp(d.results), results);
    EXPECT_EQ(Slurp(kept), "mine\n");
    std::string out;
    ASSERT_EQ(Quil("score " + d.job + " " + d.results + " --force --csv " + kept, &out), 0) << out;
    // A search backwards from position 0 can match only at the start, so this asks whether the
    // file now begins with the heading of the scores.
    EXPECT_EQ(Slurp(kept).rfind("sheet,", 0), 0u);
    // A write that fails leaves no output at all, not a cut one.
    const std::string full = "/bin/sh -c \"trap '' XFSZ; ulimit -f 1; exec " +
                             std::string(QUIL_PROGRAM) + " score " + d.job + " " + d.results +
                             " --csv " + d.dir + "/cut.csv --jsonl " + d.dir +
                             "/cut.jsonl\" >/dev/null 2>&1";
    // The shell ignores the file size signal, and an ignored signal stays ignored across exec. A
    // write beyond the one-block limit therefore returns an error to the program, which can clean
    // up and exit with 1; otherwise the signal would end it before it could.
    const int status = std::system(full.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(fs::exists(d.dir + "/cut.csv"));
    EXPECT_FALSE(fs::exists(d.dir + "/cut.jsonl"));
    // The names are searched with a dot in front, so kept.csv itself does not match but a hidden
    // temporary file beside it does.
    for (const auto& entry : fs::directory_iterator(d.dir))
        for (const char* temp : {".kept", ".cut"})
            EXPECT_EQ(entry.path().filename().string().find(temp), std::string::npos)
                << "no temporary file is left: " << entry.path();

    // A report over the report of a larger batch: its pages go, a file of the user's stays.
    const std::string report = d.dir + "/report";
    ASSERT_EQ(Quil("report " + d.job + " " + d.results + " -o " + report, &out), 0) << out;
    ASSERT_TRUE(fs::exists(report + "/sheet-6.html"));
    std::ofstream(report + "/notes.txt") << "mine\n";
    const std::vector<std::string> answers(10, "A");
    // Two sheets where the earlier report had six, so the pages and pictures of sheets 3 to 6 have
    // to disappear when this report replaces it.
    std::ofstream(d.dir + "/four.jsonl") << ExamRecord(1, "01", answers, {"A", "B"}) << "\n"
                                         << ExamRecord(2, "02", answers, {"B", "A"}) << "\n";
    EXPECT_EQ(Quil("report " + d.job + " " + d.dir + "/four.jsonl -o " + report, &out), 1);
    EXPECT_NE(out.find("holds a report; use --force"), std::string::npos) << out;
    // What a report cut short leaves beside its files goes with them.
    const std::string parts[] = {report + "/.sheet-3.html.part",
                                 report + "/pictures/.sheet-6.png.part"};
    for (const std::string& part : parts) std::ofstream(part) << "cut";
    // The same command as the refused one above with only --force added, so the difference in
    // outcome is due to that option.
    ASSERT_EQ(Quil("report " + d.job + " " + d.dir + "/four.jsonl -o " + report + " --force", &out),
              0)
        << out;
    for (const std::string& part : parts) EXPECT_FALSE(fs::exists(part)) << part;
    EXPECT_TRUE(fs::exists(report + "/sheet-2.html"));
    EXPECT_FALSE(fs::exists(report + "/sheet-3.html"));
    EXPECT_FALSE(fs::exists(report + "/pictures/sheet-6.png"));
    EXPECT_EQ(Slurp(report + "/notes.txt"), "mine\n");
    // The manifest lists the files of the present report only. It is also what marks a directory
    // as a report: the photos directory below has none and is refused even with --force.
    const std::string manifest = Slurp(report + "/quil-report.manifest");
    EXPECT_NE(manifest.find("sheet-2.html\n"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("sheet-3.html"), std::string::npos) << manifest;
    // A directory of other files is no report to replace.
    fs::create_directories(d.dir + "/photos");
    std::ofstream(d.dir + "/photos/a.jpg") << "x";
    EXPECT_EQ(Quil("report " + d.job + " " + d.results + " -o " + d.dir + "/photos --force", &out),
              1);
    EXPECT_NE(out.find("no quil-report.manifest"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(d.dir + "/photos/a.jpg"));
}

// Numbers too large for a sum, and names in any script or with a control character.
// The results of several stations in one run score as the one file they make together.
TEST(MarkingEndToEnd, SeveralResultsFilesScoreAsTheirLinesTogether) {
    const Deck d = WriteDeck("stations");
    std::istringstream lines(Slurp(d.results));
    std::string line, first, second;
    for (int n = 0; std::getline(lines, line); ++n) (n < 3 ? first : second) += line + "\n";
    ASSERT_FALSE(second.empty());
    std::ofstream(d.dir + "/a.jsonl") << first;
    std::ofstream(d.dir + "/b.jsonl") << second;
    std::string together, apart;
    ASSERT_EQ(Quil("score " + d.job + " " + d.results + " --csv " + d.dir + "/one.csv", &together),
              0)
        << together;
    ASSERT_EQ(Quil("score " + d.job + " " + d.dir + "/a.jsonl " + d.dir + "/b.jsonl --csv " +
                       d.dir + "/two.csv",
                   &apart),
              0)
        << apart;
    // The printed text must agree to the byte although the runs read and wrote files of different
    // names, so it cannot mention them. The report does name its results files, but without their
    // directory.
    EXPECT_EQ(apart, together);
    EXPECT_EQ(Slurp(d.dir + "/two.csv"), Slurp(d.dir + "/one.csv"));
    ASSERT_EQ(Quil("report " + d.job + " " + d.dir + "/a.jsonl " + d.dir + "/b.jsonl -o " + d.dir +
                       "/report",
                   &apart),
              0)
        << apart;
    EXPECT_NE(Slurp(d.dir + "/report/index.html").find("results <code>a.jsonl, b.jsonl</code>"),
              std::string::npos);
}

TEST(MarkingEndToEnd, NumbersAreBoundedAndNamesStayText) {
    const Deck d = WriteDeck("names");
    std::string out;
    // Each value is a valid double, but ten questions at 1e308 would sum to 1e309, beyond the
    // largest double of about 1.8e308. The job has to be refused with the key at fault, before any
    // total becomes infinite.
    std::ofstream(d.dir + "/big.toml") << "form = \"" << QUIL_SOURCE_DIR
                                       << "/examples/forms/exam.txt\"\n[key]\nq = \"ABCDABCDAB\"\n"
                                          "[points]\nq = 1e308\n";
    EXPECT_EQ(Quil("score " + d.dir + "/big.toml " + d.results, &out), 1);
    EXPECT_NE(out.find("points.q"), std::string::npos) << out;
    std::string deep = "a";
    for (int i = 0; i < 50000; ++i) deep += ".a";
    std::ofstream(d.dir + "/deep.toml") << "[key]\nq = \"A\"\n" << deep << " = 1\n";
    EXPECT_EQ(Quil("score " + d.dir + "/deep.toml " + d.results, &out), 1);
    EXPECT_NE(out.find("deep.toml:3: a key has too many dotted parts"), std::string::npos) << out;

    std::string lines = Slurp(d.results), named;
    // Copies the text and renames the column wherever it is a JSON key: the name with quotes and
    // colon is 10 characters, of which `at` skips 9 and the loop's own step the last. The fields'
    // "column":"student" has a comma behind it and stays. The control character goes in as a JSON
    // escape, since a raw one is not allowed in a string.
    for (std::size_t at = 0; at < lines.size(); ++at)
        named += lines.compare(at, 10, "\"student\":") == 0
                     ? (at += 9, std::string("\"\xE5\xAD\xA6\\u0001\xE5\x8F\xB7\":"))
                     : std::string(1, lines[at]);
    std::ofstream(d.dir + "/named.jsonl") << named;
    // The records no longer have the column that the job names as the id, yet the key's columns
    // are all there, and the run has to succeed.
    ASSERT_EQ(Quil("score " + d.job + " " + d.dir + "/named.jsonl --csv " + d.dir +
                       "/n.csv --xlsx " + d.dir + "/n.xlsx",
                   &out),
              0)
        << out;
    EXPECT_NE(out.find("1 column names hold characters a workbook cannot hold"), std::string::npos)
        << out;
    // The control character is spelled out as a backslash and x01, here and in the workbook's
    // heading, because the XML inside a workbook cannot carry it.
    EXPECT_NE(Slurp(d.dir + "/n.csv").find("\"\xE5\xAD\xA6\\x01\xE5\x8F\xB7\""), std::string::npos);
#ifdef QUIL_PYTHON
    // The four backslashes become two in the command, the single quotes hand them on unchanged,
    // and Python reads them as one, so it looks for the spelled-out form and not for the control
    // character.
    const std::string check = std::string(QUIL_PYTHON) +
                              " -c 'import openpyxl, sys\n"
                              "s = openpyxl.load_workbook(sys.argv[1])[\"Scores\"]\n"
                              "head = [c.value for c in s[1]]\n"
                              "assert \"\xE5\xAD\xA6\\\\x01\xE5\x8F\xB7\" in head, head\n' " +
                              d.dir + "/n.xlsx";
    EXPECT_EQ(std::system(check.c_str()), 0);
#endif
}

TEST(MarkingEndToEnd, ChromiumRendersTheReport) {
    if (Chromium().empty()) GTEST_SKIP() << "no chromium on PATH and QUIL_CHROMIUM not set";
    const Deck d = WriteDeck("browser");
    ASSERT_EQ(Quil("report " + d.job + " " + d.results + " -o " + d.dir + "/report"), 0);
    // The dump is the document after its script has run, so it shows what a reader of the page
    // sees and not just what was written to the file.
    const std::string dom = Browse("--dump-dom", d.dir + "/report/index.html");
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom.substr(0, 400);
    EXPECT_NE(dom.find("<b id=\"sheet-count\">6</b>"), std::string::npos);
    EXPECT_NE(dom.find("<b id=\"mean-score\">10.4</b>"), std::string::npos);
    // The row text ends right behind the column name, so it matches only entries that carry no
    // correction.
    for (const auto& [at, words] : kReview) {
        const auto& [sheet, column] = at;
        const std::string row = "<tr class=\"review\" data-sheet=\"" + std::to_string(sheet) +
                                "\" data-column=\"" + column + "\">";
        EXPECT_NE(dom.find(row), std::string::npos) << row;
    }
}

// The deck with an exam header and a class list: student 04 is not on the list, 03 and 05
// are absent, and the class column groups the rest.
Deck WriteClassDeck(const std::string& name) {
    Deck d = WriteDeck(name);
    // Read before the next statement opens the same file for writing, which empties it. The new
    // lines go in front because top-level TOML keys must stand before the first table heading.
    const std::string job = Slurp(d.job);
    std::ofstream(d.job) << "title = \"Physics mock exam\"\ndate = \"2026-12-23\"\n"
                         << "subject = \"Physics\"\nnotes = \"Room 4 <b>\"\n"
                         << "roster = \"class.csv\"\n"
                         << job;
    // The list is shaped like a spreadsheet's export: a byte order mark, CRLF line ends, quotes
    // around one name only and an extra column. The name of student 02 looks like a formula.
    std::ofstream(d.dir + "/class.csv")
        << "\xEF\xBB\xBFstudent,Name,Class,email\r\n01,\"Ada Lovelace\",7b,a@x\r\n"
        << "02,=HYPERLINK(1),7a,b@x\r\n03,Carl Gauss,7a,c@x\r\n05,Emmy Noether,7b,e@x\r\n";
    return d;
}

TEST(MarkingEndToEnd, ClassListNamesEveryOutputAndTheGradebook) {
    const Deck d = WriteClassDeck("class");
    std::string out;
    ASSERT_EQ(Quil("score " + d.job + " " + d.results + " --csv " + d.dir + "/s.csv --jsonl " +
                       d.dir + "/s.jsonl --gradebook " + d.dir + "/grades.csv",
                   &out),
              0)
        << out;
    EXPECT_NE(out.find("id 04 is not on the class list"), std::string::npos) << out;
    EXPECT_NE(out.find("absent: 03 Carl Gauss"), std::string::npos) << out;
    EXPECT_NE(out.find("absent: 05 Emmy Noether"), std::string::npos) << out;
    EXPECT_NE(out.find("gradebook: id 02 is on more than one sheet"), std::string::npos) << out;
    EXPECT_NE(Slurp(d.dir + "/s.csv").find(",\"Ada Lovelace\","), std::string::npos);
    // Sheet 1: 12 against the scores 12, 9.25, 9.75, 12 and 9: mean 10.4, sample sd 1.48535.
    EXPECT_NE(Slurp(d.dir + "/s.jsonl")
                  .find("\"name\": \"Ada Lovelace\", \"version\": \"\", \"score\": 12, \"max\": "
                        "12, \"percent\": 100, \"z\": 1.0772, \"t\": 60.77"),
              std::string::npos)
        << Slurp(d.dir + "/s.jsonl").substr(0, 300);
    // Sheets 1 and 4 all right (4's faint C still counts): 10 + 2 x 1; 04 has no name; 02 (two
    // sheets) and 0- (a blank in the id) are left out.
    EXPECT_EQ(Slurp(d.dir + "/grades.csv"),
              "ID,name,score,max,percent,version\r\n\"01\",\"Ada Lovelace\",12,12,100.0,\"\"\r\n"
              "\"04\",\"\",12,12,100.0,\"\"\r\n");
#ifdef QUIL_PYTHON
    // The spreadsheet: the name as a column, full numbers behind a number format, every option
    // in a row of its own.
    ASSERT_EQ(Quil("score " + d.job + " " + d.results + " --xlsx " + d.dir + "/s.xlsx"), 0);
    const std::string script = d.dir + "/read.py";
    // Row 3 is sheet 2, since row 1 is the heading; its percent is printed with the cell's number
    // format, to show that the cell holds the full number and only the display is rounded.
    std::ofstream(script)
        << "import openpyxl\n"
           "b = openpyxl.load_workbook('"
        << d.dir
        << "/s.xlsx')\n"
           "s = b['Scores']\n"
           "print(s.cell(1, 3).value, s.cell(2, 3).value)\n"
           "print(repr(s.cell(3, 6).value), s.cell(3, 6).number_format)\n"
           "i = b['Items'].cell(2, 4)\n"
           "print(repr(i.value), i.number_format)\n"
           "o = [r for r in b['Options'].iter_rows(min_row=2, values_only=True)]\n"
           "print(o[0][:6])\n";
    // Errors are read along with the output, so a Python traceback shows up in the failed
    // comparison below.
    std::FILE* pipe = popen((std::string(QUIL_PYTHON) + " " + script + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string read;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        read.append(buffer, n);
    pclose(pipe);
    // Sheet 2: 9.25 of 12. q1: right on sheets 1, 2, 4 and 6 of the five scored (3 chose B).
    EXPECT_EQ(read,
              "name Ada Lovelace\n77.08333333333333 0.0\n0.8 0.000\n"
              "('q1', None, 'A', 'key', 4, 0.8)\n");
#endif
    ASSERT_EQ(Quil("report " + d.job + " " + d.results + " -o " + d.dir + "/report", &out), 0)
        << out;
    const std::string index = Slurp(d.dir + "/report/index.html");
    EXPECT_NE(index.find("<title>Physics mock exam \u2014 Batch report"), std::string::npos);
    EXPECT_NE(index.find("Room 4 &lt;b&gt;"), std::string::npos);
    // Class 7b has two students on the list, but 05 is absent, so the group counts one sheet.
    EXPECT_NE(index.find("<tr class=\"group\" data-group=\"7b\"><td>7b</td><td class=\"num\">1<"),
              std::string::npos);
    EXPECT_NE(index.find("<ul id=\"unknown-ids\"><li class=\"flag\"><code>04</code>"),
              std::string::npos);
    // Without the script the sheets stand in id order, the one without an id last.
    std::vector<std::string> ids;
    // Collects the ids in the order in which the table rows stand in the file; 9 is the length of
    // data-id=" with its quote. The refused sheet has an empty id.
    for (std::size_t at = index.find("data-id=\""); at != std::string::npos;
         at = index.find("data-id=\"", at + 1))
        ids.push_back(index.substr(at + 9, index.find('"', at + 9) - at - 9));
    EXPECT_EQ(ids, (std::vector<std::string>{"0-", "01", "02", "02", "04", ""}));
    const std::string sheet1 = Slurp(d.dir + "/report/sheet-1.html");
    EXPECT_NE(sheet1.find("<h1>01 \u2014 Ada Lovelace</h1>"), std::string::npos);
    EXPECT_NE(sheet1.find("<title>Physics mock exam \u2014 01 \u2014 Ada Lovelace</title>"),
              std::string::npos);
    const std::string slips = Slurp(d.dir + "/report/slips.html");
    std::size_t count = 0;
    for (std::size_t at = slips.find("<section class=\"slip\""); at != std::string::npos;
         at = slips.find("<section class=\"slip\"", at + 1))
        ++count;
    EXPECT_EQ(count, 5u);  // the scored sheets: all but 5, which the reader refused
}

TEST(MarkingEndToEnd, QuilCheckReadsTheClassList) {
    std::string out;
    const std::string job = std::string(QUIL_SOURCE_DIR) + "/examples/jobs/make-demo.job.toml";
    EXPECT_EQ(Quil("check " + job, &out), 0) << out;
    EXPECT_NE(out.find("class list: 28 students\n"), std::string::npos) << out;
    const std::string dir = ::testing::TempDir() + "quil_marking_check_roster";
    fs::create_directories(dir);
    // Takes the example job from its [columns] heading on and replaces everything above it, so
    // only the form's path and the class list differ from the job that was just accepted.
    std::ofstream(dir + "/job.toml")
        << "form = \"" << QUIL_SOURCE_DIR << "/examples/decks/make-demo-forms.txt\"\n"
        << "roster = \"missing.csv\"\n"
        << Slurp(job).substr(Slurp(job).find("[columns]"));
    EXPECT_EQ(Quil("check " + dir + "/job.toml", &out), 1) << out;
    // The message holds the job's directory, so a class list named without one is looked for
    // beside the job file.
    EXPECT_NE(out.find(dir + "/missing.csv: the class list cannot be opened"), std::string::npos)
        << out;
}

TEST(MarkingEndToEnd, AStudentsPagePrintsOnOneA4Page) {
    if (Chromium().empty()) GTEST_SKIP() << "no chromium on PATH and QUIL_CHROMIUM not set";
    if (std::system("command -v pdfinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pdfinfo";
    const Deck d = WriteClassDeck("print");
    ASSERT_EQ(Quil("report " + d.job + " " + d.results + " -o " + d.dir + "/report"), 0);
    // One page of a single student and the page of all slips: the first must fit one sheet of
    // paper, the second must give each of the five scored sheets a page of its own.
    for (const char* page : {"sheet-2.html", "slips.html"}) {
        const std::string pdf = d.dir + "/" + page + ".pdf";
        // What the browser prints is not used here; whether a PDF was made shows in the output of
        // pdfinfo, which includes its error text.
        Browse("--no-pdf-header-footer --print-to-pdf=" + pdf, d.dir + "/report/" + page);
        std::string info;
        if (std::FILE* pipe = popen(("pdfinfo " + pdf + " 2>&1").c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) info.append(buffer, n);
            pclose(pipe);
        }
        EXPECT_NE(info.find("A4"), std::string::npos) << page << "\n" << info;
        const std::size_t at = info.find("Pages:");
        ASSERT_NE(at, std::string::npos) << page << "\n" << info;
        // 6 is the length of "Pages:", and atoi skips the blanks that follow it.
        EXPECT_EQ(std::atoi(info.c_str() + at + 6), std::string(page) == "slips.html" ? 5 : 1)
            << page;
    }
}

}  // namespace

namespace {

// examples/decks/marking.deck through the virtual reader: quil read with the key, then quil
// score and quil report of what it saved; the expected figures come from the deck and the job.
const std::string kMarkingDeck = std::string(QUIL_SOURCE_DIR) + "/examples/decks/marking.deck";
const std::string kMarkingJob = std::string(QUIL_SOURCE_DIR) + "/examples/jobs/marking.job.toml";

struct Expected {
    std::map<int, double> scores;  // sheet -> score, read sheets only
    // FromDeck sets this again for each read sheet; they share one key, so the value is the same
    // each time.
    double max = 0;
    std::vector<std::pair<int, std::string>> review;  // in sheet and field order
    // Counts every entry of the deck, also those that are not read as a sheet and so have no
    // score.
    int sheets = 0;
};

// First and last field of "N" or "N-M".
std::pair<int, int> RangeOf(const std::string& text) {
    // Relies on atoi stopping at the first character that is no digit: "13-14" gives 13 and, from
    // behind the dash, 14; "7" gives 7 twice. Text without a number gives 0, which is no field
    // number, as fields count from 1.
    const std::size_t dash = text.find('-');
    const int first = std::atoi(text.c_str());
    return {first, dash == std::string::npos ? first : std::atoi(text.c_str() + dash + 1)};
}

// The deck scored by hand: a key character matched earns the question's points, the
// multiple-mark character '*' earns `multiple`, anything else `wrong` (the deck has no blank).
Expected FromDeck() {
    Expected e;
    quil::sim::Deck deck;
    std::string why;
    // An ASSERT macro returns without a value and cannot stand in a function that returns one, so
    // a deck that fails to load is recorded here and the function goes on.
    EXPECT_TRUE(quil::sim::LoadDeckFile(kMarkingDeck, deck, &why)) << why;
    const toml::table job = toml::parse_file(kMarkingJob);
    std::map<int, std::string> columnOf;  // field number -> column
    // All fields of a range in [columns] share one name, while each field of a range in
    // [questions] gets its own, numbered from 1: for a run q on "3-12", field 5 is q3. The job
    // must have both tables, since the pointers are used unchecked.
    for (const auto& [name, range] : *job["columns"].as_table()) {
        const auto [first, last] = RangeOf(range.value_or(std::string()));
        for (int f = first; f <= last; ++f) columnOf[f] = std::string(name.str());
    }
    std::map<std::string, int> runStart;
    for (const auto& [name, range] : *job["questions"].as_table()) {
        const auto [first, last] = RangeOf(range.value_or(std::string()));
        runStart[std::string(name.str())] = first;
        for (int f = first; f <= last; ++f)
            columnOf[f] = std::string(name.str()) + std::to_string(f - first + 1);
    }
    const double wrong = job["scoring"]["wrong"].value_or(0.0);
    const double multiple = job["scoring"]["multiple"].value_or(0.0);
    int sheet = 0;
    for (const quil::sim::DeckEntry& d : deck.entries) {
        // Counted before the kind is looked at: an entry that is no sheet still uses up a number,
        // and the sheets behind it would otherwise be compared with the wrong results.
        ++sheet;
        if (d.kind != quil::sim::DeckEntry::Kind::kSheet) continue;
        double score = 0, max = 0;
        for (const auto& [run, node] : *job["key"].as_table()) {
            // A key given as an array is no string and leaves this empty; the loop below then
            // appends one code character for each of its sets.
            std::string key = node.value_or(std::string());
            // Multiple-answer keys are option sets ("A+C"): the deck holds their mode 2 codes.
            if (const toml::array* sets = node.as_array())
                for (const toml::node& set : *sets) {
                    // Turns a set into the mark pattern that the encoder takes, one character for
                    // each label: "A+C" becomes "1_1__".
                    const std::string labels = "ABCDE", text = set.value_or(std::string());
                    std::string marks;
                    for (const char l : labels)
                        marks += text.find(l) != std::string::npos ? '1' : '_';
                    char code[2] = {};
                    int at = 0;
                    quil::EncodeField(quil::COutputStyle{2, '-', '*'}, labels.c_str(),
                                      marks.c_str(), 'M', code, at);
                    key += code[0];
                }
            // The points belong to the whole run, so every question in it weighs the same; a run
            // without an entry counts 1 each.
            const double points = job["points"][run.str()].value_or(1.0);
            for (std::size_t i = 0; i < key.size(); ++i) {
                // Fields count from 1 and the deck's answers from 0: a run that starts at field 3
                // has its first answer at index 2. Every run in [key] must therefore also be in
                // [questions].
                const char answer = d.answers[runStart[std::string(run.str())] - 1 + i];
                // A match is tested first, so '*' earns `multiple` only where the key does not ask
                // for that very character. A multiple-answer code is all right or wrong here; no
                // part of a set is credited.
                score += answer == key[i] ? points : answer == '*' ? multiple : wrong;
                max += points;
            }
        }
        e.scores[sheet] = score;
        e.max = max;
        // The fields expected on the review list: faint, erased and double-marked ones. The set
        // puts them in field order and keeps a field that is on two of these lists from appearing
        // twice.
        std::set<int> painted(d.faintFields.begin(), d.faintFields.end());
        painted.insert(d.eraseFields.begin(), d.eraseFields.end());
        for (std::size_t f = 0; f < d.answers.size(); ++f)
            if (d.answers[f] == '*') painted.insert(static_cast<int>(f) + 1);
        for (const int f : painted) e.review.emplace_back(sheet, columnOf[f]);
    }
    e.sheets = sheet;
    return e;
}

// sheet -> the number after `key` on each line that has both ("score" or "score" with a space).
std::map<int, double> NumbersOf(const std::string& text, const std::string& key) {
    std::map<int, double> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t s = line.find("\"sheet\":"), k = line.find("\"" + key + "\":");
        // 8 is the length of "sheet": with its quotes and colon, and the 3 stands for the same
        // characters around `key`. Both number parsers skip blanks, so one function reads the
        // records of quil read and of quil score although they are spaced differently. A refused
        // sheet has no score and is left out.
        if (s != std::string::npos && k != std::string::npos)
            out[std::atoi(line.c_str() + s + 8)] =
                std::strtod(line.c_str() + k + key.size() + 3, nullptr);
    }
    return out;
}

std::vector<std::pair<int, std::string>> ReviewRows(const std::string& html) {
    // A vector and not a map, so the comparison with the deck also covers the order of the rows
    // and any entry listed twice.
    std::vector<std::pair<int, std::string>> out;
    const std::string row = "class=\"review\" data-sheet=\"";
    for (std::size_t at = html.find(row); at != std::string::npos; at = html.find(row, at + 1)) {
        const std::size_t sheet = at + row.size(), column = html.find("data-column=\"", sheet) + 13;
        out.emplace_back(std::atoi(html.c_str() + sheet),
                         html.substr(column, html.find('"', column) - column));
    }
    return out;
}

#ifdef QUIL_SIM_PROGRAM
// The virtual reader on the deck, stopped by its pid; `device` is its pseudo-terminal.
class VirtualReader {
  public:
    // Starts the reader as a child process and waits until it has written its device path. The
    // object must live as long as the device is in use, because the destructor ends the process.
    explicit VirtualReader(const std::string& dir) {
        const std::string path = dir + "/sim.path";
        pid = fork();
        if (pid == 0) {
            // With exec the reader takes the place of the shell and keeps its pid, so the signal
            // sent by the destructor reaches the reader itself and not a shell in front of it.
            const std::string line = "exec " + std::string(QUIL_SIM_PROGRAM) + " --deck " +
                                     kMarkingDeck + " >" + path + " 2>" + dir + "/sim.log";
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            // Reached only when the shell could not be started. Unlike exit, _exit runs no static
            // destructors; in this child, g_made would otherwise delete the decks of the running
            // tests.
            _exit(127);
        }
        // Looks every 10 ms, for about a minute at most. The path counts only once its line end is
        // there, so one that is half written is never taken. After the last try `device` stays
        // empty, which the caller must check.
        for (int i = 0; i < 6000 && device.empty(); ++i) {
            const std::string text = Slurp(path);
            if (text.find('\n') != std::string::npos) device = text.substr(0, text.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~VirtualReader() {
        // The wait after the signal collects the child, so no dead process is left behind and the
        // reader is gone when the destructor returns.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
    std::string device;
};
#endif

// The deck read once into a directory of the test: results.jsonl and results.csv of quil
// read, scores.jsonl of quil score and report/ of quil report. Empty when it could not be read.
std::string ReadMarkingDeck() {
    // Remembers the directory for the life of the process, so a second test in the same run reuses
    // it and the deck is read once. It is set only after every step has succeeded; after a failure
    // the next test tries again.
    static std::string done;
#ifdef QUIL_SIM_PROGRAM
    if (!done.empty()) return done;
    // The test's name is part of the path because each test may run as a process of its own at the
    // same time, and each of those reads the deck for itself.
    const std::string dir = ::testing::TempDir() + "quil_marking_reader_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    VirtualReader sim(dir);
    if (sim.device.empty()) return "";
    std::string out;
    // The commands started by Quil inherit this variable, which points quil read at the
    // pseudo-terminal. It is removed straight after, since score and report work from the saved
    // file.
    setenv("QUIL_SERIAL_PORTS", sim.device.c_str(), 1);
    const int read = Quil(
        "read " + kMarkingJob + " --jsonl " + dir + "/results.jsonl --csv " + dir + "/results.csv",
        &out);
    unsetenv("QUIL_SERIAL_PORTS");
    if (read != 0) {
        ADD_FAILURE() << out;
        return "";
    }
    // Both commands get the same --doubt, so the scores and the review list rest on one limit.
    if (Quil("score " + kMarkingJob + " " + dir + "/results.jsonl --doubt 1.5 --jsonl " + dir +
                 "/scores.jsonl",
             &out) != 0 ||
        Quil("report " + kMarkingJob + " " + dir + "/results.jsonl --doubt 1.5 -o " + dir +
                 "/report",
             &out) != 0) {
        ADD_FAILURE() << out;
        return "";
    }
    done = dir;
#endif
    return done;
}

class MarkingThroughTheReader : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running; without it, the empty directory that
    // ReadMarkingDeck then returns would count as a failure.
    void SetUp() override {
#ifndef QUIL_SIM_PROGRAM
        GTEST_SKIP() << "the virtual reader is not built";
#endif
    }
};

TEST_F(MarkingThroughTheReader, ScoresAndReviewListAreTheDecks) {
    const std::string dir = ReadMarkingDeck();
    ASSERT_FALSE(dir.empty());
    const Expected e = FromDeck();
    // Fixes the number of read sheets first, so that the comparisons below cannot agree merely
    // because both sides are empty.
    ASSERT_EQ(e.scores.size(), 14u);
    const std::string read = Slurp(dir + "/results.jsonl"), scored = Slurp(dir + "/scores.jsonl");
    // The station's scores as it read, and quil score's of the saved results.
    EXPECT_EQ(NumbersOf(read, "score"), e.scores);
    EXPECT_EQ(NumbersOf(scored, "score"), e.scores);
    for (const auto& [sheet, max] : NumbersOf(read, "max")) EXPECT_EQ(max, e.max) << sheet;
    // The half of a hundredth allows for a percentage written with two decimals, while the scores
    // and maxima have to match exactly.
    for (const auto& [sheet, percent] : NumbersOf(read, "percent"))
        EXPECT_NEAR(percent, 100 * e.scores.at(sheet) / e.max, 0.005) << sheet;
    // The CSV of the run ends each read sheet's row in its score, max and percent.
    const std::string csv = Slurp(dir + "/results.csv");
    EXPECT_NE(csv.find(",\"score\",\"max\",\"percent\"\r\n"), std::string::npos);
    for (const auto& [sheet, score] : e.scores) {
        const std::string tail = ",\"" + quil::cli::marking::Number(score) + "\",\"" +
                                 quil::cli::marking::Number(e.max) + "\",\"" +
                                 quil::cli::marking::Number(100 * score / e.max, 1) + "\"\r\n";
        // The line end and the quotes on both sides of the number keep sheet 1 from matching the
        // row of sheet 11.
        const std::size_t row = csv.find("\r\n\"" + std::to_string(sheet) + "\",");
        ASSERT_NE(row, std::string::npos) << sheet;
        // The search from row + 2 finds the end of this row. The tail includes the two characters
        // of that line end, so its start lies tail.size() - 2 before it.
        EXPECT_EQ(csv.compare(csv.find("\r\n", row + 2) - tail.size() + 2, tail.size(), tail), 0)
            << sheet << " " << tail;
    }
    EXPECT_EQ(ReviewRows(Slurp(dir + "/report/index.html")), e.review);
}

TEST_F(MarkingThroughTheReader, ChromiumShowsTheCountTheMeanAndEveryReviewEntry) {
    if (Chromium().empty()) GTEST_SKIP() << "no chromium on PATH and QUIL_CHROMIUM not set";
    const std::string dir = ReadMarkingDeck();
    ASSERT_FALSE(dir.empty());
    const Expected e = FromDeck();
    double total = 0;
    for (const auto& [sheet, score] : e.scores) total += score;
    const std::string dom = Browse("--dump-dom", dir + "/report/index.html");
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom.substr(0, 400);
    // The count takes in the entries that were not read, while the mean below is taken over the
    // read sheets alone.
    EXPECT_NE(dom.find("<b id=\"sheet-count\">" + std::to_string(e.sheets) + "</b>"),
              std::string::npos);
    // Formatted with the program's own number function, so the expected text is rounded in the
    // same way as the page.
    const std::string mean = quil::cli::marking::Number(total / e.scores.size());
    EXPECT_NE(dom.find("<b id=\"mean-score\">" + mean + "</b>"), std::string::npos) << mean;
    EXPECT_EQ(ReviewRows(dom), e.review);
}

}  // namespace
