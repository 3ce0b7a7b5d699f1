// The commands of the quil program. Each returns the process exit code.
#pragma once

#include <string>
#include <vector>

namespace quil {
class CReader;
class CFormSet;
struct CFormLoadReport;
}  // namespace quil

namespace quil::cli {

namespace marking {
struct Record;
}

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;       // a bad form file, a failed command, answers off the deck
constexpr int kExitNoReader = 2;     // no reader answered the search
constexpr int kExitFeederEmpty = 3;  // quil read: the feeder was empty, no sheet was read
constexpr int kExitWarnings = 3;     // quil check: the form loads, with warnings
constexpr int kExitUsage = 64;       // the command line itself is wrong

// Where quil read takes its sheets from when it is not the reader (quil scan's pages).
class SheetSource {
  public:
    virtual ~SheetSource() = default;
    // Takes the forms the run loaded into the reader's form set, without a device. False with
    // the reason printed.
    virtual bool Start(CReader& reader, const CFormSet& forms, const CFormLoadReport& report) = 0;
    // The next sheet into the reader, as CReader::ReadSheet leaves it; `decoded` tells whether
    // a raster came. False with lastError kNoSheet when there is none left.
    virtual bool Next(CReader& reader, bool& decoded) = 0;
    // The plain words of why the last sheet was refused before it had a raster; else empty.
    virtual std::string Refusal() const = 0;
    // What the operator should do about the last sheet, which failed with `message`.
    virtual std::string Advice(const std::string& message) const = 0;
    // The summary's words for a failure code, the source's own codes included.
    virtual std::string CodeText(int code) const = 0;
    // Columns of the source's own after the job's (quil scan's sheet_id), and their values for
    // the last sheet's record.
    virtual std::vector<std::string> Columns() const { return {}; }
    virtual void AddColumns(marking::Record&) const {}
};

struct ReadOptions {
    std::string form;  // a form file, or a job file (*.toml) that names one
    int count = 0;     // 0: until the reader has no sheet
    std::string csv;
    bool json = false;
    std::string images;
    int type = 0;
    std::string expect;  // a deck whose answers the sheets are checked against
    std::string jsonl, xlsx, refeed;
    bool force = false, append = false;  // what to do with output files that exist
    bool wait = false;                   // keep polling an empty feeder until stopped
    SheetSource* source = nullptr;       // null: the reader
};

struct CheckOptions {
    std::string path;
    bool strict = false;   // warnings exit 1 as refusals do
    bool explain = false;  // a table of every form's fields instead of its blocks
    bool json = false;     // a job file: its forms, columns and key as JSON
};

struct RenderOptions {
    std::string form;
    std::string letter;  // the form to draw; empty: the first form, or the one a sheet matches
    std::string sheet;
    std::string output;
};

struct ScoreOptions {
    std::string job, corrections, csv, xlsx, jsonl, gradebook;
    std::vector<std::string> results;  // one file per station, read in this order
    double doubt = 1.0;
    bool reviewBlanks = false;    // the review list takes answers read blank too
    bool formMismatchOk = false;  // score results read with another form all the same
    bool force = false;           // replace output files that exist
    bool quiet = false;           // no progress line
};
struct ReportOptions {
    std::string job, corrections, output;
    std::vector<std::string> results;
    double doubt = 1.0;
    bool reviewBlanks = false;
    bool formMismatchOk = false;
    bool force = false;  // replace the report quil wrote in that directory before
    bool quiet = false;
    unsigned jobs = 0;  // threads for the sheets' pages and pictures; 0: the hardware's
};

struct ReviewOptions {
    std::string job, results, corrections, operatorName;
    int port = 0;  // 0: a free port the system picks
    double doubt = 1.0;
    bool reviewBlanks = false;
};
// The serial devices the search tries when QUIL_SERIAL_PORTS is not set, in its order, for the
// help and the messages ("/dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*").
std::string SearchedDevices();

int RunInfo();
int RunCheck(const CheckOptions& options);
int RunCheckJob(const std::string& path, bool json = false);
int RunRead(const ReadOptions& options);
int RunRender(const RenderOptions& options);
// Sends the command strings in order over one connection; stops at the first that fails.
int RunCmd(const std::vector<std::string>& commands);
int RunSim(const std::vector<std::string>& args);
int RunScore(const ScoreOptions& options);
// What a command that ran out of memory says ("quil score: out of memory ..."): kExitFailed.
int OutOfMemory(const char* command);
int RunReport(const ReportOptions& options);
// Serves the review page on 127.0.0.1 until Ctrl-C.
int RunReview(const ReviewOptions& options);

// The program's one reader object; the search runs on the first Connect.
CReader& Reader();
// Searches for a reader; prints why on failure.
bool Connect(CReader& reader);

// Prints the report of a failed form load: FILE:LINE: message (code N) and the line.
void PrintLoadFailure(const std::string& path, int code);
// Says so and answers true when `path` is a directory, a device or a pipe: no form file.
bool RefuseDirectory(const std::string& path);

}  // namespace quil::cli
