// The fault matrix: every command family against every fault the virtual reader can inject.
// For each cell: the error code the library reports, the time the call takes to return
// (against its read time-out plus 10%, with the request's own line time added), and that the
// next operation, made at once with no pause after the failure, succeeds with the reader's
// own data (a late reply of the faulted call is never taken for it). The matrix is printed as
// a table. Each family runs in a process of its own, all at once: a cell mostly waits for a
// time-out, so the families share the machine well.
//
// The time limit is asserted only with a generous bound (twice the limit plus 500 ms), so that
// a loaded CI machine stays green; the table shows every measured time against the exact limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exam_answers.h"
#include "sim_rig.h"

namespace quil::test {
namespace {

using sim::Fault;
using sim::FaultKind;

constexpr int kBytePauseMs = 3;  // the serial port's pause after every byte written
constexpr int kStartReadPauseMs = 10;

struct Family {
    const char* name;
    uint8_t code;      // the command the fault hits
    int timeoutMs;     // its read time-out
    int requestBytes;  // bytes written before the wait (the line time counts toward the limit)
};

const Family kFamilies[] = {
    {"start motor", 0x01, 2000, 2},  {"read status", 0x24, 3000, 2},
    {"sheet frame", 0x26, 2000, 4},  {"form download", 0x21, 333, 29},
    {"identity 0x48", 0x48, 333, 2}, {"syscmd 8 (0x46)", 0x46, 1000, 2},
};

struct FaultCase {
    const char* name;
    FaultKind kind;
    bool frameOnly;  // only sheet data carry a CRC or can stop part-way
};

const FaultCase kFaults[] = {
    {"silence", FaultKind::kNoReply, false},          {"late", FaultKind::kLate, false},
    {"truncated", FaultKind::kTruncate, false},       {"wrong code", FaultKind::kWrongCode, false},
    {"garbage", FaultKind::kGarbage, false},          {"bad CRC", FaultKind::kBadCrc, true},
    {"partial frame", FaultKind::kStopPartWay, true}, {"dropped line", FaultKind::kDropLine, false},
    {"overtaken", FaultKind::kOvertaken, false},
};

struct Cell {
    std::string family, fault;
    bool failed = false;
    bool correct = false;
    int code = 0;
    double ms = 0;
    double limitMs = 0;
    bool nextOk = false;
    std::string note;
};

// One family's cells against a virtual reader and a library of its own.
class FamilyBench {
  public:
    bool Start() {
        rig = std::make_unique<SimRig>();
        if (!rig->Start(ExamFormPath())) return false;
        for (int i = 0; i < 60; ++i) rig->reader.AddSheet(rig->Sheet('A', kExamAnswers, 100 + i));
        return true;
    }

    // Brings the last error code to 0 with an exchange that clears it (the version read).
    void ZeroError() {
        char version[8];
        rig->api->sysCmd(23, version);
    }

    // The operation of the family. Answers whether the call succeeded (its result is no
    // failure value) and, in `correct`, whether what it delivered is what the reader holds.
    bool Run(const Family& f, int& code, bool& correct) {
        ReaderApi& api = *rig->api;
        bool ok = false;
        switch (f.code) {
            case 0x01:
                api.startMotor();
                correct = ok = api.lastError() == 0;
                break;
            case 0x24:
            case 0x26:
                ok = api.read() == 0;
                correct = ok && rig->Result() == kExamAnswers;
                break;
            case 0x21:
                correct = ok = rig->LoadForm() == 0;
                break;
            case 0x48: {
                char serial[17] = {};
                const int n = api.getSerial(serial);
                ok = n >= 0;
                correct = n == 8 && std::string(serial) == "QS000001";
                if (ok && !correct) lastText = serial;
                break;
            }
            default: {
                uint8_t value[4] = {};
                ok = api.sysCmd(8, value) == 1;
                correct = ok && value[0] == 0xEE && value[1] == 0xFF && value[2] == 0xC0 &&
                          value[3] == 0x00;
                break;
            }
        }
        code = api.lastError();
        return ok;
    }

    Cell RunCell(const Family& f, const FaultCase& fc) {
        Cell cell;
        cell.family = f.name;
        cell.fault = fc.name;
        if (f.code == 0x21) rig->api->clear();  // the clear exchange itself stays fault-free
        Fault fault;
        fault.kind = fc.kind;
        fault.code = f.code;
        if (fc.kind == FaultKind::kLate || fc.kind == FaultKind::kOvertaken)
            fault.value = f.timeoutMs + 400;
        rig->reader.AddFault(fault);

        int waitMs = f.timeoutMs;
        // The head arrived: only the payload reads can wait, 333 ms each. A frame that stops
        // part-way costs the read that comes back short after its full time-out, and the one
        // after it that brings nothing.
        if (f.code == 0x26 && (fc.kind == FaultKind::kStopPartWay ||
                               fc.kind == FaultKind::kTruncate || fc.kind == FaultKind::kGarbage))
            waitMs = 2 * 333;
        const int fixedMs = f.requestBytes * kBytePauseMs +
                            (f.code == 0x24 || f.code == 0x26 ? kStartReadPauseMs : 0);
        cell.limitMs = 1.1 * waitMs + fixedMs;

        ZeroError();  // the error code shown is the faulted call's own
        const auto start = Clock::now();
        int code = 0;
        lastText.clear();
        cell.failed = !Run(f, code, cell.correct);
        cell.ms = MsSince(start);
        cell.code = code;
        if (!cell.failed && !cell.correct)
            cell.note = "success with other data: \"" + lastText + "\"";

        rig->reader.ClearFaults();  // a fault that did not fire must not hit the next cell
        if (fc.kind == FaultKind::kDropLine) {
            // The reader came back on a new device: search again.
            cell.note = rig->Connect() ? "search again, then" : "no reader after the drop, then";
        }
        int nextCode = 0;
        bool nextCorrect = false;
        ZeroError();
        cell.nextOk = Run(f, nextCode, nextCorrect) && nextCorrect;
        if (!cell.nextOk) cell.note += " next: code " + std::to_string(nextCode);
        return cell;
    }

  private:
    std::unique_ptr<SimRig> rig;
    std::string lastText;
};

// A cell as one line of text, for the way from a family's process to the test's.
std::string Flat(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string Serialize(const Cell& c) {
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "%d\t%d\t%d\t%.3f\t%.3f\t%d", c.failed ? 1 : 0,
                  c.correct ? 1 : 0, c.code, c.ms, c.limitMs, c.nextOk ? 1 : 0);
    return Flat(c.family) + "\t" + Flat(c.fault) + "\t" + numbers + "\t" + Flat(c.note) + "\n";
}

bool Deserialize(const std::string& line, Cell& c) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (int i = 0; i < 8; ++i) {
        const std::size_t tab = line.find('\t', at);
        if (tab == std::string::npos) return false;
        parts.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    c.family = parts[0];
    c.fault = parts[1];
    c.failed = parts[2] == "1";
    c.correct = parts[3] == "1";
    c.code = std::atoi(parts[4].c_str());
    c.ms = std::atof(parts[5].c_str());
    c.limitMs = std::atof(parts[6].c_str());
    c.nextOk = parts[7] == "1";
    c.note = line.substr(at);
    return true;
}

// Runs the cells of family `f` in a child process of its own; `out` receives one line a cell,
// or "setup failed". The families share nothing (each has its own pseudo-terminal, reader and
// library), so they run side by side and the matrix lasts as long as its longest family.
pid_t StartFamily(const Family& f, int& out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid != 0) {
        close(fds[1]);
        out = fds[0];
        return pid;
    }
    close(fds[0]);
    std::string text;
    {
        // Gone before _exit: the library closes its port and gives up the port's lock file,
        // which would otherwise keep the device's name locked until this process is reaped.
        FamilyBench bench;
        if (!bench.Start()) {
            text = "setup failed\n";
        } else {
            for (const FaultCase& fc : kFaults)
                if (!fc.frameOnly || f.code == 0x26) text += Serialize(bench.RunCell(f, fc));
        }
    }
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::fflush(stdout);
    _exit(0);
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

int ExpectedCode(const Family& f, const FaultCase& fc) {
    if (fc.kind == FaultKind::kBadCrc) return 20;
    // The serial read takes any non-zero count, the missing bytes as zero: a reader may send a
    // shorter plain serial, so a cut reply cannot be told from one and is used as it came.
    if (f.code == 0x48 && fc.kind == FaultKind::kTruncate) return 0;
    return 8;
}

TEST(FaultMatrix, EveryFamilyAgainstEveryFault) {
    std::vector<pid_t> pids;
    std::vector<int> outs;
    for (const Family& f : kFamilies) {
        int out = -1;
        const pid_t pid = StartFamily(f, out);
        ASSERT_GT(pid, 0) << f.name;
        pids.push_back(pid);
        outs.push_back(out);
    }
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        texts.push_back(ReadAll(outs[i]));
        int status = 0;
        waitpid(pids[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kFamilies[i].name;
    }
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Family& f = kFamilies[i];
        ASSERT_NE(texts[i], "setup failed\n") << f.name;
        std::size_t at = 0;
        for (const FaultCase& fc : kFaults) {
            if (fc.frameOnly && f.code != 0x26) continue;
            const std::size_t end = texts[i].find('\n', at);
            Cell cell;
            ASSERT_TRUE(end != std::string::npos &&
                        Deserialize(texts[i].substr(at, end - at), cell))
                << f.name << " / " << fc.name << ": the family's process gave no such cell";
            at = end + 1;
            ASSERT_EQ(cell.family, f.name);
            ASSERT_EQ(cell.fault, fc.name);
            const int expected = ExpectedCode(f, fc);
            if (expected == 0) {
                EXPECT_FALSE(cell.failed) << f.name << " / " << fc.name;
            } else {
                // Never a wrong result reported as success.
                EXPECT_FALSE(!cell.failed && !cell.correct) << f.name << " / " << fc.name;
                EXPECT_TRUE(cell.failed) << f.name << " / " << fc.name;
                EXPECT_EQ(cell.code, expected) << f.name << " / " << fc.name;
            }
            EXPECT_LT(cell.ms, 2 * cell.limitMs + 500) << f.name << " / " << fc.name;
            EXPECT_TRUE(cell.nextOk) << f.name << " / " << fc.name << ": " << cell.note;
            cells.push_back(cell);
        }
    }
    std::printf("\n%-16s %-14s %-8s %5s %9s %9s %-5s %-4s %s\n", "family", "fault", "result",
                "code", "ms", "limit ms", "in", "next", "note");
    // limit ms: the read time-out that the fault leaves waiting, plus 10%, plus the line time
    // of the request (3 ms a byte) and the 10 ms pause before a sheet's status.
    for (const Cell& c : cells)
        std::printf("%-16s %-14s %-8s %5d %9.1f %9.1f %-5s %-4s %s\n", c.family.c_str(),
                    c.fault.c_str(), c.failed ? "failed" : "ok", c.code, c.ms, c.limitMs,
                    c.ms <= c.limitMs ? "yes" : "NO", c.nextOk ? "ok" : "FAIL", c.note.c_str());
    std::fflush(stdout);
}

}  // namespace
}  // namespace quil::test
