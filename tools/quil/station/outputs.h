// The files a reading run writes: CSV, JSON Lines, xlsx and the list of sheets to feed again.
// Each sheet's row goes to every file as soon as it is read (the xlsx, written whole, is
// rewritten from the kept rows at the end); no existing file is replaced unless asked.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quil::cli::station {

enum class Existing { kRefuse, kForce, kAppend };

// One sheet as the outputs show it.
struct Row {
    int number = 0;
    std::string time;  // UTC, 2026-12-23T19:30:05Z
    char form = 0;     // the form letter; 0 when the sheet matched no form
    bool ok = false;
    int code = 0;
    std::string message;                     // the catalogue's English text when not ok
    std::string advice;                      // what the operator should do, when not ok
    std::string result;                      // the field characters, when the sheet decoded
    std::vector<std::string> names, values;  // this sheet's columns, in order
    std::string fieldsJson, rasterJson;      // JSON values for the JSON Lines, may be empty
    // Where the row comes from: the job's name, the form file's SHA-256 and the field count of
    // the sheet's form (0 when the sheet was refused).
    std::string job, formSha256;
    int fieldCount = 0;
    // Multiple-answer columns show option sets; their combination characters, by column.
    std::vector<std::pair<std::string, std::string>> codes;
    bool scored = false;  // scored against the job's key
    double score = 0, max = 0, percent = 0;
};

struct Summary {
    int sheets = 0, good = 0;
    int firstNumber = 1;
    std::string started, ended;
    bool interrupted = false, feederEmpty = false;
};

struct OutputPaths {
    std::string csv, jsonl, xlsx, refeed;
};

class Outputs {
  public:
    // With `scores`, every row ends in the columns score, max and percent.
    Outputs(OutputPaths paths, std::vector<std::string> header, Existing existing,
            bool scores = false);
    ~Outputs();

    // Checks every file before the run: refuses an existing one (unless forced), and for
    // --append reads the last sheet number and checks the CSV's columns. False with the reason.
    bool Prepare(std::string& error);
    // The number the next sheet gets: 1, or one after the last sheet already in the files.
    int NextNumber() const { return nextNumber; }

    // Writes and flushes the row to every file (opening them at the first row). False with the
    // reason when a file cannot be written.
    bool Write(const Row& row, std::string& error);
    // Writes the xlsx from the kept rows and closes every file.
    bool Finish(const Summary& summary, std::string& error);

    // The temporary file of an xlsx being written, for removal by a second interruption.
    static const char* PendingFile();

  private:
    bool Open(std::string& error);
    bool WriteXlsx(const Summary& summary, std::string& error);

    OutputPaths paths;
    std::vector<std::string> header;
    Existing existing;
    bool scores;
    int nextNumber = 1;
    bool opened = false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> csv, jsonl, refeed;
    std::vector<Row> kept;  // for the xlsx
};

// The CSV line of a header or a row (RFC 4180: every field quoted, CR LF at the end).
std::string CsvHeaderLine(const std::vector<std::string>& header, bool scores = false);
std::string CsvRowLine(const std::vector<std::string>& header, const Row& row, bool scores = false);
// The columns a scored run adds after the named ones.
const std::vector<std::string>& ScoreColumns();
// The JSON Lines object of a row, without the line end.
std::string JsonlLine(const Row& row);

// The current time as UTC, 2026-12-23T19:30:05Z.
std::string UtcNow();

}  // namespace quil::cli::station
