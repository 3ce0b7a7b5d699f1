// The saved results of a run: one record per sheet, as `quil read --jsonl` writes them. The
// record is the program's one shape of a read sheet: the station builds it once from the
// library's sheet, its outputs and scoring take it, and its JSON Lines line is its
// serialization (station/outputs.h writes it, ParseRecord reads it back).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quil::cli::marking {

constexpr std::size_t kMaxRecordBytes = 4u << 20;  // one line of the results file
constexpr int kMaxRasterSide = 256;                // cells per side
constexpr int kMaxSheetNumber = 999999999;         // nine digits

struct Option {
    int row = 0, column = 0;
    std::string label;
    int intensity = 0;
    bool marked = false;
    double bound = 0;
};

struct Field {
    int number = 0;
    std::string column;
    char kind = 'S';
    std::string character;  // the result character, as text
    std::string verdict;    // "blank", "single" or "multiple"
    double margin = -1;     // -1: unbounded (null in the file)
    bool unbounded = true;
    bool faint = false;
    double bound = 0;
    std::vector<Option> options;
};

// The program's one raster: row 1 first, as the library hands it out.
struct Raster {
    int rows = 0, columns = 0;
    std::vector<unsigned char> cells;  // row by row from row 1, intensities 0..15
    int At(int row, int column) const {
        if (row < 1 || row > rows || column < 1 || column > columns) return -1;
        return cells[static_cast<std::size_t>(row - 1) * columns + column - 1];
    }
};

struct Record {
    int sheet = 0;
    std::string time, form, result, message;
    bool ok = false;
    int code = 0;
    std::vector<std::pair<std::string, std::string>> columns;  // in file order
    // Where the record comes from: the job's name, the form file's SHA-256, the form's field
    // count (-1 when the record does not say: results of an older quil read).
    std::string job, formSha256;
    int fieldCount = -1;
    // The combination characters of multiple-answer columns, which "columns" shows as sets.
    std::vector<std::pair<std::string, std::string>> codes;
    std::vector<Field> fields;
    Raster raster;
    // The student's name from the job's class list (`named`): empty for an id the list lacks.
    bool named = false;
    std::string name;
    bool scored = false;  // scored against the job's key as it was read
    double score = 0, max = 0, percent = 0;
    // What the operator should do about a refused sheet: shown and put in the refeed list,
    // not saved in the record.
    std::string advice;

    const std::string* Column(const std::string& name) const;
    std::string* Column(const std::string& name);
    const Field* FieldOf(const std::string& column) const;
    const std::string* Code(const std::string& column) const;

    // The places of the columns and fields ordered by their names, as ParseRecord makes them; a
    // record whose columns or fields were added to since is searched instead.
    std::vector<std::uint32_t> columnIndex, fieldIndex;
    void MakeIndex();
};

// The record lines of results files, in order, numbered from 1 in each file, each within
// kMaxRecordBytes; lines of white space alone hold no record and are passed over. What
// ReadResults parses, and what threads that parse lines of their own take.
class ResultLines {
  public:
    explicit ResultLines(const std::vector<std::string>& paths) : paths_(paths), block_(kBlock) {}
    ~ResultLines();
    ResultLines(const ResultLines&) = delete;
    ResultLines& operator=(const ResultLines&) = delete;

    // The next record line with its file (its place in `paths`) and line number; false at the
    // end of the last file (`error` empty), or on a failure with the reason in `error`
    // ("FILE:LINE: the line is longer than ..." or "FILE: <the system's words>").
    bool Next(std::string& line, std::size_t& file, int& number, std::string* error);

  private:
    static constexpr std::size_t kBlock = 1u << 20;
    bool Line(std::string& line, bool& tooLong);  // the next line of the open file
    const std::vector<std::string>& paths_;
    std::size_t file_ = 0;
    std::FILE* open_ = nullptr;
    int number_ = 0;
    std::vector<char> block_;
    std::size_t at_ = 0, filled_ = 0;
};

// Reads results files a record at a time, in file order: every line a complete record, every
// sheet number once over all the files. A line that is not is an error naming FILE:LINE.
// `take` gets each record with its file and line and may keep it (by moving from it); false
// stops the reading with the reason in `error`. Memory does not grow with the files.
using RecordSink =
    std::function<bool(Record& record, const std::string& path, int line, std::string* error)>;
bool ReadResults(const std::vector<std::string>& paths, const RecordSink& take, std::string* error);
// Reads a results file whole into `records`, as ReadResults checks it.
bool LoadResults(const std::string& path, std::vector<Record>& records, std::string* error);
// One line of the file; false with the reason when it is not a sheet record: a key it does not
// know, a key of the wrong type (the sheet number a whole number from 1 to kMaxSheetNumber),
// and with `complete` a key `quil read` always writes that is missing.
// Read by simdjson; a line it refuses is read again by the strict reader of marking/json.h,
// which says why. On false `record` holds no record.
bool ParseRecord(const std::string& line, Record& record, std::string* error,
                 bool complete = false);
// Why a line is no record by the rules of ParseRecord, or "" (the strict reader alone: slow).
std::string CheckRecord(const std::string& line, bool complete = false);

}  // namespace quil::cli::marking
