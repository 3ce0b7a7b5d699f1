// The files a reading run writes: CSV, JSON Lines, xlsx and the list of sheets to feed again.
// Every file is claimed (locked, its directory checked, a temporary file made) before the
// motor starts. Each sheet's row goes to every file whole as soon as it is read; the files
// take their names at the first row (the xlsx, written whole, at the end). No existing file is
// replaced unless asked, and a file continued with --append is checked first.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/quil/output_file.h"

namespace quil::cli::station {

using cli::Existing;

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

    // The column names each form letter gives its rows: a continued JSON Lines file must have
    // been written with the same.
    void ExpectColumns(std::map<char, std::vector<std::string>> columns);

    // Claims every file before the run: refuses an output that is one of `inputs`, that is
    // named twice, that another run is writing or that exists (unless forced or continued);
    // for --append checks that every record in the file is whole, of this run's columns, and
    // numbered once, and takes the number after the highest. False with the reason.
    bool Prepare(const std::vector<std::string>& inputs, std::string& error);
    // The number the next sheet gets: 1, or one after the last sheet already in the files.
    int NextNumber() const { return nextNumber; }

    // Writes the row whole to every file, or (when one cannot take it) to none of them. False
    // with the reason.
    bool Write(const Row& row, std::string& error);
    // Writes the xlsx from the kept rows and puts every file in place; a file that got no row
    // is not made.
    bool Finish(const Summary& summary, std::string& error);

  private:
    bool CheckAppend(const std::string& path, int& last, std::string& error) const;
    bool WriteXlsx(const Summary& summary, std::string& error);

    OutputPaths paths;
    std::vector<std::string> header;
    Existing existing;
    bool scores;
    std::map<char, std::vector<std::string>> expected;
    int nextNumber = 1;
    OutputFile csv, jsonl, xlsx, refeed;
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
