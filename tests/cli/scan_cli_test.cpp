// quil print and quil scan end to end: a job's sheet printed, scans of it synthesized, the scans
// read into the same CSV, scores and rescan list as quil read writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kSource = QUIL_SOURCE_DIR;
// Two forms of different length, each with its answer key.
const std::string kJob = kSource + "/examples/jobs/make-demo.job.toml";

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class PrintAndScan : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quil-scan-cli-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    int Run(const std::string& program, const std::string& args) {
        const std::string command =
            program + " " + args + " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path dir;
};

TEST_F(PrintAndScan, PrintsPagesOfTheJobsSheet) {
    ASSERT_EQ(Run(QUIL_PROGRAM, "print " + kSource + "/examples/jobs/marking.job.toml" + " -o " +
                                    (dir / "s.pdf").string() + " --copies 3 --paper letter"),
              0)
        << Slurp(dir / "err");
    const std::string pdf = Slurp(dir / "s.pdf");
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    EXPECT_EQ(Count(pdf, "/Type /Page ") + Count(pdf, "/Type /Page\n"), 3);
    // The printed pages themselves, scanned as PDF pages: three blank sheets of the form.
    const std::string csv = (dir / "p.csv").string();
    ASSERT_EQ(Run(QUIL_PROGRAM, "scan " + kSource + "/examples/jobs/marking.job.toml " +
                                    (dir / "s.pdf").string() + " --paper letter --csv " + csv),
              0)
        << Slurp(dir / "err");
    EXPECT_EQ(Count(Slurp(csv), "\"A\",\"ok\""), 3) << Slurp(csv);
    EXPECT_EQ(Run(QUIL_PROGRAM, "print " + kJob + " --copies 0"), 64);
    // A file of two forms: a PDF for each.
    ASSERT_EQ(Run(QUIL_PROGRAM, "print " + kJob + " -o " + (dir / "d.pdf").string()), 0);
    EXPECT_TRUE(fs::exists(dir / "d-A.pdf") && fs::exists(dir / "d-B.pdf"));
}

// A job whose [print] section has an id: every copy carries its own ID as a QR code, and the
// scans of the copies bring it back in the sheet_id column; an ID too long is refused.
TEST_F(PrintAndScan, TheSheetsIdComesBackAsAColumn) {
    const auto Job = [&](const std::string& name, const std::string& id) {
        std::ofstream(dir / name) << "name = \"ids\"\nform = \"" << kSource
                                  << "/examples/forms/exam.txt\"\nrest = \"other\"\n[columns]\n"
                                  << "student = \"1-10\"\n[print]\nid = \"" << id << "\"\n";
        return (dir / name).string();
    };
    const std::string job = Job("ids.job.toml", "T1-{sheet}");
    const std::string pdf = (dir / "ids.pdf").string(), csv = (dir / "ids.csv").string();
    ASSERT_EQ(Run(QUIL_PROGRAM, "print " + job + " -o " + pdf + " --copies 3"), 0)
        << Slurp(dir / "err");
    ASSERT_EQ(Run(QUIL_PROGRAM, "scan " + job + " " + pdf + " --csv " + csv), 0)
        << Slurp(dir / "err");
    const std::string rows = Slurp(csv);
    EXPECT_NE(rows.find("\"other\",\"sheet_id\"\r\n"), std::string::npos) << rows;
    for (const char* id : {"\"T1-0001\"\r\n", "\"T1-0002\"\r\n", "\"T1-0003\"\r\n"})
        EXPECT_EQ(Count(rows, id), 1) << id << "\n" << rows;
    // Without an id in the job, no such column.
    ASSERT_EQ(Run(QUIL_PROGRAM, "scan " + kSource + "/examples/jobs/exam.job.toml " + pdf +
                                    " --csv " + (dir / "plain.csv").string()),
              0)
        << Slurp(dir / "err");
    EXPECT_EQ(Slurp(dir / "plain.csv").find("sheet_id"), std::string::npos);
    EXPECT_EQ(Run(QUIL_PROGRAM, "print " + Job("long.job.toml", std::string(70, 'x')) + " -o " +
                                    (dir / "long.pdf").string()),
              1);
    EXPECT_NE(Slurp(dir / "err").find("ID"), std::string::npos) << Slurp(dir / "err");
}

TEST_F(PrintAndScan, ScansReadIntoTheStationsOutputs) {
    // Two photocopied sheets of form A, a phone photo of form B.
    const std::string form = kSource + "/examples/decks/make-demo-forms.txt";
    ASSERT_EQ(Run(QUIL_SCANNER_PROGRAM,
                  form + " " + (dir / "scans").string() + " --set photocopy --sheets 2 --seed 4"),
              0)
        << Slurp(dir / "err");
    ASSERT_EQ(Run(QUIL_SCANNER_PROGRAM,
                  form + " " + (dir / "b").string() + " --set phone --sheets 1 --seed 4 --form B"),
              0)
        << Slurp(dir / "err");
    fs::rename(dir / "b" / "scan-0001.jpg", dir / "scans" / "scan-0003.jpg");
    fs::rename(dir / "b" / "scan-0001.jpg.truth", dir / "scans" / "scan-0003.jpg.truth");
    std::ofstream(dir / "scans" / "torn.png") << "not a picture";
    const std::string csv = (dir / "r.csv").string(), rescan = (dir / "rescan.txt").string();
    ASSERT_EQ(Run(QUIL_PROGRAM, "scan " + kJob + " " + (dir / "scans").string() + "/scan-*.jpg " +
                                    (dir / "scans" / "torn.png").string() + " --csv " + csv +
                                    " --rescan " + rescan),
              0)
        << Slurp(dir / "err");
    const std::string rows = Slurp(csv);
    EXPECT_EQ(Count(rows, "\r\n"), 5) << rows;  // the header, three sheets, the torn page
    EXPECT_NE(rows.find("\"score\""), std::string::npos) << "scored while reading";
    for (int k = 1; k <= 3; ++k) {
        const std::string truth =
            Slurp(dir / "scans" / ("scan-000" + std::to_string(k) + ".jpg.truth"));
        // Form A's student number, form B's class: the first column of each.
        const std::string student = truth.substr(std::string("answers ").size(), k < 3 ? 10 : 4);
        EXPECT_NE(rows.find("\"" + student + "\""), std::string::npos) << student;
    }
    const std::string list = Slurp(rescan);
    EXPECT_EQ(Count(list, "\n"), 1) << list;
    EXPECT_NE(list.find("torn.png"), std::string::npos) << list;
    EXPECT_NE(list.find("not a picture"), std::string::npos) << list;
}

TEST_F(PrintAndScan, WatchesAFolderUntilStopped) {
    ASSERT_EQ(Run(QUIL_SCANNER_PROGRAM, kSource + "/examples/decks/make-demo-forms.txt " +
                                            (dir / "scans").string() + " --sheets 2 --seed 9"),
              0)
        << Slurp(dir / "err");
    fs::create_directories(dir / "inbox");
    // One picture there before the run (not new: left alone), one saved while it watches.
    fs::copy_file(dir / "scans" / "scan-0001.png", dir / "inbox" / "old.png");
    const std::string csv = (dir / "w.csv").string();
    // The run is stopped (Ctrl-C) once its first row is in the file, or after 5 min: a slow
    // machine takes seconds for the page (over a minute under valgrind on two cores), and a
    // fixed wait cut it short there.
    const std::string later = "(sleep 0.3; cp " + (dir / "scans" / "scan-0002.png").string() + " " +
                              (dir / "inbox" / "new.png").string() + "; i=0; while [ ! -e " + csv +
                              " ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done; sleep 0.3; "
                              "kill -INT $$) & exec ";
    EXPECT_EQ(Run(later + QUIL_PROGRAM,
                  "scan " + kJob + " --watch " + (dir / "inbox").string() + " --csv " + csv),
              130)
        << Slurp(dir / "err");
    const std::string rows = Slurp(csv);
    EXPECT_EQ(Count(rows, "\r\n"), 2) << rows;
    const std::string truth = Slurp(dir / "scans" / "scan-0002.png.truth");
    EXPECT_NE(rows.find("\"" + truth.substr(8, 10) + "\""), std::string::npos) << rows;
}

}  // namespace
