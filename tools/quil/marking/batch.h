// A scored run: the job's rules, the saved results with their corrections, every sheet's
// score, the statistics and the review list, as `quil score` and `quil report` use them.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/quil/job/exam.h"
#include "tools/quil/marking/item_analysis.h"
#include "tools/quil/marking/review.h"
#include "tools/quil/marking/roster.h"
#include "tools/quil/marking/scoring.h"
#include "tools/quil/marking/stats.h"

namespace quil::cli::marking {

struct Batch {
    std::string jobPath, resultsPath;       // resultsPath: the first of resultsPaths
    std::vector<std::string> resultsPaths;  // every results file, in the order read
    bool sheetsKept = true;  // records hold their fields and rasters (else columns only)
    std::string jobName, formPath;
    std::string mismatch;  // how the results do not fit the job's form, with --form-mismatch-ok
    Rules rules;
    std::vector<Record> records;
    std::map<int, std::set<std::string>> corrected;
    std::vector<SheetScore> scores;  // one per record, in file order
    std::vector<ItemStats> items;
    TestStats test;
    std::vector<VersionStats> versions;  // empty without versions
    std::map<std::string, std::vector<int>> duplicates;
    std::vector<int> badIds;
    std::vector<ReviewEntry> review;
    int failed = 0;  // sheets the reader refused or that failed
    job::Exam exam;  // the header and the class list the job names
    Roster roster;
    std::vector<std::string> unknownIds;  // ids on sheets that the class list lacks
    std::vector<std::size_t> absent;      // students of the class list without a sheet
    TestAnalysis analysis;                // intervals, alpha without each question, options
};

// Checks the job, loads the results and scores everything; false with the reason (already
// naming the file). `review` chooses the review list's fields. Results read with another form
// file, or whose sheets do not fit the job's form, are refused unless `formMismatchOk`.
bool LoadBatch(const std::string& job, const std::string& results, const std::string& corrections,
               const ReviewChoice& review, Batch& batch, std::string* error,
               bool formMismatchOk = false);

// How a batch is loaded. Without `keepSheets` the records hold their columns only (the review
// list and the scores are made from the fields as each sheet is read), so memory grows by a
// sheet's scores and columns, not by its fields and raster. `progress` hears the sheets read.
struct BatchOptions {
    std::string corrections;
    ReviewChoice review;  // the review list's fields
    bool formMismatchOk = false;
    bool keepSheets = true;
    std::function<void(std::size_t)> progress;
};
bool LoadBatch(const std::string& job, const std::vector<std::string>& results,
               const BatchOptions& options, Batch& batch, std::string* error);
// The results files as the messages name them: "a.jsonl, b.jsonl".
std::string ResultsNames(const Batch& batch);

// Why some sheets' questions carry no flags: too few scored sheets (per version), in words.
std::vector<std::string> FlagNotes(const Batch& batch);

// Reads the job's exam header and its class list into `batch` and joins the list to the
// sheets (roster.cpp).
bool LoadClass(Batch& batch, std::string* error);
// The class list's student of score `i`, or null; the name and group of score `i`, or "". The
// group is the job's `groups` column (a result or class list column), else the list's class.
const Student* StudentOf(const Batch& batch, std::size_t i);
std::string NameOf(const Batch& batch, std::size_t i);
std::string GroupOf(const Batch& batch, std::size_t i);
bool HasGroups(const Batch& batch);

// Outputs of `quil score`.
bool WriteScoresCsv(const Batch& batch, const std::string& path, std::string* error);
bool WriteScoresJsonl(const Batch& batch, const std::string& path, std::string* error);
bool WriteScoresXlsx(const Batch& batch, const std::string& path, std::string* error);
// Why a workbook of `sheets` rows under its header and `columns` columns cannot be written,
// or "".
std::string WorkbookTooBig(std::size_t sheets, std::size_t columns);

// A number as the outputs show it: up to `decimals` places, no trailing zeros.
std::string Number(double value, int decimals = 2);
// Numbers of one column: the fewest decimals (up to `most`) that show every value as it rounds
// to `most` places, and a value with exactly that many ("" when it is not finite).
int ColumnDecimals(const std::vector<double>& values, int most);
// The same, a value at a time, for a column too long to keep.
class Decimals {
  public:
    explicit Decimals(int most) : most_(most) {}
    void Add(double value);
    int Count() const { return count_; }

  private:
    int most_, count_ = 0;
};
std::string FixedNumber(double value, int decimals);
constexpr int kPercentDecimals = 1;  // every output shows a percent to a tenth

}  // namespace quil::cli::marking
