// The quil program as a user runs it: exit codes, messages, CSV, JSON and PNG files, against
// the virtual reader on a pseudo-terminal.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kSource = QUIL_SOURCE_DIR;
// Built from kSource, so it must stay below it: globals in one source file are initialized in the
// order of their definitions.
const std::string kExam = kSource + "/examples/forms/exam.txt";

struct Outcome {
    // Stays outside the 0 to 255 range of real exit codes, so a run that did not end normally
    // matches no expected code.
    int exit = -1;
    std::string out, err;
};

// Binary mode keeps zero bytes and "\r\n" as written, which the CSV checks depend on. A file that
// cannot be opened gives an empty string.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Owns a fresh directory and removes it with everything inside. It should not be copied, because
// the copy's destructor would remove the same directory.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/quil-cli-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// Runs the program with the arguments (quoted for the shell here, by the test itself).
Outcome Quil(const std::string& args, const std::string& env = "QUIL_SERIAL_PORTS=/nonexistent") {
    // The directory goes away on return, so both outputs are read into the Outcome before that.
    TempDir t;
    const std::string out = (t.path / "out").string(), err = (t.path / "err").string();
    // The variable is set for this one command only. Its default names a port that does not exist,
    // so tests without a virtual reader behave the same on a machine with a real one. Input comes
    // from /dev/null, so the program cannot wait for someone to type, and neither output is a
    // terminal.
    const std::string line =
        env + " " + QUIL_PROGRAM + " " + args + " >" + out + " 2>" + err + " </dev/null";
    Outcome o;
    const int status = std::system(line.c_str());
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = Slurp(out);
    o.err = Slurp(err);
    return o;
}

// quil-sim on a pseudo-terminal, stopped by its pid when the test ends.
class VirtualReader {
  public:
    // Starts the simulator with its output on a pipe and takes the first line it prints as the
    // device path. The constructor blocks until that line arrives or the pipe closes. After a
    // failure the device stays empty, which is why tests assert on it before using Env.
    explicit VirtualReader(const std::string& deckPath) {
#ifdef QUIL_SIM_PROGRAM
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            execl(QUIL_SIM_PROGRAM, QUIL_SIM_PROGRAM, "--form", kExam.c_str(), "--deck",
                  deckPath.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // or flushing the buffers it inherited from the test process.
            _exit(127);
        }
        // The parent must drop its own write end, or fgets would wait forever when the child ends
        // without printing a line.
        close(fds[1]);
        std::FILE* from = fdopen(fds[0], "r");
        char line[256] = {};
        if (from != nullptr && std::fgets(line, sizeof line, from) != nullptr) {
            device = line;
            while (!device.empty() && device.back() == '\n') device.pop_back();
        }
        if (from != nullptr) std::fclose(from);
#else
        (void)deckPath;
#endif
    }
    ~VirtualReader() {
        // The pid is still -1 when no child was started, and kill with -1 would signal every
        // process the user is allowed to signal. After a real kill, waitpid makes sure the
        // simulator is gone before the test goes on.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string Env() const { return "QUIL_SERIAL_PORTS=" + device; }
    pid_t pid = -1;
    std::string device;
};

// 67 field characters of the exam form: ten digits, two digits, 50 answers, 5 combinations.
std::string ExamAnswers(char single, const std::string& multi = "AEFKO") {
    std::string a =
        "0123456789"
        "42";
    // With single == 0 the answers cycle through A to D for the first 40 questions and through A
    // to E for the last ten: q = 4 gives 'A', q = 44 gives 'E'. Any other value fills all 50
    // questions with that character.
    for (int q = 0; q < 50; ++q) a += single == 0 ? "ABCDE"[q % (q < 40 ? 4 : 5)] : single;
    return a + multi;
}

std::string DeckLine(const std::string& answers, const std::string& options = "") {
    std::string quoted = "\"";
    // A zero byte is written as the two characters \0, so the deck stays a text file. The answers
    // AB become A "AB" followed by the options.
    for (char c : answers) quoted += c == '\0' ? std::string("\\0") : std::string(1, c);
    return "A " + quoted + "\" " + options + "\n";
}

fs::path WriteFile(const fs::path& path, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a program is started on it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The picture's size and its RGB pixels, row by row from the top.
bool PngPixels(const fs::path& path, unsigned& width, unsigned& height,
               std::vector<png_byte>& pixels) {
    png_image image{};
    // libpng's simplified reader needs the version set and the rest of the structure zeroed before
    // the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    width = image.width;
    height = image.height;
    // The format has to be chosen before PNG_IMAGE_SIZE is used, because the size depends on it.
    // With RGB, pixel (x, y) starts at byte (y * width + x) * 3.
    image.format = PNG_FORMAT_RGB;
    pixels.assign(PNG_IMAGE_SIZE(image), 0);
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read;
}

// The CSV cells of one answer per column; a blank stands for an empty cell.
std::string CsvCells(const std::string& answers) {
    std::string out;
    // The answers "A B" become "A","","B", with each cell in quotes.
    for (std::size_t i = 0; i < answers.size(); ++i)
        out += (i ? ",\"" : "\"") +
               (answers[i] == ' ' ? std::string() : std::string(1, answers[i])) + "\"";
    return out;
}

// Decodes the whole picture and not just its head, so a file cut off in the middle fails here too.
bool PngSize(const fs::path& path, unsigned& width, unsigned& height) {
    std::vector<png_byte> pixels;
    return PngPixels(path, width, height, pixels);
}

// Counts newlines, so a last line without one is not counted.
int Lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The commands quil --help lists, from its Subcommands section.
std::vector<std::string> ListedCommands() {
    // Takes the first word of each line after the heading and stops at the first line without any
    // word. If the heading were missing, the list would be empty.
    std::istringstream help(Quil("--help").out);
    std::vector<std::string> names;
    bool in = false;
    for (std::string line; std::getline(help, line);) {
        if (line == "Subcommands:") {
            in = true;
        } else if (in) {
            std::istringstream words(line);
            std::string name;
            if (!(words >> name)) break;
            names.push_back(name);
        }
    }
    return names;
}

TEST(QuilCli, HelpOfEveryCommandShowsExamples) {
    const std::vector<std::string> listed = ListedCommands();
    // These names must be present, so an empty or wrongly parsed list cannot let the loop below
    // pass without checking anything. That loop follows the program's own list, so a new command
    // is covered as soon as the help shows it.
    for (const char* name : {"info", "check", "read", "render", "cmd", "score", "report"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    for (const std::string& command : listed) {
        if (command == "sim") continue;  // the virtual reader's own help (SimIsTheVirtualReader)
        const Outcome o = Quil(command + " --help");
        EXPECT_EQ(o.exit, 0) << command;
        EXPECT_NE(o.out.find("Examples:"), std::string::npos) << command;
        EXPECT_NE(o.out.find("quil " + command + " "), std::string::npos) << command;
        const Outcome zh = Quil("--lang zh " + command + " --help");
        EXPECT_EQ(zh.exit, 0) << command;
        EXPECT_NE(zh.out.find("用法"), std::string::npos) << command << "\n" << zh.out;
        // The Chinese help must replace the English heading and not merely add to it.
        EXPECT_EQ(zh.out.find("Usage"), std::string::npos) << command << "\n" << zh.out;
    }
    const Outcome o = Quil("--help");
    EXPECT_EQ(o.exit, 0);
    EXPECT_NE(o.out.find("Examples:"), std::string::npos);
}

TEST(QuilCli, WrongCommandLineIsAUsageError) {
    EXPECT_EQ(Quil("read").exit, 64);
    EXPECT_EQ(Quil("read " + kExam + " --type 4").exit, 64);
    const Outcome typo = Quil("raed x.txt");
    EXPECT_EQ(typo.exit, 64);
    EXPECT_NE(typo.err.find("unknown command \"raed\""), std::string::npos) << typo.err;
    // Zero, a word and a negative number all have to be refused while the command line is parsed;
    // no reader is available in this test.
    for (const char* count : {"0", "abc", "-3"}) {
        const Outcome o = Quil("read " + kExam + " -n " + count);
        EXPECT_EQ(o.exit, 64) << count;
        EXPECT_NE(o.err.find("wants a whole number of sheets"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("179769"), std::string::npos) << o.err;
    }
    const Outcome zh = Quil("--lang zh check --help");
    EXPECT_NE(zh.out.find("用法"), std::string::npos) << zh.out;
    EXPECT_NE(zh.out.find("选项"), std::string::npos) << zh.out;
    EXPECT_EQ(zh.out.find("Usage"), std::string::npos) << zh.out;
}

TEST(QuilCli, NoReaderExitsTwoAndNamesTheVariable) {
    // A form file is read before the search, so read names one that exists.
    for (const std::string& command :
         {std::string("info"), std::string("cmd \"\""), "read " + kExam}) {
        // Runs with the default environment of Quil, whose port does not exist, so the search
        // finds no reader.
        const Outcome o = Quil(command);
        EXPECT_EQ(o.exit, 2) << command;
        EXPECT_NE(o.err.find("QUIL_SERIAL_PORTS"), std::string::npos) << command;
    }
}

TEST(QuilCli, CheckDescribesEveryForm) {
    // The 67 fields expected below are also the length of the string ExamAnswers builds, so a
    // change to the exam form affects both.
    const Outcome o = Quil("check " + kExam);
    ASSERT_EQ(o.exit, 0) << o.err;
    for (const char* text :
         {"form A: 60 rows, format mark at row 60 column 1", "test line: row 1, columns 1 to 48",
          "fields: 67", "kind B, 10 fields, options \"8421\"", "options \"ABCDE\" (list 03)",
          "default form: none", "swap: none"})
        EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
    const Outcome two = Quil("check " + kSource + "/examples/forms/two-forms.txt");
    EXPECT_NE(two.out.find("form B: 52 rows"), std::string::npos) << two.out;
    EXPECT_NE(two.out.find("default form: A"), std::string::npos) << two.out;
}

TEST(QuilCli, CheckReportsTheStopLine) {
    TempDir t;
    struct Case {
        std::string lines;
        int line, code;
        std::string message, shown;
    } cases[] = {
        {"\"T A 060 01/\"\n\"M 001 1 48/\"\n", 2, 6, "command parameters error!",
         "\"M 001 1 48/\""},
        {"# remark\n\"T A 060 01/\"\n\"D 01 AB/\"\n\n\"D 01 CD/\"\n", 5, 23,
         "Redefined D command in same form!", "\"D 01 CD/\""},
        {"\"T A 060 01/\"\n\"F 000 03 U S 01 10 R/\"\x1b[2J\n", 2, 6, "command parameters error!",
         "\\x1B[2J"},
    };
    for (const Case& c : cases) {
        const fs::path form = WriteFile(t.path / "form.txt", c.lines);
        const Outcome o = Quil("check " + form.string());
        EXPECT_EQ(o.exit, 1);
        const std::string head = form.string() + ":" + std::to_string(c.line) + ": " + c.message +
                                 " (code " + std::to_string(c.code) + ")\n";
        // rfind with position 0 matches only at the start, so the message has to open the error
        // output.
        EXPECT_EQ(o.err.rfind(head, 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.shown), std::string::npos) << o.err;
    }
    const Outcome zh =
        Quil("--lang zh check " + WriteFile(t.path / "bad.txt", "\"G 00 01 01 01/\"\n").string());
    EXPECT_NE(zh.err.find(":1: 命令参数错! (代码 6)"), std::string::npos) << zh.err;
    EXPECT_EQ(Quil("check " + (t.path / "missing.txt").string()).exit, 1);
}

TEST(QuilCli, CheckWarnsWithLineColumnAndCaretAndExitsThree) {
    TempDir t;
    const fs::path form = WriteFile(t.path / "typo.txt",
                                    "\"T A 040 01/\"\n\"L 040 24 12/\"\n\"D 01 ABCD/\"\n"
                                    "\"F 005 03 U S 01 10 R/\"\n\"f 006 03 U S 01 10 R/\"\n");
    const Outcome o = Quil("check " + form.string());
    EXPECT_EQ(o.exit, 3) << o.err;
    // The opening quote is column 1, so the lowercase letter stands in column 2. The caret line
    // has the four blanks of the indent and one more for the quote.
    EXPECT_NE(o.err.find(form.string() + ":5:2: warning: lowercase 'f'"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("    \"f 006 03 U S 01 10 R/\"\n     ^\n"), std::string::npos) << o.err;
    // The same warning that gives exit code 3 above becomes a failure under --strict.
    EXPECT_EQ(Quil("check --strict " + form.string()).exit, 1);
    for (const char* name : {"exam.txt", "two-forms.txt", "exam-id.txt", "survey.txt"}) {
        const Outcome clean = Quil("check --strict " + kSource + "/examples/forms/" + name);
        EXPECT_EQ(clean.exit, 0) << name << "\n" << clean.err;
        EXPECT_EQ(clean.err, "") << name;
    }
    const Outcome dir = Quil("check " + t.path.string());
    EXPECT_EQ(dir.exit, 1);
    EXPECT_NE(dir.err.find("is a directory"), std::string::npos) << dir.err;
    // This device never reaches an end of file, so it has to be refused for its type before
    // anything tries to read it whole.
    const Outcome device = Quil("check /dev/zero");
    EXPECT_EQ(device.exit, 1);
    EXPECT_NE(device.err.find("is not a regular file"), std::string::npos) << device.err;
}

// The text with every run of blanks as one blank, for tables.
std::string Squeezed(const std::string& text) {
    // Only blanks are merged and newlines stay, so a pattern that starts with a newline still
    // matches the beginning of a table row.
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

TEST(QuilCli, CheckExplainListsEveryFieldWithWhatItGives) {
    const Outcome o = Quil("check --explain " + kSource + "/examples/forms/exam-id.txt");
    ASSERT_EQ(o.exit, 0) << o.err;
    // Squeezing the blanks keeps the expected rows independent of the column widths.
    const std::string table = Squeezed(o.out);
    // The ID digits first, leftmost column first, each starting at row 45; then the answers.
    for (const char* row : {"\n 1 S \"0123456789\" 45,3 L (row-1) *-0123456789\n",
                            "\n 6 S \"0123456789\" 45,8 L (row-1) *-0123456789\n",
                            "\n 36 S \"ABCD\" 16,12 U (column+1) *-ABCD\n"})
        EXPECT_NE(table.find(row), std::string::npos) << row << "\n" << o.out;
    const Outcome survey = Quil("check --explain " + kSource + "/examples/forms/survey.txt");
    // The four backslashes in the literal are two in the output, so the table shows a backslash
    // escaped. Counting it once, the last column has 32 characters, as many as the sets that five
    // options can form (2 to the power of 5).
    EXPECT_NE(
        Squeezed(survey.out)
            .find("\n 21 M \"ABCDE\" 12,3 U (column+1) .ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\\\]^_\n"),
        std::string::npos)
        << survey.out;
}

TEST(QuilCli, RenderDrawsAFormWithRulersTextAndAnyOfItsForms) {
    TempDir t;
    const fs::path png = t.path / "exam.png";
    const Outcome o = Quil("render " + kExam + " -o " + png.string());
    ASSERT_EQ(o.exit, 0) << o.err;
    unsigned w = 0, h = 0;
    std::vector<png_byte> pixels;
    ASSERT_TRUE(PngPixels(png, w, h, pixels));
    // The grid of 48 x 60 cells, with rulers beside it and a legend below.
    EXPECT_GT(w, 48u * 22);
    // At 22 pixels a cell the grid alone is 1320 high, so a picture with rulers and a legend must
    // be higher.
    EXPECT_GT(h, 60u * 22);
    // The title is text drawn by the font: dark pixels in the band above the rulers.
    int dark = 0;
    // Looks at the red value of each pixel in the top 24 rows, and counts those below 100 as dark.
    for (unsigned y = 0; y < 24; ++y)
        for (unsigned x = 0; x < w; ++x) dark += pixels[(y * w + x) * 3] < 100;
    EXPECT_GT(dark, 50);

    const std::string two = kSource + "/examples/forms/two-forms.txt";
    unsigned wa = 0, ha = 0, wb = 0, hb = 0;
    ASSERT_EQ(Quil("render " + two + " -o " + (t.path / "a.png").string()).exit, 0);
    ASSERT_EQ(Quil("render " + two + " --form B -o " + (t.path / "b.png").string()).exit, 0);
    ASSERT_TRUE(PngSize(t.path / "a.png", wa, ha));
    ASSERT_TRUE(PngSize(t.path / "b.png", wb, hb));
    // Subtracting the heights cancels what both pictures have around their grids and leaves 12
    // more rows of 22 pixels, which is 264.
    EXPECT_EQ(hb - ha, 12u * 22) << "form B has 52 rows, form A 40";
    const Outcome none = Quil("render " + two + " --form Z -o " + (t.path / "z.png").string());
    EXPECT_EQ(none.exit, 1);
    EXPECT_NE(none.err.find("no form Z; its forms: A B"), std::string::npos) << none.err;
}

TEST(QuilCli, RenderListsCellsOffTheSheet) {
    TempDir t;
    const fs::path form = WriteFile(t.path / "off.txt",
                                    "\"T A 040 01/\"\n\"L 040 24 12/\"\n\"D 01 AB/\"\n"
                                    "\"F 039 03 U S 01 03 R/\"\n");
    // The three fields start at row 39 of a 40-row form, so the third falls on row 41, and its
    // options A and B are the two cells off the sheet. The picture is still written and the exit
    // code stays 0.
    const Outcome o = Quil("render " + form.string() + " -o " + (t.path / "off.png").string());
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_NE(o.err.find("2 cells lie off the sheet"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("field 3, option B: row 41, column 4"), std::string::npos) << o.err;
}

// Skipping in SetUp keeps the test body from running. Without the simulator the device would be
// empty, and each body that asserts on it would fail instead of being skipped.
class QuilCliReader : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef QUIL_SIM_PROGRAM
        GTEST_SKIP() << "the virtual reader is not built";
#endif
    }
    // As a member it outlives the VirtualReader inside a test body, so the deck file is still
    // there while the simulator runs.
    TempDir t;
};

TEST_F(QuilCliReader, InfoPrintsWhatTheReaderReports) {
    // The deck sets the firmware and the item count, so the values checked below can only have
    // come from the virtual reader.
    VirtualReader sim(WriteFile(t.path / "d.deck", "firmware 3.7\nitems 48\n"));
    ASSERT_FALSE(sim.device.empty());
    const Outcome o = Quil("info", sim.Env());
    ASSERT_EQ(o.exit, 0) << o.err;
    for (const std::string& text :
         {"port:            " + sim.device, std::string("serial number:"),
          std::string("firmware:        3.7"), std::string("item count:      48")})
        EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
}

TEST_F(QuilCliReader, SimIsTheVirtualReader) {
    const Outcome o = Quil("sim --help");
    EXPECT_EQ(o.exit, 0);
    for (const char* text : {"--deck FILE", "--fault FAULT", "Examples:", "Exit codes:"})
        EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
    const Outcome bad = Quil("sim --deck");
    EXPECT_EQ(bad.exit, 64);
    EXPECT_NE(bad.err.find("--deck wants a value"), std::string::npos) << bad.err;
}

TEST_F(QuilCliReader, CmdSendsOneCommandString) {
    VirtualReader sim(WriteFile(t.path / "d.deck", DeckLine(ExamAnswers(0))));
    ASSERT_FALSE(sim.device.empty());
    // The single quotes are for the shell: the program gets one empty argument, not none.
    const Outcome empty = Quil("cmd ''", sim.Env());
    EXPECT_EQ(empty.exit, 0);
    EXPECT_EQ(empty.out, "OK\n");
    const Outcome load = Quil("cmd 'S " + kExam + "/'", sim.Env());
    EXPECT_EQ(load.out, "OK\n");
    const Outcome bad = Quil("cmd 'S /nonexistent/form.txt'", sim.Env());
    EXPECT_EQ(bad.exit, 1);
    // A command that fails prints its error code in place of OK, and the program exits with 1.
    EXPECT_EQ(bad.out, "21\n");
    // Several commands in order over one connection: load, read, the form letter.
    const Outcome run = Quil("cmd 'S " + kExam + "/' 'R/' '001'", sim.Env());
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "OK\nOK\nA\n");
    const Outcome stops = Quil("cmd 'S /nonexistent/form.txt' '001'", sim.Env());
    EXPECT_EQ(stops.exit, 1);
    // The output ends after the failed load. Had the second command been sent as well, another
    // line would follow.
    EXPECT_EQ(stops.out, "21\n");
}

TEST_F(QuilCliReader, ReadWritesEverySheetAndGoesOnAfterAFailure) {
    const std::string clean = ExamAnswers(0);
    // The length is given because a string built from the literal alone would stop at the zero
    // byte.
    const std::string withZero = ExamAnswers(0, std::string("AB\0CD", 5));
    const fs::path deck =
        WriteFile(t.path / "d.deck", DeckLine(clean) + DeckLine(ExamAnswers('-')) + "status 3\n" +
                                         DeckLine(ExamAnswers('*')) + DeckLine(withZero) +
                                         DeckLine(clean, "faint=all"));
    VirtualReader sim(deck);
    ASSERT_FALSE(sim.device.empty());
    const fs::path csv = t.path / "r.csv", images = t.path / "img";
    const Outcome o = Quil("read " + kExam + " --csv " + csv.string() + " --images " +
                               images.string() + " --expect " + deck.string(),
                           sim.Env());
    // The third sheet fails, yet the exit code is 0: the deck expects that status, so all six
    // sheets match.
    ASSERT_EQ(o.exit, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("sheets: 6, read: 5, failed: 1"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Double page (code 3): 1"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("deck: 6 of 6 sheets matched"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("sheets per hour:"), std::string::npos);
    EXPECT_EQ(o.err.find('\r'), std::string::npos) << "no progress line off a terminal";

    const std::string table = Slurp(csv);
    // One heading line and six sheets, because the sheet that failed gets a row too.
    EXPECT_EQ(Lines(table), 7);
    // The multiple-answer fields show their option sets, as with a job.
    const std::string sets = ",\"A\",\"A+B\",\"A+C\",\"A+B+C\",\"A+B+C+D\"\r\n";
    // The first 62 characters are the ten and two digits and the 50 single answers. The last five,
    // AEFKO, are checked separately because the table shows them as option sets: E stands for A+B
    // and K for A+B+C.
    EXPECT_NE(table.find("\"A\",\"ok\",\"0\",\"\"," + CsvCells(clean.substr(0, 62)) + sets),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("\"3\",\""), std::string::npos) << table;
    // The failed sheet keeps all 67 answer columns, each of them empty, so its row lines up with
    // the others.
    EXPECT_NE(table.find("\"\",\"refeed\",\"3\",\"Double page\"," + CsvCells(std::string(67, ' ')) +
                         "\r\n"),
              std::string::npos)
        << table;
    // The field whose code is the byte 0 holds the set E alone.
    EXPECT_NE(table.find(CsvCells(withZero.substr(0, 64)) + ",\"E\",\"C\",\"D\"\r\n"),
              std::string::npos)
        << table;
    // Sheet 3 is left out because it failed. The pictures have 12 pixels a cell and nothing around
    // the grid, so they measure exactly 576 x 720.
    for (int sheet : {1, 2, 4, 5, 6}) {
        unsigned w = 0, h = 0;
        char name[32];
        std::snprintf(name, sizeof name, "sheet-%04d.png", sheet);
        ASSERT_TRUE(PngSize(images / name, w, h)) << name;
        EXPECT_EQ(w, 48u * 12);
        EXPECT_EQ(h, 60u * 12);
    }
    EXPECT_FALSE(fs::exists(images / "sheet-0003.png"));
}

// A blocked sheet (reader status 7) shares its code with a sheet of no known row count, but
// the reader sent no raster for it: nothing of the sheet before may be shown as its own.
TEST_F(QuilCliReader, ABlockedSheetShowsNoAnswersOfTheSheetBefore) {
    // The good sheet has to come first: its answers and raster are what could wrongly appear again
    // for the blocked one.
    const fs::path deck = WriteFile(t.path / "d.deck", DeckLine(ExamAnswers(0)) + "status 7\n");
    VirtualReader sim(deck);
    ASSERT_FALSE(sim.device.empty());
    const fs::path csv = t.path / "r.csv", images = t.path / "img";
    const Outcome o = Quil("read " + kExam + " --csv " + csv.string() + " --images " +
                               images.string() + " --expect " + deck.string(),
                           sim.Env());
    ASSERT_EQ(o.exit, 0) << o.out << o.err;
    const std::string table = Slurp(csv);
    EXPECT_NE(table.find("\"\",\"refeed\",\"7\",\"Head-A page blocked or sync-mark error!\"," +
                         CsvCells(std::string(67, ' ')) + "\r\n"),
              std::string::npos)
        << table;
    EXPECT_TRUE(fs::exists(images / "sheet-0001.png"));
    // No raster came for the second sheet, so there must be no picture of it, while its CSV row
    // still exists with empty answers.
    EXPECT_FALSE(fs::exists(images / "sheet-0002.png"));
}

TEST_F(QuilCliReader, JsonCarriesTheBytesEscaped) {
    const std::string withZero = ExamAnswers(0, std::string("AB\0CD", 5));
    VirtualReader sim(WriteFile(t.path / "d.deck", DeckLine(withZero) + "status 3\n"));
    ASSERT_FALSE(sim.device.empty());
    const fs::path jsonl = t.path / "r.jsonl";
    const Outcome o =
        Quil("read " + kExam + " --json --type 1 --jsonl " + jsonl.string(), sim.Env());
    ASSERT_EQ(o.exit, 0) << o.err;
    // The whole JSON document is a single line, even with two sheets in it.
    EXPECT_EQ(Lines(o.out), 1);
    EXPECT_NE(o.out.find("\"answers\":\"A" + withZero.substr(0, 64) + "\\u0000CD\""),
              std::string::npos);
    EXPECT_NE(o.out.find("\"ok\":false,\"code\":3,\"message\":\"Double page\""), std::string::npos);
    EXPECT_NE(o.out.find("\"summary\":{\"sheets\":2,\"read\":1,\"failed\":1}"), std::string::npos);
    // Each sheet is its JSON Lines record, followed by the letter and the result text of --type.
    std::istringstream lines(Slurp(jsonl));
    int records = 0;
    for (std::string line; std::getline(lines, line); ++records) {
        ASSERT_FALSE(line.empty());
        // Without its closing brace the record is a prefix of the longer object in the JSON
        // output, where the letter follows next.
        line.pop_back();  // the closing brace
        EXPECT_NE(o.out.find(line + ",\"letter\":"), std::string::npos) << line;
    }
    // An empty file would pass the loop without a single check, so the number of records is tested
    // as well.
    EXPECT_EQ(records, 2);
}

TEST_F(QuilCliReader, CountStopsTheRunAndADeckMismatchFails) {
    const fs::path deck =
        WriteFile(t.path / "d.deck", DeckLine(ExamAnswers(0)) + DeckLine(ExamAnswers('-')));
    // Expects blank marks where the reader's first sheet has letters, so the comparison has to
    // fail even though the sheet itself is read.
    const fs::path wrong = WriteFile(t.path / "w.deck", DeckLine(ExamAnswers('-')));
    VirtualReader sim(deck);
    ASSERT_FALSE(sim.device.empty());
    // The virtual reader holds two sheets, so a total of one shows that -n ended the run and not
    // an empty feeder. The exit code 1 then comes from the mismatch alone.
    const Outcome o = Quil("read " + kExam + " -n 1 --expect " + wrong.string(), sim.Env());
    EXPECT_EQ(o.exit, 1);
    EXPECT_NE(o.out.find("sheets: 1, read: 1"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("deck: 0 of 1 sheets matched"), std::string::npos) << o.out;
}

}  // namespace
