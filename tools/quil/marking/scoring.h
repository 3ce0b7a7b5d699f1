// Scoring sheets against an answer key: the rules a job file gives, corrections a reviewer
// writes, and each sheet's points question by question.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/quil/marking/results.h"

namespace quil::cli::marking {

// One question: a column of the results, the run it belongs to and its place in the run.
struct Question {
    std::string column;  // "q7"
    std::string run;     // "q"
    int index = 0;       // 7
    double points = 1;
};

// The key of one question: one result character, or (for kinds M and m) several option
// labels giving the set of right options. Empty: the question is not scored.
using KeyTable = std::map<std::string, std::string>;  // column -> key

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

    const Question* Find(const std::string& column) const;
};

enum class Outcome { kRight, kPartial, kWrong, kBlank, kMultiple, kUnscored };
const char* OutcomeName(Outcome o);

struct Answer {
    std::string column;
    std::string value;  // the answer as read, or as corrected
    std::string key;
    Outcome outcome = Outcome::kUnscored;
    double points = 0;  // earned
    double max = 0;     // the question's points; 0 when unscored
    bool corrected = false;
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

// Reads the scoring tables ([scoring], [key], [keys.VERSION], [points]) of a job file and
// the output modes of the form it names. False with the reason when the tables are wrong.
bool LoadRules(const std::string& jobPath, Rules& rules, std::string* error);
// The same for a job file that may have no answer key: `found` tells whether it has one ([key]
// or [keys]); a job without one loads as true and not found, whatever other tables it has.
bool LoadRulesIfAny(const std::string& jobPath, Rules& rules, bool& found, std::string* error);
// The same from the job file's text; `baseDir` resolves the form path.
bool ParseRules(const std::string& text, const std::string& baseDir, Rules& rules,
                std::string* error);

// Reads a corrections CSV: sheet,column,value per line (CR LF, LF or CR), a header line and a
// byte-order mark allowed. A field corrected twice keeps the later value, with a warning that
// names both lines.
bool LoadCorrections(const std::string& path, std::vector<Correction>& out, std::string* error,
                     std::vector<std::string>* warnings = nullptr);
bool ParseCorrections(const std::string& text, const std::string& name,
                      std::vector<Correction>& out, std::string* error,
                      std::vector<std::string>* warnings = nullptr);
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
