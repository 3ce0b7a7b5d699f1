// quil read as a reading station, against the virtual reader: columns named by a job file,
// spreadsheets that keep their text, outputs that are never lost or replaced unasked, stopping
// with Ctrl-C, the empty feeder and feeding more sheets while the run waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/quil/station/advice.h"
#include "tools/quil/station/ports.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = QUIL_SOURCE_DIR;
const std::string kExam = kSource + "/examples/forms/exam.txt";

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

fs::path WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits (polling, at most 60 s) until `done` holds.
bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A program started through the shell, its output in files; waited for by its pid.
class Process {
  public:
    Process(const std::string& command, const fs::path& out, const fs::path& err) {
        pid = fork();
        if (pid == 0) {
            const std::string line =
                "exec " + command + " >" + out.string() + " 2>" + err.string() + " </dev/null";
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Process() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid = -1;
};

class Station : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef QUIL_SIM_PROGRAM
        GTEST_SKIP() << "the virtual reader is not built";
#else
        char pattern[] = "/tmp/quil-station-XXXXXX";
        dir = mkdtemp(pattern);
#endif
    }
    void TearDown() override {
        sim.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Starts the virtual reader on the deck text, with its trace in dir/sim.log.
    void StartReader(const std::string& deckText, const std::string& extra = "") {
#ifdef QUIL_SIM_PROGRAM
        // The reader before, if any, goes first: its path must not be taken for the new one's.
        sim.reset();
        fs::remove(dir / "sim.path");
        deck = WriteFile(dir / "d.deck", deckText);
        sim = std::make_unique<Process>(std::string(QUIL_SIM_PROGRAM) + " --trace --form " + kExam +
                                            " --deck " + deck.string() + " " + extra,
                                        dir / "sim.path", dir / "sim.log");
        ASSERT_TRUE(
            WaitFor([&] { return Slurp(dir / "sim.path").find('\n') != std::string::npos; }));
        device = Slurp(dir / "sim.path");
        device.pop_back();
#endif
    }
    std::string Quil(const std::string& args) const {
        return "env QUIL_SERIAL_PORTS=" + device + " " + QUIL_PROGRAM + " " + args;
    }
    int Run(const std::string& args) {
        Process p(Quil(args), dir / "out", dir / "err");
        return p.Wait();
    }
    std::string Err() const { return Slurp(dir / "err"); }
    // Rows after the header of a CSV file.
    int CsvRows(const std::string& name) const { return Count(Slurp(dir / name), "\r\n") - 1; }

    fs::path dir, deck;
    std::unique_ptr<Process> sim;
    std::string device;
};

// 67 characters of the exam form: ten digits, two digits, 50 answers, 5 combinations.
std::string Answers(const std::string& digits) {
    std::string a = digits;
    for (int q = 0; q < 50; ++q) a += "ABCD"[q % 4];
    return a + "AEFKO";
}

std::string Sheets(int n, const std::string& digits = "012345678942") {
    std::string text;
    for (int i = 0; i < n; ++i) text += "A " + Answers(digits) + "\n";
    return text;
}

const char kJob[] = "form = \"" QUIL_SOURCE_DIR
                    "/examples/forms/exam.txt\"\n"
                    "rest = \"combined\"\n"
                    "[columns]\nstudent = \"1-6\"\nnumber = \"7-12\"\n"
                    "[questions]\nq = \"13-62\"\n"
                    "[scoring]\nwrong = 0\n[key]\nq = \"A\"\n[printing]\ncopies = 2\n";

// Python's csv and openpyxl, as a spreadsheet user's program reads the files.
int Python(const std::string& script) {
    return std::system(("/usr/bin/python3 -c '" + script + "'").c_str());
}

TEST_F(Station, AJobNamesTheColumnsAndSpreadsheetsKeepTheText) {
    StartReader(Sheets(1, "000042000000") + "status 3\n");
    const fs::path job = WriteFile(dir / "exam.job.toml", kJob);
    ASSERT_EQ(Run("read " + job.string() + " --csv " + (dir / "r.csv").string() + " --xlsx " +
                  (dir / "r.xlsx").string() + " --jsonl " + (dir / "r.jsonl").string() +
                  " --refeed " + (dir / "refeed.txt").string()),
              0)
        << Err();
    const std::string check =
        "import csv, json, openpyxl\n"
        "rows = list(csv.DictReader(open(\"" +
        (dir / "r.csv").string() +
        "\", newline=\"\")))\n"
        "assert len(rows) == 2, rows\n"
        "r = rows[0]\n"
        "assert (r[\"student\"], r[\"number\"], r[\"q1\"], r[\"q50\"], r[\"combined\"]) == "
        "(\"000042\", \"000000\", \"A\", \"B\", \"AEFKO\"), r\n"
        "assert (rows[1][\"status\"], rows[1][\"code\"], rows[1][\"message\"]) == "
        "(\"refeed\", \"3\", \"Double page\"), rows[1]\n"
        "assert (r[\"score\"], r[\"max\"], r[\"percent\"]) == (\"1\", \"1\", \"100\"), r\n"
        "assert (rows[1][\"score\"], rows[1][\"max\"]) == (\"\", \"\"), rows[1]\n"
        "book = openpyxl.load_workbook(\"" +
        (dir / "r.xlsx").string() +
        "\")\n"
        "sheet = book[\"sheets\"]\n"
        "head = [c.value for c in sheet[1]]\n"
        "cell = sheet.cell(row=2, column=head.index(\"student\") + 1)\n"
        "assert cell.data_type == \"s\" and cell.value == \"000042\", cell.value\n"
        "assert sheet.cell(row=2, column=head.index(\"number\") + 1).value == \"000000\"\n"
        "assert sheet.max_row == 3\n"
        "assert sheet.cell(row=2, column=head.index(\"score\") + 1).value == 1\n"
        "summary = {r[0].value: r[1].value for r in book[\"summary\"].rows}\n"
        "assert summary[\"sheets\"] == \"2\" and summary[\"refeed\"] == \"1\", summary\n"
        "line = json.loads(open(\"" +
        (dir / "r.jsonl").string() +
        "\").readline())\n"
        "assert line[\"columns\"][\"student\"] == \"000042\"\n"
        "assert (line[\"score\"], line[\"max\"], line[\"percent\"]) == (1, 1, 100), line\n"
        "f = line[\"fields\"][12]\n"
        "assert (f[\"column\"], f[\"char\"], f[\"verdict\"]) == (\"q1\", \"A\", \"single\"), f\n"
        "assert len(line[\"raster\"][\"cells\"]) == 60 * 48\n";
    EXPECT_EQ(Python(check), 0);
    EXPECT_NE(Slurp(dir / "refeed.txt").find("sheet 2 ("), std::string::npos);
    EXPECT_NE(Slurp(dir / "refeed.txt").find("take the sheet out and feed it again"),
              std::string::npos);

    // A long run of digits in one column stays a text of digits.
    const fs::path whole =
        WriteFile(dir / "whole.job.toml", "form = \"" + kExam +
                                              "\"\nrest = \"answers\"\n[columns]\n"
                                              "id = \"1-12\"\n");
    StartReader(Sheets(1, "000042123456"));
    ASSERT_EQ(Run("read " + whole.string() + " --xlsx " + (dir / "w.xlsx").string() + " --csv " +
                  (dir / "w.csv").string()),
              0)
        << Err();
    EXPECT_EQ(Python("import csv, openpyxl\n"
                     "r = next(csv.DictReader(open(\"" +
                     (dir / "w.csv").string() +
                     "\")))\n"
                     "assert r[\"id\"] == \"000042123456\", r\n"
                     "s = openpyxl.load_workbook(\"" +
                     (dir / "w.xlsx").string() +
                     "\")[\"sheets\"]\n"
                     "assert s.cell(row=2, column=7).value == \"000042123456\"\n"),
              0);
}

TEST_F(Station, WithoutAJobTheColumnsAreNumbered) {
    StartReader(Sheets(1));
    ASSERT_EQ(Run("read " + kExam + " --csv " + (dir / "r.csv").string()), 0) << Err();
    const std::string csv = Slurp(dir / "r.csv");
    EXPECT_EQ(
        csv.rfind("\"sheet\",\"time\",\"form\",\"status\",\"code\",\"message\",\"field1\",", 0), 0u)
        << csv;
    EXPECT_NE(csv.find("\"field67\"\r\n"), std::string::npos);
}

TEST_F(Station, AJobWhoseKeyIsWrongIsRefusedBeforeASheetIsRead) {
    StartReader(Sheets(2));
    const fs::path job = WriteFile(dir / "exam.job.toml", "form = \"" + kExam +
                                                              "\"\nrest = \"all\"\n"
                                                              "[key]\nq = 5\n");
    EXPECT_EQ(Run("read " + job.string() + " --csv " + (dir / "r.csv").string()), 1);
    EXPECT_NE(Err().find("key q: a string or an array of strings is expected"), std::string::npos)
        << Err();
    EXPECT_FALSE(fs::exists(dir / "r.csv"));
    EXPECT_EQ(Count(Slurp(dir / "sim.log"), "-> FA 24"), 0);

    // A key whose score columns would clash with a named column.
    WriteFile(job, "form = \"" + kExam + "\"\nrest = \"score\"\n[key]\nscore = \"A\"\n");
    EXPECT_EQ(Run("read " + job.string()), 1);
    EXPECT_NE(Err().find("the column name \"score\" is taken by the score"), std::string::npos)
        << Err();
}

TEST_F(Station, CtrlCAfterTheFourthSheetLeavesFourRowsAndStopsTheMotor) {
    // Paced like a slow line, so the fourth sheet is still coming when the signal arrives.
    StartReader(Sheets(10), "--baud 19200");
    const fs::path job = WriteFile(dir / "exam.job.toml", kJob);
    Process quil(Quil("read " + job.string() + " --csv " + (dir / "r.csv").string() + " --xlsx " +
                      (dir / "r.xlsx").string() + " --jsonl " + (dir / "r.jsonl").string()),
                 dir / "out", dir / "err");
    ASSERT_TRUE(WaitFor([&] { return Count(Slurp(dir / "sim.log"), "-> FA 24") >= 4; }));
    kill(quil.pid, SIGINT);
    EXPECT_EQ(quil.Wait(), 130) << Err();
    EXPECT_EQ(CsvRows("r.csv"), 4);
    EXPECT_EQ(Count(Slurp(dir / "r.jsonl"), "\n"), 4);
    EXPECT_EQ(Python("import openpyxl\n"
                     "s = openpyxl.load_workbook(\"" +
                     (dir / "r.xlsx").string() +
                     "\")\n"
                     "assert s[\"sheets\"].max_row == 5, s[\"sheets\"].max_row\n"),
              0);
    EXPECT_NE(Slurp(dir / "out").find("sheets: 4, read: 4"), std::string::npos);
    const std::string trace = Slurp(dir / "sim.log");
    EXPECT_EQ(Count(trace, "-> FA 24"), 4);
    EXPECT_GT(trace.rfind("stop motor"), trace.rfind("-> FA 24")) << "the motor is stopped";
}

TEST_F(Station, AnExistingOutputIsRefusedContinuedOrReplaced) {
    StartReader(Sheets(6));
    const std::string outputs =
        " --csv " + (dir / "r.csv").string() + " --jsonl " + (dir / "r.jsonl").string();
    ASSERT_EQ(Run("read " + kExam + " -n 2" + outputs), 0) << Err();
    const std::string first = Slurp(dir / "r.csv");

    EXPECT_EQ(Run("read " + kExam + " -n 2" + outputs), 1);
    EXPECT_NE(Err().find("--append"), std::string::npos) << Err();
    EXPECT_EQ(Slurp(dir / "r.csv"), first);

    ASSERT_EQ(Run("read " + kExam + " -n 2 --append" + outputs), 0) << Err();
    const std::string appended = Slurp(dir / "r.csv");
    EXPECT_EQ(CsvRows("r.csv"), 4);
    EXPECT_EQ(appended.rfind(first, 0), 0u);
    EXPECT_NE(appended.find("\r\n\"4\",\""), std::string::npos) << appended;
    EXPECT_NE(Slurp(dir / "r.jsonl").find("{\"sheet\":4,"), std::string::npos);

    ASSERT_EQ(Run("read " + kExam + " -n 2 --force" + outputs), 0) << Err();
    EXPECT_EQ(CsvRows("r.csv"), 2);
    EXPECT_NE(Slurp(dir / "r.csv").find("\r\n\"1\",\""), std::string::npos);

    // Continuing a file of other columns would shift them under the wrong names.
    const fs::path job = WriteFile(dir / "exam.job.toml", kJob);
    EXPECT_EQ(Run("read " + job.string() + " -n 1 --append" + outputs), 1);
    EXPECT_NE(Err().find("columns"), std::string::npos) << Err();
}

TEST_F(Station, AnEmptyFeederHasItsOwnExitCodeAndTouchesNoFile) {
    StartReader("items 48\n");
    const fs::path csv = WriteFile(dir / "r.csv", "kept\r\n");
    EXPECT_EQ(Run("read " + kExam + " --force --csv " + csv.string()), 3);
    EXPECT_NE(Err().find("the feeder was empty: no sheet was read"), std::string::npos) << Err();
    EXPECT_EQ(Slurp(csv), "kept\r\n");
}

TEST_F(Station, WaitReadsTheSheetsFedLater) {
    StartReader(Sheets(2));
    Process quil(Quil("read " + kExam + " --wait --csv " + (dir / "r.csv").string()), dir / "out",
                 dir / "err");
    ASSERT_TRUE(WaitFor([&] { return CsvRows("r.csv") == 2; }));
    ASSERT_TRUE(WaitFor([&] { return Err().find("waiting for sheets") != std::string::npos; }));
    WriteFile(deck.string() + ".more", Sheets(3));
    kill(sim->pid, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return CsvRows("r.csv") == 5; })) << Slurp(dir / "r.csv");
    kill(quil.pid, SIGINT);
    EXPECT_EQ(quil.Wait(), 130);
    EXPECT_NE(Slurp(dir / "r.csv").find("\r\n\"5\",\""), std::string::npos);
    EXPECT_FALSE(fs::exists(deck.string() + ".more"));
}

TEST_F(Station, CheckHoldsAJobAgainstItsForm) {
    struct Case {
        std::string tables;
        int exit;
        std::string said;
    } cases[] = {
        {"[columns]\nstudent = \"1-12\"\n[questions]\nq = \"13-67\"\n[points]\nq1 = 2\n", 0,
         "the columns fit"},
        {"[columns]\nstudent = \"1-12\"\nsubject = \"12\"\n[questions]\nq = \"13-67\"\n", 1,
         "subject: field 12 is already in student"},
        {"[questions]\nq = \"1-68\"\n", 1, "go beyond the form's 67 fields"},
        {"[columns]\nstudent = \"1-12\"\n", 1, "fields 13, 14, 15 and 52 more have no name"},
        {"rest = \"other\"\n[columns]\nstudent = \"1-12\"\n", 0, "the columns fit"},
        {"[columns]\nstudent = \"12-1\"\n", 1, "\"N-M\""},
        {"[columns]\nsheet = \"1-67\"\n", 1, "sheet: this column name is used twice"},
        {"[columns]\nstudent = \"1-12\"\n[questions]\nq = \"13-67\"\n[key]\nr = \"AB\"\n", 1,
         "the key gives question r1, which is no column of the job"},
        {"[columns]\nstudent = \"1-12\"\n[questions]\nq = \"13-67\"\n[key]\nq = \"AB\"\n", 0,
         "key: 2 questions"},
    };
    for (const Case& c : cases) {
        const fs::path job = WriteFile(dir / "j.toml", "form = \"" + kExam + "\"\n" + c.tables);
        EXPECT_EQ(Run("check " + job.string()), c.exit) << c.tables;
        EXPECT_NE((Slurp(dir / "out") + Err()).find(c.said), std::string::npos)
            << c.tables << Slurp(dir / "out") << Err();
    }
    for (const char* example : {"exam", "two-forms", "make-demo"})
        EXPECT_EQ(Run("check " + kSource + "/examples/jobs/" + example + ".job.toml"), 0)
            << example << Err();
}

TEST(StationMessages, EveryAdviceIsInTheOperatorsGuide) {
    const std::string guide = Slurp(kSource + "/docs/cli.md");
    for (const auto& a : quil::cli::station::AdviceTable()) {
        EXPECT_NE(guide.find(a.english), std::string::npos) << a.code;
        EXPECT_NE(guide.find(a.chinese), std::string::npos) << a.code;
    }
}

TEST(StationPorts, APortThatRefusesThisUserIsNamed) {
    const std::vector<std::string> candidates = {"/dev/null", "/nonexistent/ttyUSB9", "/dev/zero"};
    const auto denied = quil::cli::station::DeniedPorts(
        candidates, [](const std::string& path) { return path != "/dev/zero"; });
    EXPECT_EQ(denied, std::vector<std::string>{"/dev/zero"});
}

}  // namespace
