// quil score and quil report end to end on a deck whose answers, key and doubtful fields are
// known, and the report as headless Chromium renders it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/cli/marking_deck.h"

namespace {

namespace fs = std::filesystem;
using quil::test::ExamRecord;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Deck {
    std::string dir, job, results;
};

// Six sheets: 1 all right; 2 q10 blank, m1 half right, m2 wrong; 3 the same student as 2,
// q1 wrong, q2 double-marked; 4 q3 faint, q4 with erasure residue; 5 refused by the reader;
// 6 the second student digit blank, q7 and q8 blank, m2 blank.
Deck WriteDeck(const std::string& name) {
    Deck d;
    d.dir = ::testing::TempDir() + "quil_marking_" + name;
    fs::remove_all(d.dir);
    fs::create_directories(d.dir);
    d.job = d.dir + "/exam.job.toml";
    std::ofstream(d.job)
        << "form = \"" << QUIL_SOURCE_DIR << "/examples/forms/exam.txt\"\n"
        << "[columns]\nstudent = \"1-2\"\n[questions]\nq = \"3-12\"\nm = \"13-14\"\n"
        << "[scoring]\nid = \"student\"\nwrong = -0.25\npartial = true\n"
        << "[key]\nq = \"ABCDABCDAB\"\nm = [\"AC\", \"B\"]\n";
    const std::vector<std::string> right{"A", "B", "C", "D", "A", "B", "C", "D", "A", "B"};
    std::vector<std::string> s2 = right, s3 = right, s4 = right, s6 = right;
    s2[9] = "";
    s3[0] = "B";
    s3[1] = "AB";
    s4[2] = "~C";
    s4[3] = "D!A";
    s6[6] = s6[7] = "";
    d.results = d.dir + "/results.jsonl";
    std::ofstream(d.results)
        << ExamRecord(1, "01", right, {"AC", "B"}) << "\n"
        << ExamRecord(2, "02", s2, {"A", "BC"}) << "\n"
        << ExamRecord(3, "02", s3, {"AC", "B"}) << "\n"
        << ExamRecord(4, "04", s4, {"AC", "B"}) << "\n"
        << "{\"sheet\":5,\"time\":\"2026-12-23T19:31:00Z\",\"form\":\"\",\"ok\":false,\"code\":21,"
           "\"message\":\"Double sheet!\",\"result\":\"\"}\n"
        << ExamRecord(6, "0.", s6, {"AC", ""}) << "\n";
    return d;
}

int Quil(const std::string& args, std::string* out = nullptr) {
    // One file per process: ctest runs the tests of this file at the same time.
    const std::string file =
        ::testing::TempDir() + "quil_marking_out_" + std::to_string(getpid()) + ".txt";
    const int status =
        std::system((std::string(QUIL_PROGRAM) + " " + args + " >" + file + " 2>&1").c_str());
    if (out) *out = Slurp(file);
    std::remove(file.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::set<std::pair<int, std::string>> kReview{{2, "q10"},     {3, "q2"}, {4, "q3"}, {4, "q4"},
                                                    {6, "student"}, {6, "q7"}, {6, "q8"}};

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
    EXPECT_NE(out.find("review: 7 fields"), std::string::npos) << out;
    const std::string jsonl = Slurp(d.dir + "/s.jsonl");
    for (const char* score :
         {"\"sheet\": 1, \"ok\": true, \"id\": \"01\", \"version\": \"\", \"score\": 12,",
          "\"sheet\": 2, \"ok\": true, \"id\": \"02\", \"version\": \"\", \"score\": 9.25,",
          "\"sheet\": 3, \"ok\": true, \"id\": \"02\", \"version\": \"\", \"score\": 9.75,",
          "\"sheet\": 4, \"ok\": true, \"id\": \"04\", \"version\": \"\", \"score\": 12,",
          "\"sheet\": 5, \"ok\": false",
          "\"sheet\": 6, \"ok\": true, \"id\": \"0-\", \"version\": \"\", \"score\": 9,"})
        EXPECT_NE(jsonl.find(score), std::string::npos) << score;
    EXPECT_EQ(Slurp(d.dir + "/s.xlsx").substr(0, 2), "PK");
    EXPECT_NE(Slurp(d.dir + "/s.csv").find("\"q10\",\"q10 points\",\"m1\""), std::string::npos);

    std::ofstream(d.dir + "/fix.csv") << "sheet,column,value\n6,q7,C\n6,student,06\n";
    ASSERT_EQ(Quil("score " + d.job + " " + d.results + " --corrections " + d.dir +
                       "/fix.csv --csv " + d.dir + "/c.csv",
                   &out),
              0)
        << out;
    const std::string csv = Slurp(d.dir + "/c.csv");
    EXPECT_NE(csv.find("\r\n6,\"06\",10,12,83.3,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",\"q7 student\",\"\"\r\n"), std::string::npos) << csv;
    EXPECT_EQ(out.find("sheet 6: the id"), std::string::npos) << out;

    std::ofstream(d.dir + "/bad.csv") << "9,q1,A\n";
    EXPECT_EQ(
        Quil("score " + d.job + " " + d.results + " --corrections " + d.dir + "/bad.csv", &out), 1);
    EXPECT_NE(out.find("bad.csv: correction line 1: no read sheet 9"), std::string::npos) << out;
}

TEST(MarkingEndToEnd, ReportNamesEveryReviewEntryWithItsPicture) {
    const Deck d = WriteDeck("report");
    std::string out;
    ASSERT_EQ(Quil("report " + d.job + " " + d.results + " -o " + d.dir + "/report", &out), 0)
        << out;
    EXPECT_EQ(out, d.dir + "/report/index.html\n");
    const std::string html = Slurp(d.dir + "/report/index.html");
    for (const auto& [sheet, column] : kReview) {
        const std::string row = "class=\"review\" data-sheet=\"" + std::to_string(sheet) +
                                "\" data-column=\"" + column + "\"";
        EXPECT_NE(html.find(row), std::string::npos) << row;
    }
    std::size_t rows = 0;
    for (std::size_t at = html.find("class=\"review\""); at != std::string::npos;
         at = html.find("class=\"review\"", at + 1))
        ++rows;
    EXPECT_EQ(rows, kReview.size());
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org/2000/svg"));
    std::size_t pngs = 0;
    for (const auto& e : fs::directory_iterator(d.dir + "/report/pictures"))
        if (Slurp(e.path().string()).substr(1, 3) == "PNG") ++pngs;
    EXPECT_EQ(pngs, kReview.size() + 5);  // the fields and the five sheets that were read
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(fs::exists(d.dir + "/report/sheet-" + std::to_string(i) + ".html")) << i;
    EXPECT_NE(Slurp(d.dir + "/report/sheet-5.html").find("not read: Double sheet! (code 21)"),
              std::string::npos);
}

// Chromium from QUIL_CHROMIUM, else from PATH; empty when there is none.
std::string Chromium() {
    if (const char* set = std::getenv("QUIL_CHROMIUM"); set && *set) return set;
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
        if (std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0)
            return name;
    return "";
}

std::string Browse(const std::string& what, const std::string& page) {
    const std::string profile = ::testing::TempDir() + "quil_marking_chromium";
    fs::remove_all(profile);
    std::string line = Chromium() +
                       " --headless --disable-gpu --disable-quic --no-first-run"
                       " --disable-background-networking --disable-component-update --disable-sync"
                       " --user-data-dir=" +
                       profile;
    if (geteuid() == 0) line += " --no-sandbox";
    line += " " + what + " file://" + page + " 2>/dev/null";
    std::string out;
    if (std::FILE* pipe = popen(line.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    fs::remove_all(profile);
    return out;
}

TEST(MarkingEndToEnd, ChromiumRendersTheReport) {
    if (Chromium().empty()) GTEST_SKIP() << "no chromium on PATH and QUIL_CHROMIUM not set";
    const Deck d = WriteDeck("browser");
    ASSERT_EQ(Quil("report " + d.job + " " + d.results + " -o " + d.dir + "/report"), 0);
    const std::string dom = Browse("--dump-dom", d.dir + "/report/index.html");
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom.substr(0, 400);
    EXPECT_NE(dom.find("<b id=\"sheet-count\">6</b>"), std::string::npos);
    EXPECT_NE(dom.find("<b id=\"mean-score\">10.4</b>"), std::string::npos);
    for (const auto& [sheet, column] : kReview) {
        const std::string row = "<tr class=\"review\" data-sheet=\"" + std::to_string(sheet) +
                                "\" data-column=\"" + column + "\">";
        EXPECT_NE(dom.find(row), std::string::npos) << row;
    }
}

}  // namespace
