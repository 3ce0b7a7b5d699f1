// Scoring sheets against an answer key: the rules a job file gives, corrections a reviewer
// writes, and each sheet's points question by question.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/quil/marking/results.h"

namespace quil::cli::marking {

// A text that the answers of every sheet hold alike (a question's column, an answer as read,
// its key as shown): kept once for the whole run, so that an answer holds a four-byte number
// where a batch would otherwise keep a copy per sheet. It reads as the string it stands for.
// Each distinct text stays until the program ends, so only texts of a bounded set belong here
// (the job's, and the answers its questions can take); past 2^28 distinct texts, making one
// more throws std::bad_alloc. Reading is safe from any thread once the text was made.
class SharedText {
  public:
    SharedText() = default;  // the empty text
    SharedText(const std::string& text);
    SharedText(const char* text);
    operator const std::string&() const { return str(); }
    const std::string& str() const;
    bool empty() const { return id_ == 0; }
    std::size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    void clear() { id_ = 0; }
    std::uint32_t Id() const { return id_; }  // the text's number: equal texts, equal numbers
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.id_ == b.id_; }

  private:
    std::uint32_t id_ = 0;
};
// A number that the answers of every sheet hold one of a few (the points a question gives or
// takes): kept once for the whole run, like SharedText, exactly as it was given.
class SharedNumber {
  public:
    SharedNumber() = default;  // 0
    SharedNumber(double value);
    operator double() const { return get(); }
    double get() const;
    std::uint32_t Id() const { return id_; }  // the number's place: equal numbers, equal places

  private:
    std::uint32_t id_ = 0;
};

// One text has one number, so equal texts are the same number.
inline bool operator!=(const SharedText& a, const SharedText& b) { return !(a == b); }
inline bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
inline bool operator!=(const SharedText& a, const std::string& b) { return a.str() != b; }
inline bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
inline bool operator!=(const SharedText& a, const char* b) { return a.str() != b; }
inline bool operator<(const SharedText& a, const SharedText& b) { return a.str() < b.str(); }
std::ostream& operator<<(std::ostream& out, const SharedText& text);

// One question: a column of the results, the run it belongs to and its place in the run.
struct Question {
    std::string column;  // "q7"
    std::string run;     // "q"
    int index = 0;       // 7
    double points = 1;
    SharedText shared;  // the column as its answers hold it
};

// The key of one question: the result characters accepted (one, or several alternatives), or
// for kinds M and m the option labels of the right set. Empty: the question is not scored.
using KeyTable = std::map<std::string, std::string>;  // column -> key

// What the form says of a question's field: its kind and its option labels.
struct FieldFacts {
    char kind = 'S';
    std::string labels;  // ' ' for an option without a label
};
bool IsSetKind(char kind);  // M and m: the answer is a set of options

// One key entry as the job file writes it, for the check against the form.
struct KeyEntry {
    std::string version;  // empty for [key]
    std::string column, text;
    bool list = false;  // written as a list of labels: alternatives, or a multiple-answer set
    int line = 0, at = 0;
    bool character = false;  // one character of a run's string
};
// One key run: its name, the entries it gives and where it is written.
struct KeyRun {
    std::string version, run;
    int entries = 0;
    bool single = false;  // a key of one question, named by its column
    int line = 0, at = 0;
};
// The run and place of every question column of a job: column -> (run, index from 1).
using RunTable = std::map<std::string, std::pair<std::string, int>>;

struct Rules {
    std::vector<Question> questions;           // in the order of the job's key tables
    KeyTable key;                              // [key]; empty when only versions have keys
    std::map<std::string, KeyTable> versions;  // [keys.VERSION]
    double wrong = 0, blank = 0, multiple = 0;
    bool partial = false;        // partial credit for kinds M and m
    std::string idColumn;        // the column identifying a student
    std::string versionColumn;   // selects the version's key
    bool versionByForm = false;  // the form letter selects the version
    // Output mode (1..4) of kind M fields per form letter; missing: decoded as mode 1.
    std::map<std::string, int> modes;
    // Per form letter, per question column: its field, when the job was checked against its form.
    std::map<std::string, std::map<std::string, FieldFacts>> fields;
    std::vector<KeyEntry> written;  // every key entry, as written
    std::vector<KeyRun> runs;
    int pointsLine = 0;

    const Question* Find(const std::string& column) const;
};

enum class Outcome : unsigned char { kRight, kPartial, kWrong, kBlank, kMultiple, kUnscored };
const char* OutcomeName(Outcome o);

// An answer is 24 bytes: a batch keeps one per question of every sheet.
struct Answer {
    SharedText column;
    SharedText value;  // the answer as read, or as corrected; an option set shown as "A+C"
    SharedText key;    // as shown: "C", "A or D", "A+C"
    Outcome outcome = Outcome::kUnscored;
    bool corrected = false;
    bool set = false;     // a multiple-answer question: value and key are option sets
    SharedNumber points;  // earned
    SharedNumber max;     // the question's points; 0 when unscored
};

struct SheetScore {
    int sheet = 0;
    bool scored = false;
    std::string problem;  // why a sheet is not scored
    std::string id, version;
    double score = 0, max = 0, percent = 0;
    std::vector<Answer> answers;      // one per question, in question order
    std::set<std::string> corrected;  // every corrected column of the sheet
};

struct Correction {
    int sheet = 0;
    std::string column, value;
    int line = 0;
};

// Reads the scoring tables ([scoring], [key], [keys.VERSION], [points]) of a job file's text;
// false with the reason when the tables are wrong. The job check (job/verify.h) reads them this
// way and then checks the key against the form; without `runs`, the output modes come from the
// form file the job names, resolved against `baseDir`.
// With `runs`, a key or points table names runs and columns of the job: an unknown name, or a
// points list whose length is not its run's, is refused.
bool ParseRules(const std::string& text, const std::string& baseDir, Rules& rules,
                std::string* error, const RunTable* runs = nullptr);

// An option set as the outputs show it: "AC" as "A+C".
std::string ShowSet(const std::string& labels);

// Reads a corrections CSV: sheet,column,value per line (CR LF, LF or CR), a header line and a
// byte-order mark allowed. A field corrected twice keeps the later value, with a warning that
// names both lines.
bool LoadCorrections(const std::string& path, std::vector<Correction>& out, std::string* error,
                     std::vector<std::string>* warnings = nullptr);
bool ParseCorrections(const std::string& text, const std::string& name,
                      std::vector<Correction>& out, std::string* error,
                      std::vector<std::string>* warnings = nullptr);
// The cells of one line of a corrections CSV, unquoted; `good` false on an unterminated quote.
std::vector<std::string> CorrectionCells(const std::string& line, bool& good);
// Applies the corrections to the records; names the first one that fits no sheet or column.
bool ApplyCorrections(const std::vector<Correction>& corrections, std::vector<Record>& records,
                      std::map<int, std::set<std::string>>& corrected, std::string* error);

// The score of one sheet; `corrected` names its corrected columns.
SheetScore ScoreSheet(const Rules& rules, const Record& record,
                      const std::set<std::string>& corrected);

// Option labels a combination character of kind M stands for under the output mode, or
// the empty string with `found` false when no set of the labels codes to it.
std::string DecodeCombination(char kind, int mode, const std::string& labels, char code,
                              bool& found);

// Sheets whose identity repeats (id -> sheets) and sheets whose identity holds a blank or a
// multiple mark (unless a reviewer corrected it).
std::map<std::string, std::vector<int>> DuplicateIds(const std::vector<SheetScore>& scores);
std::vector<int> BadIds(const Rules& rules, const std::vector<Record>& records,
                        const std::map<int, std::set<std::string>>& corrected);

}  // namespace quil::cli::marking
