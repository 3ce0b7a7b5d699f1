// The files a reading run writes: CSV, JSON Lines, xlsx and the list of sheets to feed again.
// Every file is claimed (locked, its directory checked, a temporary file made) before the
// motor starts. Each sheet's row goes to every file whole as soon as it is read; the files
// take their names at the first row (the xlsx, whose rows are written as they come, at the
// end). No existing file is replaced unless asked, and a file continued with --append is
// checked first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/quil/marking/results.h"
#include "tools/quil/output_file.h"

struct lxw_workbook;
struct lxw_worksheet;

namespace quil::cli::station {

using cli::Existing;

// One sheet as the outputs show it: the program's one sheet record. Its `form` is the raw
// letter (empty when the sheet matched no form), `result` the field characters when the sheet
// decoded, `message` the catalogue's English text and `advice` what the operator should do
// when it was refused, `columns` this sheet's columns in order, `fieldCount` 0 for a refused
// sheet.
using Record = marking::Record;

struct Summary {
    int sheets = 0, good = 0;
    int firstNumber = 1;
    std::string started, ended;
    bool interrupted = false, feederEmpty = false;
};

struct OutputPaths {
    std::string csv, jsonl, xlsx, refeed;
};

// The columns a run adds after the named ones: the student's name when the job names a class
// list, and the score when it has a key.
struct Extra {
    bool scores = false;
    bool names = false;
};

class Outputs {
  public:
    // With `extra`, every row ends in the column name, then score, max and percent.
    Outputs(OutputPaths paths, std::vector<std::string> header, Existing existing,
            Extra extra = {});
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
    bool Write(const Record& row, std::string& error);
    // Closes the xlsx and puts every file in place; a file that got no row is not made.
    bool Finish(const Summary& summary, std::string& error);

    // The sheets the workbook takes under its header row: a worksheet's rows less one (fewer
    // in tests). The sheet after the last is refused, to no file, rather than left out of it.
    std::uint32_t workbookRows = kWorkbookRows;
    static constexpr std::uint32_t kWorkbookRows = 1048575;

  private:
    bool CheckAppend(const std::string& path, int& last, std::string& error) const;
    bool StartXlsx(std::string& error);
    void XlsxRow(const Record& row);
    bool WriteXlsx(const Summary& summary, std::string& error);

    OutputPaths paths;
    std::vector<std::string> header;
    Existing existing;
    Extra extra;
    std::map<char, std::vector<std::string>> expected;
    int nextNumber = 1;
    OutputFile csv, jsonl, xlsx, refeed;
    OutputSet claimed;  // the four, none named twice
    // The workbook, written a row at a time as the sheets come (libxlsxwriter's constant
    // memory mode): a long run holds no sheet after it is saved.
    lxw_workbook* book = nullptr;
    lxw_worksheet* rows = nullptr;
    std::uint32_t xlsxRows = 0;  // sheets written to the workbook
};

// The CSV line of a header or a row (RFC 4180: every field quoted, CR LF at the end).
std::string CsvHeaderLine(const std::vector<std::string>& header, Extra extra = {});
std::string CsvRowLine(const std::vector<std::string>& header, const Record& row, Extra extra = {});
// The columns a scored run adds after the named ones.
const std::vector<std::string>& ScoreColumns();
// The JSON Lines object of a record, without the line end: the record's serialization, which
// marking::ParseRecord reads back.
std::string JsonlLine(const Record& row);

// The current time as UTC, 2026-12-23T19:30:05Z.
std::string UtcNow();

}  // namespace quil::cli::station
