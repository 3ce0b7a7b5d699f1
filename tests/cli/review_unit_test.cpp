// quil review's parts without a browser: the reasons in plain words, the corrections file, the
// server's checks of a request, and a session's decisions, undo and continuation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/cli/marking_deck.h"
#include "tools/quil/job/verify.h"
#include "tools/quil/marking/scoring.h"
#include "tools/quil/review/review_server.h"
#include "tools/quil/review/review_session.h"

namespace {

namespace fs = std::filesystem;
using namespace quil::cli;
using quil::test::ExamRecord;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened comes back as an
// empty string, not as an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id keeps test runs that go on side by side apart. Whatever already stands under the
// name is deleted first, so a second call with the same name in one process empties the first
// directory.
std::string TempDirFor(const std::string& name) {
    const std::string dir =
        ::testing::TempDir() + "quil_review_" + name + "_" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(Review, ReasonsInPlainWords) {
    using marking::Option;
    // With a bound of 6, `residue` has a clear mark at 12 beside an unmarked B at 5, just under
    // the bound. In `close` the marked A itself is near it, at 7. The same reason, "doubtful",
    // must therefore give different words, and an unmarked option at 5 with no mark beside it is
    // not called residue.
    const std::vector<Option> residue{{1, 1, "A", 12, true, 6}, {1, 2, "B", 5, false, 6}};
    const std::vector<Option> close{{1, 1, "A", 7, true, 6}, {1, 2, "B", 1, false, 6}};
    const struct {
        std::string reason;
        std::vector<Option> options;
        std::string words;
    } cases[] = {{"blank", close, "blank"},
                 {"multiple", close, "two marks"},
                 {"faint", close, "faint mark"},
                 {"doubtful", residue, "erasure residue"},
                 {"doubtful", close, "near the bound"},
                 {"doubtful", {{1, 1, "A", 5, false, 6}}, "near the bound"}};
    for (const auto& c : cases) {
        marking::ReviewEntry e;
        e.options = c.options;
        EXPECT_EQ(marking::PlainReason(e, c.reason), c.words) << c.reason;
    }
}

// One sheet with one field of each case: the list takes what needs a look, answers read blank
// only when asked, and names each reason in plain words.
TEST(Review, ListTakesDoubtfulFieldsAndBlanksWhenAsked) {
    using marking::Field;
    using marking::Option;
    // The defaults describe a clear field: margin 5, not faint. `unbounded` is set to false so
    // that the margin counts; the doubtful cases below pass 0.5 instead.
    const auto field = [](const char* column, char kind, const char* verdict,
                          std::vector<Option> options, double margin = 5, bool faint = false) {
        Field f;
        f.column = column;
        f.kind = kind;
        f.verdict = verdict;
        f.options = std::move(options);
        f.margin = margin;
        f.unbounded = false;
        f.faint = faint;
        f.bound = 6;
        return f;
    };
    // Against the bound of 6, `a` and `b` are clear either way (12 and 1), while `residue` (5) and
    // `close` (7) each lie one step from it.
    const Option a{1, 1, "A", 12, true, 6}, b{1, 2, "B", 1, false, 6},
        residue{1, 2, "B", 5, false, 6}, close{1, 1, "A", 7, true, 6},
        blankA{1, 1, "A", 1, false, 6};
    const struct {
        Field field;
        std::string without, with;  // the reasons' words: without and with --review-blanks
    } cases[] = {
        {field("two", 'S', "multiple", {a, {1, 2, "B", 12, true, 6}}), "two marks", "two marks"},
        {field("faint", 'S', "single", {{1, 1, "A", 7, true, 6}, b}, 5, true), "faint mark",
         "faint mark"},
        {field("erased", 'S', "single", {a, residue}, 0.5), "erasure residue", "erasure residue"},
        {field("close", 'S', "single", {close, b}, 0.5), "near the bound", "near the bound"},
        {field("blank", 'S', "blank", {blankA, b}), "", "blank"},
        {field("student", 'S', "blank", {blankA, b}), "blank", "blank"},  // the id column
        {field("clear", 'S', "single", {a, b}), "", ""},
        {field("sets", 'M', "blank", {blankA, b}), "", ""},  // several answers: blank is an answer
    };
    marking::Record r;
    r.sheet = 3;
    r.ok = true;
    for (const auto& c : cases) r.fields.push_back(c.field);
    for (const bool blanks : {false, true}) {
        // The last argument names the id column: a blank there is listed even when `blanks` is
        // false, which the "student" case checks against the otherwise equal "blank" case.
        const std::vector<marking::ReviewEntry> list =
            marking::ReviewList({r}, {marking::kDefaultDoubt, blanks}, "student");
        std::map<std::string, std::string> words;
        for (const marking::ReviewEntry& e : list) {
            EXPECT_EQ(e.sheet, 3);
            // Reasons of one field are joined with ", ", so an unexpected second reason also fails
            // the comparison below.
            for (const std::string& reason : e.reasons)
                words[e.column] +=
                    (words[e.column].empty() ? "" : ", ") + marking::PlainReason(e, reason);
        }
        for (const auto& c : cases) {
            const std::string& want = blanks ? c.with : c.without;
            // A field the list left out has no entry in the map and compares as the empty string,
            // which is how the cases write "not listed".
            const auto got = words.find(c.field.column);
            EXPECT_EQ(got != words.end() ? got->second : "", want)
                << c.field.column << (blanks ? " with blanks" : "");
        }
    }
    // The fields are still there and blanks are asked for, yet a record that is not ok gives no
    // entries.
    marking::Record unread = r;
    unread.ok = false;
    EXPECT_TRUE(marking::ReviewList({unread}, {marking::kDefaultDoubt, true}).empty());
}

TEST(Review, RequestChecks) {
    EXPECT_TRUE(review::SameSecret("abc123", "abc123"));
    // In turn: empty, a prefix, a different last character, a longer text that starts alike, and
    // other letter case.
    for (const char* other : {"", "abc12", "abc124", "abc1234", "ABC123"})
        EXPECT_FALSE(review::SameSecret(other, "abc123")) << other;
    EXPECT_TRUE(review::LoopbackHost("127.0.0.1:8080", 8080));
    EXPECT_TRUE(review::LoopbackHost("localhost:8080", 8080));
    // The whole text must match, port included: a missing or different port fails, and so does a
    // name that only begins with the right address. The IPv6 loopback form is not accepted either.
    for (const char* host : {"127.0.0.1", "127.0.0.1:8081", "evil.example:8080", "[::1]:8080",
                             "127.0.0.1:8080.evil.example", ""})
        EXPECT_FALSE(review::LoopbackHost(host, 8080)) << host;
    std::string a, b;
    ASSERT_TRUE(review::RandomHex(review::kTokenBytes, a));
    ASSERT_TRUE(review::RandomHex(review::kTokenBytes, b));
    // Each byte becomes two hex digits.
    EXPECT_EQ(a.size(), 2 * review::kTokenBytes);
    EXPECT_NE(a, b);
}

TEST(Review, CorrectionsFileAppendsWholeLinesAndIsLocked) {
    const std::string dir = TempDirFor("file");
    const std::string path = dir + "/fixes.csv";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // Open reads it.
    std::ofstream(path) << "sheet,column,value\n4,q1,B";  // written by hand, no last newline
    std::string text, why;
    {
        review::CorrectionsFile file;
        ASSERT_TRUE(file.Open(path, text, &why)) << why;
        // Open hands back the text as it stood; the missing newline is supplied only when a line
        // is appended, as the whole-file check below shows.
        EXPECT_EQ(text, "sheet,column,value\n4,q1,B");
        review::CorrectionsFile second;
        std::string other;
        // The lock also holds between two objects in one process, for as long as `file` is open.
        EXPECT_FALSE(second.Open(path, other, &why));
        EXPECT_EQ(why, path + ": another quil review is writing this file");
        // The cells try the quoting: a comma puts the cell in quotes, inner quotes are doubled,
        // and an empty value stays an empty cell.
        ASSERT_TRUE(file.Append({"4", "q2", "", "A,B", "7", "t", "an \"op\"", "set"}, &why));
    }
    EXPECT_EQ(Slurp(path), "sheet,column,value\n4,q1,B\n4,q2,,\"A,B\",7,t,\"an \"\"op\"\"\",set\n");
    // quil score reads the extra columns' lines by their first three cells.
    std::vector<marking::Correction> list;
    ASSERT_TRUE(marking::ParseCorrections(Slurp(path), path, list, &why)) << why;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].column, "q2");
    EXPECT_EQ(list[1].value, "");

    review::CorrectionsFile fresh;
    ASSERT_TRUE(fresh.Open(dir + "/new.csv", text, &why)) << why;
    // A new file has its header as soon as Open returns, before any decision is appended.
    EXPECT_EQ(Slurp(dir + "/new.csv"), std::string(review::kCorrectionsHeader) + "\n");
    review::CorrectionsFile directory;
    EXPECT_FALSE(directory.Open(dir, text, &why));
}

const marking::ReviewChoice kBlanks{marking::kDefaultDoubt, true};  // --review-blanks

// Gives each test its own directory with a job and a results file of two sheets. The corrections
// file is only named, not created, so a session's Open starts it unless the test writes one first.
class ReviewSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = TempDirFor(::testing::UnitTest::GetInstance()->current_test_info()->name());
        job = dir + "/exam.job.toml";
        std::ofstream(job) << "form = \"" << QUIL_SOURCE_DIR << "/tests/cli/marking-form.txt\"\n"
                           << "[columns]\nstudent = \"1-2\"\n[questions]\nq = \"3-12\"\n"
                           << "m = \"13-14\"\n[scoring]\nid = \"student\"\n"
                           << "[key]\nq = \"ABCDABCDAB\"\nm = [\"AC\", \"B\"]\n";
        // `job::` finds the namespace although the fixture has a string member `job`, because
        // lookup before `::` ignores variables. The form's hash is set before the records below
        // are built.
        job::FileSha256(QUIL_SOURCE_DIR "/tests/cli/marking-form.txt",
                        quil::test::RecordFormSha256());
        // These ten answers equal the job's key for q, so every change made in `q2` costs sheet 2
        // a right answer.
        std::vector<std::string> q{"A", "B", "C", "D", "A", "B", "C", "D", "A", "B"};
        std::vector<std::string> q2 = q;
        q2[1] = "AB";  // two marks
        q2[3] = "";    // blank
        results = dir + "/results.jsonl";
        std::ofstream(results) << ExamRecord(1, "0.", q, {"AC", "B"}) << "\n"
                               << ExamRecord(2, "12", q2, {"AC", "B"}) << "\n";
        corrections = dir + "/corrections.csv";
    }
    // The queue's index of a sheet's column (the first field of it).
    static std::size_t IndexOf(const std::string& state, int sheet, const std::string& column) {
        // An entry's index is written before its sheet and column, so the search goes back from
        // the match to the nearest `"index":`, which is 8 characters long. A column not in the
        // queue gives 999, beyond any index used here.
        const std::string key =
            "\"sheet\":" + std::to_string(sheet) + ",\"column\":\"" + column + "\"";
        const std::size_t at = state.find(key);
        const std::size_t index = state.rfind("\"index\":", at);
        return at == std::string::npos ? 999 : std::stoul(state.substr(index + 8));
    }
    // The rows without the header: sizeof counts the array's ending null, which makes up for the
    // newline after the header. The file must already hold its header, or substr throws.
    std::string Lines() { return Slurp(corrections).substr(sizeof review::kCorrectionsHeader); }
    std::string dir, job, results, corrections;
};

TEST_F(ReviewSessionTest, DecisionsUndoAndContinuing) {
    std::string why;
    // Declared outside the block because `q4` is used again in the second session, where the same
    // files must give the same queue order.
    std::size_t q2 = 0, q4 = 0, student = 0;
    {
        review::Session s;
        ASSERT_TRUE(s.Open(job, results, corrections, "ana", kBlanks, &why)) << why;
        const std::string state = s.StateJson();
        // The three are the blank second id digit of sheet 1 and q2 and q4 of sheet 2.
        EXPECT_NE(state.find("\"total\":3,\"decided\":0"), std::string::npos) << state;
        student = IndexOf(state, 1, "student");
        q2 = IndexOf(state, 2, "q2");
        q4 = IndexOf(state, 2, "q4");
        EXPECT_NE(state.find("\"reasons\":[\"two marks\"]"), std::string::npos);
        // The page says what was read in the report's words: the two options, not the code.
        EXPECT_NE(state.find("\"read_as\":\"A+B\""), std::string::npos) << state;
        // Sheet 2 has 8 of the 10 q answers right and both m answers, which makes 10; nothing is
        // decided yet, so both scores agree.
        EXPECT_NE(state.find("\"before\":10,\"after\":10"), std::string::npos) << state;

        // Refused values write nothing.
        for (const char* bad : {"E", "AB", "", "keep!"}) EXPECT_FALSE(s.Decide(q2, bad, &why));
        EXPECT_FALSE(s.Decide(99, "A", &why));
        EXPECT_EQ(Lines(), "");

        ASSERT_TRUE(s.Decide(q2, "B", &why)) << why;
        // A blank has to be chosen by this word; the empty string was refused above.
        ASSERT_TRUE(s.Decide(q4, "blank", &why)) << why;
        ASSERT_TRUE(s.Decide(student, "7", &why)) << why;  // the second digit of "0-"
        // Takes back the latest decision, the id digit, so two of the three remain. Correcting q2
        // to B raises the score from 10 to 11, and confirming q4 as blank adds nothing.
        ASSERT_TRUE(s.Undo(&why)) << why;
        EXPECT_NE(s.StateJson().find("\"total\":3,\"decided\":2"), std::string::npos);
        EXPECT_NE(s.StateJson().find("\"before\":10,\"after\":11"), std::string::npos);
    }
    const std::string lines = Lines();
    std::istringstream in(lines);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    // Three decisions and one undo make four rows: an undo is appended as a row of its own and
    // removes nothing.
    ASSERT_EQ(rows.size(), 4u) << lines;
    EXPECT_EQ(rows[0].substr(0, 15), "2,q2,B,*,4,2026");  // sheet,column,value,read,field,time
    EXPECT_EQ(rows[0].substr(rows[0].size() - 8), ",ana,set");
    EXPECT_EQ(rows[1].substr(0, 10), "2,q4,,-,6,");
    // The value is the whole column, "07", not just the digit decided; the read value "0-" and
    // field number 2 follow. The undo row after it writes "0-" back as the value.
    EXPECT_EQ(rows[2].substr(0, 17), "1,student,07,0-,2");
    EXPECT_EQ(rows[3].substr(0, 17), "1,student,0-,0-,2");
    EXPECT_EQ(rows[3].substr(rows[3].size() - 9), ",ana,undo");

    // Reopened: the two decisions stand, and undo goes on from the file's last decision.
    review::Session again;
    ASSERT_TRUE(again.Open(job, results, corrections, "bo", kBlanks, &why)) << why;
    EXPECT_NE(again.StateJson().find("\"total\":3,\"decided\":2"), std::string::npos);
    // The student decision was already undone, so this one takes back q4, the latest that still
    // stands, although another operator made it.
    ASSERT_TRUE(again.Undo(&why)) << why;
    EXPECT_NE(again.StateJson().find("\"total\":3,\"decided\":1"), std::string::npos);
    EXPECT_NE(Lines().find("\n2,q4,-,-,6,"), std::string::npos);
    EXPECT_NE(Lines().find(",bo,undo\n"), std::string::npos);
    ASSERT_TRUE(again.Decide(q4, "keep", &why)) << why;
    EXPECT_NE(Lines().find("\n2,q4,-,-,6,"), std::string::npos);
    // Keep and undo both write the reading "-" as the value; only the action at the row's end
    // tells them apart.
    EXPECT_NE(Lines().substr(Lines().size() - 8), ",bo,keep\n");
}

// The queue is the report's list: sheet 2's blank q4 only with --review-blanks; sheet 1's
// blank id digit and sheet 2's two marks always.
TEST_F(ReviewSessionTest, TheQueueTakesBlankAnswersOnlyWhenAsked) {
    for (const bool blanks : {false, true}) {
        review::Session s;
        std::string why;
        // Each pass writes its own file, c0.csv or c1.csv, so the second does not continue the
        // first.
        ASSERT_TRUE(s.Open(job, results, dir + "/c" + std::to_string(blanks) + ".csv", "ana",
                           {marking::kDefaultDoubt, blanks}, &why))
            << why;
        const std::string state = s.StateJson();
        EXPECT_EQ(s.Size(), blanks ? 3u : 2u) << state;
        EXPECT_NE(IndexOf(state, 1, "student"), 999u);
        EXPECT_NE(IndexOf(state, 2, "q2"), 999u);
        EXPECT_EQ(IndexOf(state, 2, "q4") != 999u, blanks);
    }
}

TEST_F(ReviewSessionTest, AMultipleChoiceFieldIsWrittenAsTheReaderCodesIt) {
    // Replaces the fixture's results with a single sheet, so m1 is looked up on sheet 1.
    std::ofstream(results) << ExamRecord(1, "12", std::vector<std::string>(10, "A"), {"AC!B", "B"})
                           << "\n";
    std::string why;
    job::Checked checked;
    std::vector<std::string> problems;
    ASSERT_TRUE(job::CheckJob(job, checked, problems)) << (problems.empty() ? "" : problems[0]);
    // The code of a combination depends on the form's mode, so decoding needs the one the job sets
    // for form A, or 1 if it sets none.
    const int mode = checked.rules.modes.count("A") ? checked.rules.modes.at("A") : 1;
    {
        review::Session s;
        ASSERT_TRUE(s.Open(job, results, corrections, "ana", {}, &why)) << why;
        const std::size_t m1 = IndexOf(s.StateJson(), 1, "m1");
        EXPECT_FALSE(s.Decide(m1, "F", &why));
        // In a field with several answers the chosen option joins the marks already read, where in
        // a single-answer field it replaces them.
        ASSERT_TRUE(s.Decide(m1, "B", &why)) << why;  // A and C were marked: now A, B and C
    }
    const std::string line = Lines();
    ASSERT_EQ(line.substr(0, 5), "1,m1,");
    // A comma right after line[5] shows that the value is a single character, the code for the
    // whole set, which is decoded below.
    ASSERT_EQ(line[6], ',') << line;
    bool found = false;
    EXPECT_EQ(marking::DecodeCombination('M', mode, "ABCDE", line[5], found), "ABC");
    EXPECT_TRUE(found);
    review::Session again;  // the set read back from the file
    ASSERT_TRUE(again.Open(job, results, corrections, "ana", {}, &why)) << why;
    // The state gives the letters again, though the file holds only the code.
    EXPECT_NE(again.StateJson().find("\"value\":\"ABC\",\"action\":\"set\""), std::string::npos);
}

TEST_F(ReviewSessionTest, RefusesAFileQuilScoreWouldRefuse) {
    std::ofstream(corrections) << "sheet,column,value\n9,q1,A\n";
    review::Session s;
    std::string why;
    EXPECT_FALSE(s.Open(job, results, corrections, "ana", {}, &why));
    EXPECT_EQ(why, corrections + ": correction line 2: no read sheet 9");
    review::Session named;
    // The corrections path is new and the other files are good, so the line break in the
    // operator's name is what gets refused: the name is a cell in rows that take one line each.
    EXPECT_FALSE(named.Open(job, results, dir + "/ok.csv", "a\nb", {}, &why));
}

}  // namespace
