// quil read as a reading station, against the virtual reader: columns named by a job file,
// spreadsheets that keep their text, outputs that are never lost or replaced unasked, stopping
// with Ctrl-C, the empty feeder and feeding more sheets while the run waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/quil/job/verify.h"
#include "tools/quil/output_file.h"
#include "tools/quil/station/advice.h"
#include "tools/quil/station/ports.h"

namespace {

namespace fs = std::filesystem;

// Globals in one file are initialized from top to bottom, so kSource has to stay above kExam,
// which is built from it.
const std::string kSource = QUIL_SOURCE_DIR;
const std::string kExam = kSource + "/examples/forms/exam.txt";

// A file that cannot be opened gives an empty string and no error. The polling tests depend on
// this, since they read traces and CSV files that a child process may not have created yet.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The temporary stream is destroyed at the end of its statement, so the text is flushed and closed
// before the path is returned and a program started next sees all of it. An existing file is
// replaced. Binary mode keeps the "\r\n" and cut-off records of the tests byte for byte.
fs::path WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". The row ends and trace texts counted here cannot overlap themselves, so
// for them this is the plain number of occurrences.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits (polling, at most 60 s) until `done` holds.
bool WaitFor(const std::function<bool()>& done) {
    // The steady clock is used because a change of the system time would otherwise stretch or cut
    // the limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        // The condition is tested before the first sleep, so one that already holds costs no
        // delay. It is run again about every 10 ms, so it has to be something that can be repeated
        // without effect, such as rereading a file.
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// True once the virtual reader on `device` has answered a probe (within 10 s). A reader just
// started answers its first request only after its process has paged in and started its
// serving thread, which on a busy machine can take longer than the 50 ms that the program's
// search waits for a serial port; a real reader answers in its own time whatever the host
// does. The test waits for that first answer, so the program meets a reader that is there.
bool AnswersAProbe(const std::string& device) {
    // O_NONBLOCK keeps the open and the later reads from hanging on a reader that is not serving
    // yet, O_NOCTTY keeps the terminal device from becoming the test's controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of the programs started afterwards.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const unsigned char probe[2] = {0xFA, 0x04};
    // Both bytes have to go out in one write. After a short or failed write the loop below is
    // skipped and the function returns false at once instead of waiting for an answer.
    bool answered = write(fd, probe, sizeof probe) == 2;
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered && got.size() < 2 && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // The wait is cut into steps of 100 ms so that the deadline is looked at again. A timeout
        // and an interrupted poll are treated alike: try once more.
        if (poll(&p, 1, 100) <= 0) continue;
        char b[2];
        // Asks only for the bytes still missing. If one byte has come, the next read takes at most
        // one, so `got` never grows past two and the comparison at the end can be an exact one.
        const ssize_t n = read(fd, b, sizeof b - got.size());
        if (n > 0) got.append(b, static_cast<std::size_t>(n));
    }
    close(fd);
    return answered && got == "\xFB\x04";
}

// A program started through the shell, its output in files; waited for by its pid.
class Process {
  public:
    // The leading "exec" makes the shell turn into the command, so `pid` is the program's own
    // process and a signal sent to it reaches the program, not a shell in between. It covers one
    // simple command only; a command list has to be wrapped in a shell of its own. Standard input
    // is /dev/null, so no child can wait for the terminal.
    Process(const std::string& command, const fs::path& out, const fs::path& err) {
        pid = fork();
        if (pid == 0) {
            const std::string line =
                "exec " + command + " >" + out.string() + " 2>" + err.string() + " </dev/null";
            // execl returns only on failure. _exit then ends the child without running the exit
            // handlers or flushing the buffers it inherited from the test program, and 127 is the
            // shell's usual code for a command that could not be started.
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Kills and reaps a child that nobody waited for, so a test that fails half way leaves no
    // process behind. The test for pid > 0 is essential: kill(-1, SIGKILL) would go to every
    // process this user may signal. Do not copy a Process, since both destructors would act on the
    // same pid.
    ~Process() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Returns the exit code, or -1 when a signal ended the program. A test that expects 130 after
    // SIGINT therefore demands that the program catches the signal and exits by itself with that
    // code. Clearing `pid` keeps the destructor from signalling a number the system may have given
    // to another process.
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid = -1;
};

// Each test gets its own directory and, if it needs one, its own reader. StartReader writes a deck
// and calls StartSim, which sets `device`; Quil puts that device into the command line, so a
// reader has to be started before a command that is to read sheets.
class Station : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef QUIL_SIM_PROGRAM
        // A skip in SetUp keeps the test body from running, but TearDown still runs, with `dir`
        // empty.
        GTEST_SKIP() << "the virtual reader is not built";
#else
        // mkdtemp writes the unique name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/quil-station-XXXXXX";
        dir = mkdtemp(pattern);
#endif
    }
    void TearDown() override {
        // The reader is stopped before its directory goes, because it still has its trace file
        // open there and may read its deck. The check for an empty `dir` covers a skipped SetUp.
        sim.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Starts the virtual reader on the deck text, with its trace in dir/sim.log.
    void StartReader(const std::string& deckText, const std::string& extra = "") {
        // The deck's path is kept in a member because a test can hand the running reader more
        // sheets through a file named after it.
        deck = WriteFile(dir / "d.deck", deckText);
        StartSim("--form " + kExam + " --deck " + deck.string() + " " + extra);
    }
    // Starts the virtual reader with these arguments.
    void StartSim(const std::string& arguments) {
#ifdef QUIL_SIM_PROGRAM
        // A reader started before is stopped first and its path file removed: the new one's
        // path must never be taken from the old one's file, which a busy machine leaves
        // standing until the new process has truncated it.
        sim.reset();
        fs::remove(dir / "sim.path");
        // The reader's standard output, its device path, goes to sim.path and its trace to
        // sim.log. The shell truncates both at each start, so counts taken from the trace cover
        // the current reader only.
        sim = std::make_unique<Process>(std::string(QUIL_SIM_PROGRAM) + " --trace " + arguments,
                                        dir / "sim.path", dir / "sim.log");
        ASSERT_TRUE(
            WaitFor([&] { return Slurp(dir / "sim.path").find('\n') != std::string::npos; }));
        // The wait above ends only when the newline is there, so a path caught half written is
        // never used; the newline itself is then dropped. ASSERT_TRUE returns from the function it
        // stands in, which is why StartSim has to stay void.
        device = Slurp(dir / "sim.path");
        device.pop_back();
        ASSERT_TRUE(AnswersAProbe(device)) << device;
#endif
    }
    // The variable is set through `env` and not as a plain shell prefix, because Process puts
    // "exec" in front and the shell would take "QUIL_SERIAL_PORTS=..." for the program's name.
    // `env` replaces itself with quil, so the pid stays the same.
    std::string Quil(const std::string& args) const {
        return "env QUIL_SERIAL_PORTS=" + device + " " + QUIL_PROGRAM + " " + args;
    }
    // Runs to the end and returns the exit code. Each call overwrites `out` and `err`, so Err()
    // speaks of the latest Run; a test that needs two runs at once gives one of them files of its
    // own.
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
    // `digits` has to hold 12 characters: 12 + 50 + 5 = 67. The answers repeat A, B, C, D from q1
    // on, so q1 is A and q50, with index 49 and 49 % 4 = 1, is B; the tests below compare with
    // these values.
    std::string a = digits;
    for (int q = 0; q < 50; ++q) a += "ABCD"[q % 4];
    return a + "AEFKO";
}

// All sheets are alike, so a test tells them apart by the sheet number the program gives and not
// by their content.
std::string Sheets(int n, const std::string& digits = "012345678942") {
    std::string text;
    for (int i = 0; i < n; ++i) text += "A " + Answers(digits) + "\n";
    return text;
}

// With this job the digits "000042000000" split into student "000042" and number "000000", field
// 13 becomes q1, and fields 63-67 fall to the column `combined`. The key has an answer for q1 only
// and dashes elsewhere, so a sheet with A in q1 scores 1 of 1.
const char kJob[] = "form = \"" QUIL_SOURCE_DIR
                    "/examples/forms/exam.txt\"\n"
                    "rest = \"combined\"\n"
                    "[columns]\nstudent = \"1-6\"\nnumber = \"7-12\"\n"
                    "[questions]\nq = \"13-62\"\n"
                    "[scoring]\nwrong = 0\n[key]\n"
                    "q = \"A-------------------------------------------------\"\n"
                    "[printing]\ncopies = 2\n";

// Python's csv and openpyxl, as a spreadsheet user's program reads the files.
int Python(const std::string& script) {
    // The script stands in single quotes for the shell, which leaves its double quotes and
    // backslashes alone but means that it must not contain a single quote itself. A failed assert
    // ends Python with a nonzero status, so 0 means that every check held.
    return std::system(("/usr/bin/python3 -c '" + script + "'").c_str());
}

TEST_F(Station, AJobNamesTheColumnsAndSpreadsheetsKeepTheText) {
    // The second deck entry is a status and not a sheet. It still has to take a row: status
    // "refeed", code 3 and its message, with the score cells left empty and not set to 0, so that
    // a misfed sheet is not taken for a failed one.
    StartReader(Sheets(1, "000042000000") + "status 3\n");
    const fs::path job = WriteFile(dir / "exam.job.toml", kJob);
    ASSERT_EQ(Run("read " + job.string() + " --csv " + (dir / "r.csv").string() + " --xlsx " +
                  (dir / "r.xlsx").string() + " --jsonl " + (dir / "r.jsonl").string() +
                  " --refeed " + (dir / "refeed.txt").string()),
              0)
        << Err();
    // The leading zeros show whether a cell stayed text, since 000042 kept as a number would come
    // back as 42, while the score has to be a real number. Three spreadsheet rows are the header
    // and two entries. `fields` counts from 0, so index 12 is form field 13, which the job names
    // q1.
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
        "assert (line[\"job\"], len(line[\"form_sha256\"]), line[\"field_count\"]) == "
        "(\"exam\", 64, 67), line\n"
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
    // As a number this value would lose its four leading zeros and come back as 42123456.
    StartReader(Sheets(1, "000042123456"));
    ASSERT_EQ(Run("read " + whole.string() + " --xlsx " + (dir / "w.xlsx").string() + " --csv " +
                  (dir / "w.csv").string()),
              0)
        << Err();
    // Column 7 is the job's first own column, after the six fixed ones: sheet, time, form, status,
    // code and message. A further fixed column would shift it.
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

TEST_F(Station, TheDemoDeckGivesTheSameResultsFileAsBefore) {
    // Calls StartSim directly because StartReader would add the exam form, and this deck goes with
    // the demo forms.
    StartSim("--deck " + kSource + "/examples/decks/make-demo.deck");
    const fs::path results = dir / "r.jsonl";
    ASSERT_EQ(
        Run("read " + kSource + "/examples/decks/make-demo-forms.txt --jsonl " + results.string()),
        0)
        << Err();
    // The reading times differ from run to run.
    const std::string text =
        std::regex_replace(Slurp(results), std::regex("\"time\":\"[^\"]*\""), "\"time\":\"T\"");
    EXPECT_EQ(Count(text, "\n"), 30);
    // rfind with position 0 can match only at the very start, so the result 0 means "begins with".
    // The other tests use the same idiom.
    EXPECT_EQ(text.rfind("{\"sheet\":1,\"time\":\"T\",\"form\":\"A\",\"ok\":true,", 0), 0u)
        << text.substr(0, 200);
    // The masked text goes back into a file because FileSha256 takes a path. Without the masking
    // the reading times would give another hash on each run.
    const fs::path masked = WriteFile(dir / "masked.jsonl", text);
    std::string hash;
    ASSERT_TRUE(quil::cli::job::FileSha256(masked.string(), hash));
    // What quil read wrote for these 30 sheets before the sheet became one record of the
    // program: a change of the record's bytes, of the demo deck or of its forms changes it.
    EXPECT_EQ(hash, "45820db231c741457475f7fd81e4a72987558c19fc9011c7aa8b0bd7b858bc71");
}

TEST_F(Station, WithoutAJobTheColumnsAreNumbered) {
    StartReader(Sheets(1));
    ASSERT_EQ(Run("read " + kExam + " --csv " + (dir / "r.csv").string()), 0) << Err();
    const std::string csv = Slurp(dir / "r.csv");
    EXPECT_EQ(
        csv.rfind("\"sheet\",\"time\",\"form\",\"status\",\"code\",\"message\",\"field1\",", 0), 0u)
        << csv;
    // The line end right after field67 shows that the header stops there: without a job there is
    // no key, and no score columns follow.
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
    // The refusal has to come before the output is created as well as before a sheet is fed, so a
    // mistake in the job costs neither a file nor a pass through the reader.
    EXPECT_FALSE(fs::exists(dir / "r.csv"));
    EXPECT_EQ(Count(Slurp(dir / "sim.log"), "-> FA 24"), 0);

    // A key whose score columns would clash with a named column.
    WriteFile(job, "form = \"" + kExam + "\"\nrest = \"score\"\n[key]\nscore = \"A\"\n");
    // `rest` gives the unnamed fields the column name "score", and the key adds a score column of
    // its own. Two columns of one name could not be told apart by a program that reads rows by
    // name.
    EXPECT_EQ(Run("read " + job.string()), 1);
    EXPECT_NE(Err().find("the column name \"score\" is taken by the score"), std::string::npos)
        << Err();
}

TEST_F(Station, CtrlCAfterTheFourthSheetLeavesFourRowsAndStopsTheMotor) {
    // Paced like a slow line, so the fourth sheet is still coming when the signal arrives.
    StartReader(Sheets(10), "--baud 19200");
    const fs::path job = WriteFile(dir / "exam.job.toml", kJob);
    // Started as a Process and not with Run, because the test has to send a signal while the
    // program is still working.
    Process quil(Quil("read " + job.string() + " --csv " + (dir / "r.csv").string() + " --xlsx " +
                      (dir / "r.xlsx").string() + " --jsonl " + (dir / "r.jsonl").string() +
                      " --images " + (dir / "img").string()),
                 dir / "out", dir / "err");
    // Waits on the reader's trace and not on the CSV, because the trace shows the fourth sheet
    // before its row is written. The signal then arrives in the middle of a sheet, which has to be
    // finished and saved without a fifth being fed.
    ASSERT_TRUE(WaitFor([&] { return Count(Slurp(dir / "sim.log"), "-> FA 24") >= 4; }));
    kill(quil.pid, SIGINT);
    EXPECT_EQ(quil.Wait(), 130) << Err();
    EXPECT_EQ(CsvRows("r.csv"), 4);
    // Every sheet read has its whole picture, written on the picture worker before the end.
    std::vector<std::string> pictures;
    for (const auto& entry : fs::directory_iterator(dir / "img"))
        pictures.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(pictures.begin(), pictures.end());
    EXPECT_EQ(pictures, (std::vector<std::string>{"sheet-0001.png", "sheet-0002.png",
                                                  "sheet-0003.png", "sheet-0004.png"}));
    // The PNG signature at the front and the complete IEND chunk at the end show that the file was
    // not cut off. A picture still queued when the program ended would be missing or fail here.
    for (const std::string& name : pictures)
        EXPECT_EQ(
            Python("d = open(\"" + (dir / "img" / name).string() +
                   "\", \"rb\").read()\n"
                   "assert d.startswith(b\"\\x89PNG\") and d.endswith(b\"IEND\\xaeB`\\x82\")\n"),
            0)
            << name;
    EXPECT_EQ(Count(Slurp(dir / "r.jsonl"), "\n"), 4);
    // Five rows are the header and four sheets: an interrupted run still has to finish its
    // workbook.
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

TEST_F(Station, MultipleAnswerQuestionsShowTheirOptions) {
    // The exam form codes the sets in mode 2: A, E, F, K, O are A, A+B, A+C, A+B+C, A+B+C+D.
    StartReader(Sheets(1));
    ASSERT_EQ(Run("read " + kSource + "/examples/jobs/exam.job.toml --csv " +
                  (dir / "r.csv").string() + " --jsonl " + (dir / "r.jsonl").string()),
              0)
        << Err();
    EXPECT_NE(Slurp(dir / "r.csv").find("\"A\",\"A+B\",\"A+C\",\"A+B+C\",\"A+B+C+D\"\r\n"),
              std::string::npos)
        << Slurp(dir / "r.csv");
    const std::string line = Slurp(dir / "r.jsonl");
    EXPECT_NE(line.find("\"multi2\":\"A+B\",\"multi3\":\"A+C\""), std::string::npos) << line;
    // The record holds both forms of an answer: the option set in its column, and under `codes`
    // the letter on the sheet, so E stays visible beside A+B.
    EXPECT_NE(line.find("\"codes\":{\"multi1\":\"A\",\"multi2\":\"E\",\"multi3\":\"F\","
                        "\"multi4\":\"K\",\"multi5\":\"O\"}"),
              std::string::npos)
        << line;
    // Read with the form file alone, the fields show the same sets.
    StartReader(Sheets(1));
    // --force is needed because the first half of the test has already written r.csv.
    ASSERT_EQ(Run("read " + kExam + " --force --csv " + (dir / "r.csv").string()), 0) << Err();
    EXPECT_NE(Slurp(dir / "r.csv").find("\"A\",\"A+B\",\"A+C\",\"A+B+C\",\"A+B+C+D\"\r\n"),
              std::string::npos)
        << Slurp(dir / "r.csv");
}

TEST_F(Station, ARunThatReadsNoSheetFailsAndNamesTheForm) {
    StartReader("status 7\nstatus 4\n");
    // Both entries are statuses, so the run went to its end without one good sheet. That has to
    // give exit code 1 and a hint at the form, or a stack fed with the wrong job would look like a
    // success.
    EXPECT_EQ(Run("read " + kExam + " --csv " + (dir / "r.csv").string()), 1);
    EXPECT_NE(Err().find("no sheet of 2 was read: check that the sheets are of the job's form"),
              std::string::npos)
        << Err();
    for (const char* advice : {"or it is not of the job's form", "of another form than the job's"})
        EXPECT_NE(Err().find(advice), std::string::npos) << Err();
}

TEST_F(Station, AnExistingOutputIsRefusedContinuedOrReplaced) {
    // Six sheets cover the three runs that succeed, two sheets each: the first, the appended and
    // the forced one.
    StartReader(Sheets(6));
    const std::string outputs =
        " --csv " + (dir / "r.csv").string() + " --jsonl " + (dir / "r.jsonl").string();
    ASSERT_EQ(Run("read " + kExam + " -n 2" + outputs), 0) << Err();
    const std::string first = Slurp(dir / "r.csv");

    EXPECT_EQ(Run("read " + kExam + " -n 2" + outputs), 1);
    EXPECT_NE(Err().find("--append"), std::string::npos) << Err();
    // The refused run must leave the file as it was, byte for byte.
    EXPECT_EQ(Slurp(dir / "r.csv"), first);

    ASSERT_EQ(Run("read " + kExam + " -n 2 --append" + outputs), 0) << Err();
    const std::string appended = Slurp(dir / "r.csv");
    EXPECT_EQ(CsvRows("r.csv"), 4);
    // Appending may only add: the old content has to be an unchanged prefix of the new file.
    // Numbering goes on too, so the two new rows are sheets 3 and 4, whereas --force below starts
    // again at 1.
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
    // --force permits replacing the file, but only once there is something to replace it with.
    // With no sheet read the old content has to stay, and exit code 3 lets a script tell an empty
    // feeder from a failure.
    EXPECT_EQ(Run("read " + kExam + " --force --csv " + csv.string()), 3);
    EXPECT_NE(Err().find("the feeder was empty: no sheet was read"), std::string::npos) << Err();
    EXPECT_EQ(Slurp(csv), "kept\r\n");
}

TEST_F(Station, WaitReadsTheSheetsFedLater) {
    StartReader(Sheets(2));
    Process quil(Quil("read " + kExam + " --wait --csv " + (dir / "r.csv").string()), dir / "out",
                 dir / "err");
    // CsvRows gives -1 while the file does not exist and 0 when it holds only the header, so the
    // comparison holds only when both rows are complete.
    ASSERT_TRUE(WaitFor([&] { return CsvRows("r.csv") == 2; }));
    // The later sheets must not be fed before the run says that it is waiting; otherwise they
    // could be read as part of the first stack and --wait would not be tested.
    ASSERT_TRUE(WaitFor([&] { return Err().find("waiting for sheets") != std::string::npos; }));
    // The file has to be complete before the signal, which tells the reader to take it. That the
    // file is gone at the end shows that the reader picked it up.
    WriteFile(deck.string() + ".more", Sheets(3));
    kill(sim->pid, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return CsvRows("r.csv") == 5; })) << Slurp(dir / "r.csv");
    kill(quil.pid, SIGINT);
    EXPECT_EQ(quil.Wait(), 130);
    EXPECT_NE(Slurp(dir / "r.csv").find("\r\n\"5\",\""), std::string::npos);
    EXPECT_FALSE(fs::exists(deck.string() + ".more"));
}

TEST_F(Station, CheckHoldsAJobAgainstItsForm) {
    // `tables` follows the form line in the job file. The ranges are measured against 67 fields:
    // "1-12" and "13-67" cover them exactly, while "1-12" alone leaves 55 without a name, reported
    // as 13, 14, 15 and 52 more. With `rest` those 55 are taken care of and the job passes.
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
         "key.r: no run or column of the job has this name"},
    };
    for (const Case& c : cases) {
        const fs::path job = WriteFile(dir / "j.toml", "form = \"" + kExam + "\"\n" + c.tables);
        EXPECT_EQ(Run("check " + job.string()), c.exit) << c.tables;
        // Both outputs are searched together, so a case need not say which stream carries its
        // message.
        EXPECT_NE((Slurp(dir / "out") + Err()).find(c.said), std::string::npos)
            << c.tables << Slurp(dir / "out") << Err();
    }
    for (const char* example : {"exam", "two-forms", "make-demo", "marking"})
        EXPECT_EQ(Run("check " + kSource + "/examples/jobs/" + example + ".job.toml"), 0)
            << example << Err();
}

// What `quil check` refuses in a job, `quil read`, `quil score` and `quil report` refuse with
// the same words before they search for a reader or write a file.
TEST_F(Station, EveryCommandRefusesWhatCheckRefuses) {
    const std::string named =
        "[columns]\nstudent = \"1-10\"\nsubject = \"11-12\"\n[questions]\nq = \"13-62\"\n"
        "multi = \"63-67\"\n";
    // The parentheses matter: braces would make a string of the two characters with the codes 50
    // and 'A' instead of 50 times A.
    std::string key(50, 'A');
    // Returns a changed copy and leaves `key` whole for the next case. Positions count from 0, so
    // with(0, "E") spoils q1 and with(2, "c") spoils q3. In `q = "E...` the quote is column 5 and
    // the E column 6, which is why a wrong length is reported at 9:5 and this wrong entry at 9:6.
    const auto with = [&](std::size_t at, const std::string& c) {
        return std::string(key).replace(at, 1, c);
    };
    const std::string sets = "multi = [\"A\", \"A+B\", [\"A\", \"C\"], \"A+B+C\", \"ABCD\"]\n";
    struct Case {
        std::string job, said;
    } cases[] = {
        {"form = \"nowhere.txt\"\n" + named, "nowhere.txt: cannot open the form file the job"},
        {named + "[key]\nq = \"" + key.substr(1) + "\"\n" + sets,
         "j.toml:9:5: key.q: 49 entries for the 50 questions of q on form A: q50 has no key"},
        {named + "[key]\nq = \"" + key + "A\"\n" + sets, "entry 51 names no question"},
        {named + "[key]\nq = \"" + with(0, "E") + "\"\n" + sets,
         "j.toml:9:6: key: q1: \"E\" is no option of its field (options A, B, C, D)"},
        {named + "[key]\nq = \"" + with(2, "c") + "\"\n" + sets,
         "key: q3: \"c\" is no option of its field (options A, B, C, D): the labels are written "
         "as the form writes them, \"C\""},
        {named + "[key]\nq = \"" + with(3, "?") + "\"\n" + sets, "key: q4: \"?\" is no option"},
        {named + "[key]\nq = \"" + key + "\"\nq7 = \"AD\"\n" + sets,
         "key: q7: \"AD\": a single-choice question has one answer; several accepted answers are "
         "written as a list: q7 = [\"A\", \"D\"]"},
        {named + "[key]\nq = \"" + key + "\"\nmulti = \"AEFKO\"\n",
         "key: multi1: a multiple-answer question's key is written as option labels in a list"},
        {named + "[key]\nq = \"" + key + "\"\nmulti = [\"A\", \"A+F\", \"A\", \"A\", \"A\"]\n",
         "key: multi2: \"F\" is no option of its field"},
        {named + "[key]\nq = \"" + key + "\"\nmulti = [\"A\", \"A\", \"A\", \"A\"]\n",
         "key.multi: 4 entries for the 5 questions of multi on form A: multi5 has no key"},
        {named + "[forms.Z.columns]\nstudent = \"1-10\"\n",
         "j.toml:8: forms.Z: the form file has no form Z (it has A)"},
        {"[columns]\nstudent = \"1-10\"\nscore = \"11-12\"\n[questions]\nq = \"13-62\"\n"
         "multi = \"63-67\"\n[key]\nq = \"" +
             key + "\"\n" + sets,
         "the column name \"score\" is taken by the score"},
        {"[columns]\nstudent = \"1-12\"\n[questions]\nsec1 = \"13-24\"\nq = \"25-67\"\n",
         "j.toml:5: sec1: a run's name must not end in a digit"},
        {named + "[key]\nq = \"" + key + "\"\n" + sets + "[points]\nsec = [1, 2]\n",
         "points.sec: no question or run of the job has this name"},
        {named + "[key]\nq = \"" + key + "\"\n" + sets + "[points]\nmulti = [1, 2]\n",
         "points.multi: 2 points for the 5 questions of run multi"},
        {named + "[scoring]\nversion_form = true\n[keys.Z]\nq = \"" + key + "\"\n" + sets,
         "keys.Z: the form file has no form Z"},
        {named + "[scoring]\nid = \"nobody\"\n[key]\nq = \"" + key + "\"\n" + sets,
         "scoring: nobody is no column of the job"},
    };
    // An empty but existing results file, so that `score` and `report` cannot fail for want of
    // their input and the refusal has to come from the job.
    const fs::path results = WriteFile(dir / "results.jsonl", "");
    for (const Case& c : cases) {
        const fs::path job = WriteFile(dir / "j.toml", "form = \"" + kExam + "\"\n" + c.job);
        // A case that brings its own form line replaces the whole file; the others get the exam
        // form put in front.
        if (c.job.rfind("form", 0) == 0) WriteFile(dir / "j.toml", c.job);
        for (const std::string& command :
             {"check " + job.string(),
              "read " + job.string() + " --csv " + (dir / "r.csv").string(),
              "score " + job.string() + " " + results.string(),
              "report " + job.string() + " " + results.string() + " -o " +
                  (dir / "rep").string()}) {
            EXPECT_EQ(Run(command), 1) << command << "\n" << c.job;
            EXPECT_NE(Err().find(c.said), std::string::npos) << command << "\n" << c.job << Err();
        }
        // Neither the CSV nor the report directory may exist after a refusal, so the job has to be
        // checked before any output is made.
        EXPECT_FALSE(fs::exists(dir / "r.csv"));
        EXPECT_FALSE(fs::exists(dir / "rep"));
        EXPECT_EQ(Err().find("search"), std::string::npos);
    }
    // The same job with its key whole is good; a missing job file is named plainly.
    WriteFile(dir / "j.toml", "form = \"" + kExam + "\"\n" + named + "[key]\nq = \"" + key +
                                  "\"\nq7 = [\"A\", \"D\"]\n" + sets);
    // The q7 refused above as "AD" is accepted as a list, and it may stand beside the run q that
    // already covers it.
    EXPECT_EQ(Run("check " + (dir / "j.toml").string()), 0) << Err();
    EXPECT_EQ(Run("check " + (dir / "nojob.toml").string()), 1);
    EXPECT_NE(Err().find("nojob.toml: the job file could not be opened: No such file"),
              std::string::npos)
        << Err();
    ASSERT_EQ(mkfifo((dir / "pipe.toml").c_str(), 0600), 0);  // never opened: it would not end
    // Opening a pipe that has no writer would block, so the program has to look at the kind of
    // file before it opens it; otherwise this run would hang and not fail.
    EXPECT_EQ(Run("check " + (dir / "pipe.toml").string()), 1);
    EXPECT_NE(Err().find("pipe.toml: the job file is not a regular file"), std::string::npos);
}

// Python checks that every line of a JSON Lines file and every row of a CSV file is whole, and
// that both hold `rows` sheets, numbered once each.
std::string WholeRecords(const fs::path& jsonl, const fs::path& csv, int rows) {
    // Splitting at newlines has to leave an empty last piece, which proves that the final JSON
    // record is complete. Each CSV row needs as many cells as the header. The numbers of both
    // files then have to equal 1 to `rows` in order: for 4 that is range(1, 5), so a gap, a repeat
    // or a sheet missing from one file fails.
    return "import csv, json\n"
           "lines = open(\"" +
           jsonl.string() +
           "\", \"rb\").read().split(b\"\\n\")\n"
           "assert lines[-1] == b\"\", lines[-1][-80:]\n"
           "sheets = [json.loads(l)[\"sheet\"] for l in lines[:-1]]\n"
           "head, *rows = list(csv.reader(open(\"" +
           csv.string() +
           "\", newline=\"\")))\n"
           "assert open(\"" +
           csv.string() +
           "\", \"rb\").read().endswith(b\"\\r\\n\")\n"
           "assert all(len(r) == len(head) for r in rows), [len(r) for r in rows]\n"
           "assert sheets == [int(r[0]) for r in rows] == list(range(1, " +
           std::to_string(rows + 1) + ")), (sheets, [r[0] for r in rows])\n";
}

TEST_F(Station, AnOutputThatCannotBeWrittenIsRefusedBeforeTheMotorStarts) {
    StartReader(Sheets(3));
    const fs::path job = WriteFile(dir / "exam.job.toml", kJob);
    const std::string csv = (dir / "r.csv").string();
    // The test process itself takes this lock, so the refusal has to name the test's own pid.
    // `held` has to live until the loop is done.
    quil::cli::OutputLock held;
    std::string why;
    ASSERT_TRUE(held.Take((dir / "held.jsonl").string(), why)) << why;
    struct Case {
        std::string outputs, said;
    } cases[] = {
        {"--csv " + csv + " --xlsx " + (dir / "nodir/x.xlsx").string(),
         "nodir: there is no such directory"},
        {"--csv " + job.string(), "exam.job.toml: this is one of the run's inputs"},
        {"--csv " + csv + " --jsonl " + csv, "r.csv: named for two outputs"},
        {"--jsonl " + (dir / "held.jsonl").string(),
         "held.jsonl: another quil run (process " + std::to_string(getpid()) + ") is writing it"},
        {"--images " + (dir / "pictures").string(),
         "sheet-0001.png: a picture of an earlier run; quil never replaces it"},
    };
    fs::create_directories(dir / "pictures");
    // Sheet 1 would be written under this name, so the clash has to be noticed before anything is
    // fed.
    WriteFile(dir / "pictures/sheet-0001.png", "mine");
    for (const Case& c : cases) {
        EXPECT_EQ(Run("read " + job.string() + " -n 2 " + c.outputs), 1) << c.outputs;
        EXPECT_NE(Err().find(c.said), std::string::npos) << Err();
    }
    EXPECT_EQ(Count(Slurp(dir / "sim.log"), "start motor"), 0);
    // In two of the cases r.csv itself could be written and only the other output is at fault. It
    // must not exist even then: all outputs have to be checked before the first one is created.
    EXPECT_FALSE(fs::exists(csv));
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".r.csv", 0), std::string::npos)
            << "no temporary file is left: " << entry.path();
}

TEST_F(Station, ASecondRunOnTheSameOutputsIsRefusedAndNamesTheFirst) {
    // The slow line keeps the first run busy while three others are tried against its files.
    StartReader(Sheets(8), "--baud 19200");
    const std::string outputs =
        " --csv " + (dir / "r.csv").string() + " --jsonl " + (dir / "r.jsonl").string();
    Process first(Quil("read " + kExam + outputs), dir / "out1", dir / "err1");
    // The first row proves that the first run has its outputs open and locked; starting the others
    // sooner would leave it open which run comes first.
    ASSERT_TRUE(WaitFor([&] { return CsvRows("r.csv") >= 1; }));
    for (const char* mode : {"", " --append", " --force"}) {
        EXPECT_EQ(Run("read " + kExam + " -n 2" + mode + outputs), 1) << mode;
        // The pid in the message can be compared with first.pid only because shell and `env` were
        // replaced by quil in the same process. Neither --append nor --force may override the
        // lock.
        EXPECT_NE(Err().find("another quil run (process " + std::to_string(first.pid) +
                             ") is writing it"),
                  std::string::npos)
            << mode << Err();
    }
    EXPECT_EQ(first.Wait(), 0) << Slurp(dir / "err1");
    // The refused runs must have left no trace: eight whole records, numbered 1 to 8, in both
    // files.
    EXPECT_EQ(Python(WholeRecords(dir / "r.jsonl", dir / "r.csv", 8)), 0);
    EXPECT_EQ(CsvRows("r.csv"), 8);
    EXPECT_EQ(Count(Slurp(dir / "r.jsonl"), "\n"), 8);
    EXPECT_FALSE(fs::exists(dir / "r.csv.lock"));
}

TEST_F(Station, AppendRefusesAFileItCannotContinueAndSaysHowToRecover) {
    StartReader(Sheets(3));
    const fs::path job = WriteFile(dir / "exam.job.toml", kJob);
    ASSERT_EQ(Run("read " + job.string() + " -n 1 --csv " + (dir / "r.csv").string() + " --jsonl " +
                  (dir / "r.jsonl").string()),
              0)
        << Err();
    // With a single sheet read, `csv` is the header and one record. `head` reaches past the first
    // "\r\n", so `row` is exactly that record with its line end, ready to be repeated or cut.
    const std::string csv = Slurp(dir / "r.csv"), jsonl = Slurp(dir / "r.jsonl");
    const std::string head = csv.substr(0, csv.find("\r\n") + 2), row = csv.substr(head.size());
    std::string pupil = jsonl;
    // The 10 characters replaced are the word student with its two quotes and the colon. The
    // record stays valid JSON and differs only in a column name, so it has to be refused for its
    // job and not for its syntax.
    pupil.replace(pupil.find("\"student\":"), 10, "\"pupil\":");
    struct Case {
        std::string name, text, said;
    } cases[] = {
        {"c.csv", csv + row.substr(0, 40), "c.csv:3: the last record is cut short"},
        {"c.csv", csv + "\"2", "(head -n 2 "},
        {"c.csv", csv + row, "c.csv:3: sheet 1 is already on line 2"},
        {"j.jsonl", jsonl + jsonl.substr(0, 40), "j.jsonl:2: the last record is cut short"},
        {"j.jsonl", jsonl + jsonl, "j.jsonl:2: sheet 1 is already on line 1"},
        {"j.jsonl", pupil, "j.jsonl:1: this record was written with another job or form"},
    };
    for (const Case& c : cases) {
        const fs::path file = WriteFile(dir / c.name, c.text);
        const std::string option = c.name == "c.csv" ? " --csv " : " --jsonl ";
        EXPECT_EQ(Run("read " + job.string() + " -n 1 --append" + option + file.string()), 1);
        EXPECT_NE(Err().find(c.said), std::string::npos) << c.said << "\n" << Err();
        EXPECT_EQ(Slurp(file), c.text);
    }
    // The single sheet in the trace is that of the first run, so all six refusals came before the
    // feeder was used.
    EXPECT_EQ(Count(Slurp(dir / "sim.log"), "-> FA 24"), 1) << "no sheet went through";
    // The files of the first run continue from sheet 2.
    ASSERT_EQ(Run("read " + job.string() + " -n 1 --append --csv " + (dir / "r.csv").string() +
                  " --jsonl " + (dir / "r.jsonl").string()),
              0)
        << Err();
    EXPECT_NE(Slurp(dir / "r.jsonl").find("{\"sheet\":2,"), std::string::npos);
    EXPECT_NE(Slurp(dir / "r.csv").find("\r\n\"2\",\""), std::string::npos);
}

// A small file system of its own, for a disk that fills; unmounted by the destructor.
class SmallDisk {
  public:
    // A user who is not root, or a system that refuses the mount, leaves `mounted` false, and the
    // path is then an ordinary directory without a size limit. Callers have to look at `mounted`
    // before they count on the disk filling up.
    explicit SmallDisk(const fs::path& at) : path(at) {
        fs::create_directories(path);
        mounted =
            geteuid() == 0 &&
            std::system(("mount -t tmpfs -o size=64k quil-test " + path.string() + " 2>/dev/null")
                            .c_str()) == 0;
    }
    // The object is local to the test body, so this runs before TearDown removes the directory,
    // which could not be deleted while something is mounted in it.
    ~SmallDisk() {
        if (mounted) std::system(("umount " + path.string()).c_str());
    }
    bool ReadOnly() { return std::system(("mount -o remount,ro " + path.string()).c_str()) == 0; }
    fs::path path;
    bool mounted = false;
};

TEST_F(Station, AFullDiskLeavesWholeRecordsAndTheLostSheetIsNotCountedAsRead) {
    StartReader(Sheets(40));
    SmallDisk disk(dir / "small");
    const fs::path job = WriteFile(dir / "exam.job.toml", kJob);
    fs::create_directories(dir / "limited");
    // A disk that fills (a tmpfs of 64 KB, root only), and a file size limit that any user has:
    // the run's own write fails either way, in the middle of a JSON Lines record.
    struct Case {
        // `before` is shell text run ahead of quil. Going over a file size limit normally kills
        // the process with SIGXFSZ; ignoring that signal, which exec passes on, makes the write
        // fail with an error the program can report. In the shell's 512-byte blocks, 256 is 131072
        // bytes.
        std::string where, before, said;
        bool runs;
    } cases[] = {
        {"small", "", "No space left on device", disk.mounted},
        {"limited", "trap '' XFSZ; ulimit -f 256; ", "File too large", true},
    };
    for (const Case& c : cases) {
        if (!c.runs) continue;
        const fs::path jsonl = dir / c.where / "r.jsonl", csv = dir / c.where / "r.csv";
        // The inner shell is needed because Process starts only one command with "exec", while
        // trap and ulimit have to run first in the same process. The text stands in double quotes,
        // so it must not contain any itself.
        Process p("/bin/sh -c \"" + c.before + "exec " +
                      Quil("read " + job.string() + " --jsonl " + jsonl.string() + " --csv " +
                           csv.string()) +
                      "\"",
                  dir / "out", dir / "err");
        EXPECT_EQ(p.Wait(), 1) << c.where;
        // How many sheets fit depends on the size of the records, so the count is taken from the
        // CSV. With 9 rows saved, the message has to name sheet 10 and the summary 9 sheets read.
        const int rows = CsvRows(c.where + "/r.csv");
        ASSERT_GT(rows, 0) << c.where << Err();
        EXPECT_NE(Err().find(c.said), std::string::npos) << Err();
        EXPECT_NE(Err().find("sheet " + std::to_string(rows + 1) +
                             " went through the feeder but was not saved: feed it again"),
                  std::string::npos)
            << Err();
        const std::string summary = Slurp(dir / "out");
        EXPECT_NE(
            summary.find("sheets: " + std::to_string(rows) + ", read: " + std::to_string(rows)),
            std::string::npos)
            << summary;
        // The write fails inside a record, so the run has to take the unfinished part back, and
        // the lost sheet may not stay in one file while it is missing from the other.
        EXPECT_EQ(Python(WholeRecords(jsonl, csv, rows)), 0) << c.where;
    }
    // Placed after the loop so that the file size case, which needs no root, has been checked
    // before the test is reported as skipped.
    if (!disk.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here (root only)";

    // A file system that takes no file at all is found before a sheet goes through.
    ASSERT_TRUE(disk.ReadOnly());
    // The motor has already run for the filled disk, so its starts are counted first and the
    // refused run must not add one.
    const int fed = Count(Slurp(dir / "sim.log"), "start motor");
    EXPECT_EQ(Run("read " + job.string() + " --csv " + (disk.path / "n.csv").string()), 1);
    EXPECT_NE(Err().find("Read-only file system"), std::string::npos) << Err();
    EXPECT_EQ(Count(Slurp(dir / "sim.log"), "start motor"), fed);
}

TEST_F(Station, AKilledRunLeavesOnlyWholeRecordsAndCanBeContinued) {
    StartReader(Sheets(10), "--baud 19200");
    const fs::path job = WriteFile(dir / "exam.job.toml", kJob);
    const std::string outputs = " --csv " + (dir / "r.csv").string() + " --jsonl " +
                                (dir / "r.jsonl").string() + " --xlsx " + (dir / "r.xlsx").string();
    Process quil(Quil("read " + job.string() + outputs), dir / "out", dir / "err");
    ASSERT_TRUE(WaitFor([&] { return Count(Slurp(dir / "sim.log"), "-> FA 24") >= 3; })) << Err();
    // SIGKILL cannot be caught, so nothing is tidied up: what the files hold now is what had been
    // written sheet by sheet. The wait below makes sure the process is gone before they are read.
    kill(quil.pid, SIGKILL);
    quil.Wait();
    // The workbook must not appear under its name half finished, so after a kill there is none.
    EXPECT_FALSE(fs::exists(dir / "r.xlsx"));
    // The JSON Lines row of the last sheet may not have come yet: the CSV is written first.
    int rows = CsvRows("r.csv");
    const int lines = Count(Slurp(dir / "r.jsonl"), "\n");
    ASSERT_TRUE(rows == lines || rows == lines + 1) << rows << " " << lines;
    std::string fixed = Slurp(dir / "r.csv");
    if (rows > lines) {
        // Drops the last CSV row. The search starts before the final line end and goes back to the
        // one that precedes the last row; adding 2 keeps that line end. From header, row 1 and row
        // 2 it leaves header and row 1, so both files end at the same sheet as --append needs.
        fixed.resize(fixed.rfind("\r\n\"", fixed.size() - 3) + 2);
        WriteFile(dir / "r.csv", fixed);
        rows = lines;
    }
    EXPECT_EQ(Python(WholeRecords(dir / "r.jsonl", dir / "r.csv", rows)), 0);
    // The lock of the killed run is no lock; the files continue after its last sheet.
    ASSERT_EQ(Run("read " + job.string() + " -n 1 --append --csv " + (dir / "r.csv").string() +
                  " --jsonl " + (dir / "r.jsonl").string()),
              0)
        << Err();
    EXPECT_EQ(Python(WholeRecords(dir / "r.jsonl", dir / "r.csv", rows + 1)), 0);
}

TEST(StationMessages, EveryAdviceIsInTheOperatorsGuide) {
    // The guide has to contain each advice word for word in both languages, so a change to the
    // table needs the same change in docs/cli.md. The code in the failure message tells which
    // entry differs.
    const std::string guide = Slurp(kSource + "/docs/cli.md");
    for (const auto& a : quil::cli::station::AdviceTable()) {
        EXPECT_NE(guide.find(a.english), std::string::npos) << a.code;
        EXPECT_NE(guide.find(a.chinese), std::string::npos) << a.code;
    }
}

TEST(StationPorts, APortThatRefusesThisUserIsNamed) {
    // The access check is passed in as a function, so the result depends neither on real
    // permissions nor on who runs the test. Only the path it refuses may come back; the one that
    // does not exist is not refused by it and must not be listed.
    const std::vector<std::string> candidates = {"/dev/null", "/nonexistent/ttyUSB9", "/dev/zero"};
    const auto denied = quil::cli::station::DeniedPorts(
        candidates, [](const std::string& path) { return path != "/dev/zero"; });
    EXPECT_EQ(denied, std::vector<std::string>{"/dev/zero"});
}

}  // namespace
