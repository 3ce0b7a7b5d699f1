/*
 * Loads one scored run into a Batch and writes it out as CSV, JSON Lines or a workbook. LoadBatch
 * checks the job, reads the corrections, then passes every sheet through one callback that
 * compares it with the form, corrects it, scores it, collects review entries and keeps what is
 * left of the record. The statistics and the class list follow once all sheets are in. The writers
 * only read the finished Batch, and they rely on scores[i] and records[i] being the same sheet.
 * Failures come back as false with the reason in `error`.
 */
#include "tools/quil/marking/batch.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "tools/quil/fail.h"
#include "tools/quil/job/verify.h"
#include "tools/quil/marking/analysis_sheet.h"
#include "tools/quil/text.h"

namespace quil::cli::marking {

namespace {

// The columns before the questions: every result column that no question takes.
std::vector<std::string> PlainColumns(const Batch& b) {
    // Columns stand in the order they first appear, over all records, so one that only a later
    // file holds comes after the earlier ones. Header, rows and the workbook's width check all
    // call this function and so agree. The rules are asked because a record may still hold
    // question columns: all of them when sheets are kept, the corrected ones otherwise.
    std::vector<std::string> out;
    for (const Record& r : b.records)
        for (const auto& c : r.columns)
            if (b.rules.Find(c.first) == nullptr &&
                std::find(out.begin(), out.end(), c.first) == out.end())
                out.push_back(c.first);
    return out;
}

std::string Joined(const std::set<std::string>& names, const char* separator) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : separator) + n;
    return out;
}

// A column the record lacks reads as an empty value, so the row still gets its cell and the later
// cells stay under their headings.
std::string ValueOf(const Record& r, const std::string& column) {
    const std::string* v = r.Column(column);
    return v != nullptr ? *v : "";
}

}  // namespace

// With two decimals 2.5 becomes "2.50" and then "2.5", and 3 becomes "3.00", "3." and then "3".
// Zeros are cut only when there is a point: with no decimals, 100 would otherwise shrink to "1".
std::string Number(double value, int decimals) {
    std::string s = FixedNumber(value, decimals);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// A column needs the most places any of its values needs: a value that shows whole with d
// places shows whole with more.
void Decimals::Add(double value) {
    // A value that is not finite is shown as an empty cell, so it asks for no places.
    if (!std::isfinite(value)) return;
    // The tolerance is half a unit of the last place allowed. With most_ = 2 it is 0.005: 2.004
    // passes as 2 with no decimals, 0.5 needs one, and 1/3 fails at none and at one, so the count
    // stops at two. The count carries over between calls and only grows.
    const double tolerance = 0.5 * std::pow(10.0, -most_);
    while (count_ < most_) {
        const double scale = std::pow(10.0, count_);
        if (std::fabs(std::round(value * scale) / scale - value) <= tolerance) return;
        ++count_;
    }
}

// An empty list, or one without finite values, gives 0.
int ColumnDecimals(const std::vector<double>& values, int most) {
    Decimals d(most);
    for (const double v : values) d.Add(v);
    return d.Count();
}

std::string FixedNumber(double value, int decimals) {
    if (!std::isfinite(value)) return "";
    // Exactly what printf's %.*f writes, without its cost: the outputs write two numbers for
    // every answer of every sheet.
    char text[400];  // the longest fixed form of a double with up to 60 decimals
    // The largest double has 309 digits before the point; with a sign, the point and 60 decimals
    // that is 371 characters, which fits the buffer. The clamp keeps to that bound and turns a
    // negative count into 0. The point is '.' in every locale, which Number relies on.
    const auto [end, problem] = std::to_chars(
        text, text + sizeof text, value, std::chars_format::fixed, std::clamp(decimals, 0, 60));
    if (problem != std::errc()) return "";
    // to_chars writes no closing null, so the string is built from the range. Below, "-0.00" loses
    // its sign, while "-0.01" holds another digit and keeps it.
    std::string s(text, end);
    // A value that rounds to zero is 0, never -0.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

namespace {

std::string Short(const std::string& digest) {
    return digest.size() > 12 ? digest.substr(0, 12) + "…" : digest;
}

// How a record does not fit the job's form, or "".
std::string Mismatch(const job::Checked& job, const std::string& resultsPath, const Record& r) {
    // Every sheet is checked: the words are made only for one that does not fit.
    if (r.formSha256 == job.formSha256 && !r.ok) return "";
    // A record belongs to a form only when it names exactly one letter. No letter, several letters
    // or an unknown one leave this null, which is reported further down.
    const job::FormFacts* form = r.form.size() == 1 ? job.Form(r.form[0]) : nullptr;
    if (r.formSha256 == job.formSha256 && form != nullptr && r.fieldCount == form->fieldCount &&
        r.result.size() == static_cast<std::size_t>(form->fieldCount) &&
        std::all_of(job.rules.questions.begin(), job.rules.questions.end(),
                    [&](const Question& q) { return r.Column(q.column) != nullptr; }))
        return "";
    const std::string theirs = "the job " + EscapeBytes(job.job.path) + " reads " +
                               EscapeBytes(job.job.formPath) + " (SHA-256 " +
                               Short(job.formSha256) + ")";
    const std::string sheet =
        EscapeBytes(resultsPath) + ": sheet " + std::to_string(r.sheet) + ": ";
    // This comes before the comparison of digests: an empty digest differs as well, and would be
    // reported as a different form file.
    if (r.formSha256.empty())
        return sheet + "the record does not say which form file it was read with; " + theirs;
    if (r.formSha256 != job.formSha256)
        return sheet + "read with the job \"" + EscapeBytes(r.job) +
               "\" and a form file of SHA-256 " + Short(r.formSha256) + ", but " + theirs;
    if (!r.ok) return "";
    if (form == nullptr)
        return sheet + "form \"" + EscapeBytes(r.form) + "\" is no form of " +
               EscapeBytes(job.job.formPath);
    // The number of fields and the length of `result`, one character per field, must both match
    // the form. The message gives whichever is off: with 60 fields on the form, a record that
    // counts 60 but has 58 characters is told as 58 fields read.
    if (r.fieldCount != form->fieldCount ||
        r.result.size() != static_cast<std::size_t>(form->fieldCount))
        return sheet +
               std::to_string(r.fieldCount != form->fieldCount
                                  ? r.fieldCount
                                  : static_cast<int>(r.result.size())) +
               " fields read, but form " + r.form + " of " + EscapeBytes(job.job.formPath) +
               " has " + std::to_string(form->fieldCount);
    // A missing key column counts only when this sheet's form has that column. A question that
    // stands on another form of the job is no mismatch, though it makes the quick test above fail.
    for (const Question& q : job.rules.questions)
        if (r.Column(q.column) == nullptr &&
            std::any_of(form->columns.begin(), form->columns.end(),
                        [&](const job::Column& c) { return c.name == q.column; }))
            return sheet + "the record has no column " + EscapeBytes(q.column) +
                   ", which the key of " + EscapeBytes(job.job.path) +
                   " scores: it was read with another job";
    return "";
}

// Room for one more element, a quarter more at a time: a batch of a million sheets would
// otherwise hold up to twice its records at the end, and three times while it grows.
template <typename T>
void MakeRoom(std::vector<T>& list) {
    // Called just before each push_back, so that the vector does not grow by its own factor. A
    // full list of 1000 gets room for 1000 + 250 + 64 = 1314; an empty one starts with 64.
    if (list.size() == list.capacity()) list.reserve(list.size() + list.size() / 4 + 64);
}

// The corrections of a run, applied to each sheet as it is read. A correction that fits no
// read sheet or column is named, the first in the file's order, when the reading is done.
class Corrector {
  public:
    // The parameter hides the member of the same name and is empty after the move, hence
    // this->list in the body.
    explicit Corrector(std::vector<Correction> list) : list(std::move(list)) {
        for (std::size_t k = 0; k < this->list.size(); ++k) bySheet.emplace(this->list[k].sheet, k);
        // Each correction starts as having met no sheet, and only Apply changes that. Whatever is
        // still so at the end named a sheet that never came or could not be read.
        problems.resize(this->list.size(), Problem::kNoSheet);
    }
    void Apply(Record& r, std::map<int, std::set<std::string>>& corrected) {
        // A failed sheet takes no corrections. Those meant for it stay at kNoSheet, and Check
        // reports them as "no read sheet".
        if (!r.ok) return;
        // A sheet may have several corrections. Equal keys of a multimap keep the order they were
        // inserted in, so when two lines correct the same column the later line wins.
        const auto [from, to] = bySheet.equal_range(r.sheet);
        for (auto at = from; at != to; ++at) {
            const Correction& c = list[at->second];
            std::string* value = r.Column(c.column);
            if (value == nullptr) {
                problems[at->second] = Problem::kNoColumn;
                continue;
            }
            *value = c.value;
            // The column is marked even when the corrected value equals the one read.
            corrected[c.sheet].insert(c.column);
            problems[at->second] = Problem::kNone;
        }
    }
    bool Check(std::string* error) const {
        // Valid only after the last sheet has gone through Apply; before that, corrections for
        // sheets still to come look unmatched.
        for (std::size_t k = 0; k < list.size(); ++k) {
            if (problems[k] == Problem::kNone) continue;
            const Correction& c = list[k];
            const std::string where = "correction line " + std::to_string(c.line) + ": ";
            return Fail(error, problems[k] == Problem::kNoColumn
                                   ? where + "sheet " + std::to_string(c.sheet) +
                                         " has no column " + c.column
                                   : where + "no read sheet " + std::to_string(c.sheet));
        }
        return true;
    }

  private:
    enum class Problem { kNone, kNoSheet, kNoColumn };
    std::vector<Correction> list;
    // Sheet number to index in `list`, which is also the index in `problems`.
    std::multimap<int, std::size_t> bySheet;
    std::vector<Problem> problems;  // per correction
};

}  // namespace

bool LoadBatch(const std::string& job, const std::string& results, const std::string& corrections,
               const ReviewChoice& review, Batch& b, std::string* error, bool formMismatchOk) {
    BatchOptions options;
    options.corrections = corrections;
    options.review = review;
    options.formMismatchOk = formMismatchOk;
    return LoadBatch(job, {results}, options, b, error);
}

bool LoadBatch(const std::string& job, const std::vector<std::string>& results,
               const BatchOptions& o, Batch& b, std::string* error) {
    // The batch is filled by appending and nothing here clears it, so the caller passes a fresh
    // one. After a false return it may be partly filled.
    b.jobPath = job;
    b.resultsPaths = results;
    b.resultsPath = results.empty() ? "" : results.front();
    b.sheetsKept = o.keepSheets;
    job::Checked checked;
    std::vector<std::string> problems;
    if (!job::CheckJob(job, checked, problems)) {
        // All problems of the job go into one message: the first as it is, each later one on a new
        // line after "quil: ".
        std::string all;
        for (const std::string& p : problems) all += (all.empty() ? "" : "\nquil: ") + p;
        return Fail(error, all);
    }
    if (!checked.hasKey)
        return Fail(error, job + ": the job file has no answer key ([key] or [keys.VERSION])");
    b.rules = checked.rules;
    b.jobName = checked.job.name;
    b.formPath = checked.job.formPath;
    // The corrections are read first and applied as each sheet is read; what is wrong with
    // them is told after what is wrong with the results.
    std::vector<Correction> list;
    std::vector<std::string> warnings;
    std::string correctionsError;
    // A failure here is only remembered, in a string of its own, so that `error` is left for the
    // results. No corrections file counts as read, with an empty list.
    const bool correctionsRead =
        o.corrections.empty() || LoadCorrections(o.corrections, list, &correctionsError, &warnings);
    Corrector corrector(std::move(list));
    std::string mismatch;
    bool anyRead = false, anyKeyColumn = false;
    // An empty set to refer to for sheets without corrections, so that `corrected` below can be a
    // reference in both cases.
    static const std::set<std::string> kNone;
    std::set<std::string> questionColumns;
    for (const Question& q : b.rules.questions) questionColumns.insert(q.column);
    // Runs once per record. The order inside matters: corrections go in before scoring, the score
    // is made before the record is moved away, and the columns are cut down only after the review
    // list and the identity checks have seen them.
    const auto take = [&](Record& r, const std::string& path, int, std::string*) {
        // Only the first misfit is kept, and later sheets are then no longer compared. Reading
        // goes on, because whether it matters is decided after the last sheet.
        if (mismatch.empty()) mismatch = Mismatch(checked, path, r);
        corrector.Apply(r, b.corrected);
        if (r.ok) {
            anyRead = true;
            for (const Question& q : b.rules.questions)
                anyKeyColumn = anyKeyColumn || r.Column(q.column) != nullptr;
        }
        // Looked up after Apply, so that the corrections just made to this sheet are included.
        const auto c = b.corrected.find(r.sheet);
        const std::set<std::string>& corrected = c != b.corrected.end() ? c->second : kNone;
        MakeRoom(b.scores);
        b.scores.push_back(ScoreSheet(b.rules, r, corrected));
        if (!r.ok) ++b.failed;
        // The review list and the identity checks take the fields; the batch keeps them only
        // when asked (its columns are enough for the scores and the report's pages).
        std::vector<Record> one(1);
        // The two checks take a list of records, hence a list of one. From here on the record is
        // one[0], and `r` serves only to take buffers back.
        one[0] = std::move(r);
        for (ReviewEntry& e : ReviewList(one, o.review, b.rules.idColumn))
            b.review.push_back(std::move(e));
        for (const int n : BadIds(b.rules, one, b.corrected)) b.badIds.push_back(n);
        if (!o.keepSheets) {
            Record& kept = one[0];
            // The reader reads the next sheet into the room of this one's fields and raster.
            r.fields.swap(kept.fields);
            r.raster.cells.swap(kept.raster.cells);
            // Assigning a new empty vector gives the memory back, where clear() would keep the
            // capacity for every sheet of the batch.
            kept.fields = std::vector<Field>();
            kept.raster = Raster();
            // Only the checks above read these; the few columns the outputs look up are searched.
            kept.result = kept.formSha256 = kept.job = std::string();
            kept.codes = decltype(kept.codes)();
            kept.columnIndex = decltype(kept.columnIndex)();
            kept.fieldIndex = decltype(kept.fieldIndex)();
            // The answers are in the scores now. What stays is every column no question takes,
            // and an answer a reviewer corrected, which the report shows beside the one read.
            auto& columns = kept.columns;
            // With questions q1 and q2 and a correction of q1, the columns "id" and q1 stay and q2
            // goes.
            columns.erase(std::remove_if(columns.begin(), columns.end(),
                                         [&](const std::pair<std::string, std::string>& c) {
                                             return questionColumns.count(c.first) > 0 &&
                                                    corrected.count(c.first) == 0;
                                         }),
                          columns.end());
            // Erasing leaves the capacity as it was, and that room would be held once per sheet.
            columns.shrink_to_fit();
        }
        MakeRoom(b.records);
        // Failed sheets are added too, here as in `scores`, which keeps the two lists in step.
        b.records.push_back(std::move(one[0]));
        if (o.progress) o.progress(b.records.size());
        return true;
    };
    if (!ReadResults(results, take, error)) return false;
    // A misfit is reported ahead of any trouble with the corrections, since results from another
    // form would make correct lines look wrong. When it is allowed, its words are kept in the
    // batch for the outputs.
    if (!mismatch.empty()) {
        if (!o.formMismatchOk)
            return Fail(error, mismatch + " (--form-mismatch-ok scores them all the same)");
        b.mismatch = mismatch;
    }
    if (!correctionsRead) return Fail(error, correctionsError);
    for (const std::string& w : warnings) std::fprintf(stderr, "quil: %s\n", w.c_str());
    if (!corrector.Check(error)) {
        if (error) *error = o.corrections + ": " + *error;
        return false;
    }
    // One key column on one read sheet is enough to pass. When no sheet could be read there is
    // nothing to judge by, and loading goes on.
    if (anyRead && !anyKeyColumn) {
        return Fail(error, ResultsNames(b) + ": no sheet read holds a column of the job's key (" +
                               b.rules.questions.front().column +
                               ", ...): were these results read with this job?");
    }
    // The statistics need the complete list of scores, so they wait until every sheet is in and
    // every check has passed. The class list is joined last, and its outcome is the outcome of the
    // load.
    b.items = ItemStatistics(b.rules, b.scores, b.records);
    b.test = TestStatistics(b.scores);
    b.versions = VersionStatistics(b.scores);
    b.analysis = AnalyseTest(b.rules, b.scores);
    b.duplicates = DuplicateIds(b.scores);
    return LoadClass(b, error);
}

std::string ResultsNames(const Batch& b) {
    std::string out;
    for (const std::string& p : b.resultsPaths) out += (out.empty() ? "" : ", ") + p;
    return out.empty() ? b.resultsPath : out;
}

std::vector<std::string> FlagNotes(const Batch& b) {
    std::vector<std::string> out;
    const auto note = [&](int count, const std::string& whose) {
        if (count > 0 && count < kFewestForFlags)
            out.push_back("no question flags" + whose + ": " + std::to_string(count) +
                          " scored sheets, and flags need at least " +
                          std::to_string(kFewestForFlags));
    };
    // With versions, each gets its own note and the count over all sheets is not looked at. A
    // count of 0 gives no note.
    if (b.versions.empty()) note(b.test.count, "");
    for (const VersionStats& v : b.versions)
        note(v.test.count, " for version " + EscapeBytes(v.version));
    return out;
}

namespace {

// One count of decimals per column of the scores' CSV: score, max, and each question's points.
struct CsvDecimals {
    int score = 0, max = 0;
    std::vector<int> points;
};

CsvDecimals DecimalsOf(const Batch& b) {
    constexpr int kMost = 2;
    Decimals scores(kMost), maxima(kMost);
    std::vector<Decimals> points(b.rules.questions.size(), Decimals(kMost));
    // A pass over all scores before the first row is written, because one value sets the places
    // for its whole column: 7, 7.5 and 8.25 are written as 7.00, 7.50 and 8.25. Unscored sheets
    // and questions are left out, as their cells stay empty.
    for (const SheetScore& s : b.scores) {
        if (!s.scored) continue;
        scores.Add(s.score);
        maxima.Add(s.max);
        for (std::size_t q = 0; q < s.answers.size() && q < points.size(); ++q)
            if (s.answers[q].outcome != Outcome::kUnscored) points[q].Add(s.answers[q].points);
    }
    CsvDecimals d{scores.Count(), maxima.Count(), {}};
    for (const Decimals& column : points) d.points.push_back(column.Count());
    return d;
}

}  // namespace

bool WriteScoresCsv(const Batch& b, const std::string& path, std::string* error) {
    // Binary mode keeps the line ends as written; in text mode Windows would turn "\r\n" into
    // "\r\r\n".
    std::ofstream out(path, std::ios::binary);
    if (!out) return Fail(error, path + ": " + std::strerror(errno));
    const std::vector<std::string> plain = PlainColumns(b);
    const bool named = !b.roster.empty();
    // The header and the rows below build the same cells in the same order, so a column added to
    // one must be added to the other, with its empty cell for unscored sheets.
    out << "sheet";
    for (const std::string& c : plain) out << ',' << CsvField(EscapeText(c));
    if (named) out << ",name";
    out << ",score,max,percent";
    for (const Question& q : b.rules.questions)
        out << ',' << CsvField(EscapeText(q.column)) << ','
            << CsvField(EscapeText(q.column + " points"));
    out << ",corrected,problem\r\n";
    const CsvDecimals places = DecimalsOf(b);
    // An answer and its points are one of a few shared values: each is written out once.
    std::unordered_map<std::uint32_t, std::string> answerCells;
    // The places are part of the key because the same points look different from column to column:
    // 1 is "1" in a column without decimals and "1.0" in one with a single place.
    std::map<std::pair<std::uint32_t, int>, std::string> pointCells;
    std::string row;
    for (std::size_t i = 0; i < b.records.size(); ++i) {
        const Record& r = b.records[i];
        const SheetScore& s = b.scores[i];
        row = std::to_string(r.sheet);
        for (const std::string& c : plain) row += ',' + CsvField(EscapeBytes(ValueOf(r, c)));
        if (named) row += ',' + CsvField(NameOf(b, i));
        if (s.scored)
            row += ',' + FixedNumber(s.score, places.score) + ',' + FixedNumber(s.max, places.max) +
                   ',' + (s.max > 0 ? FixedNumber(s.percent, kPercentDecimals) : "");
        else
            row += ",,,";
        for (std::size_t q = 0; q < b.rules.questions.size(); ++q) {
            if (!s.scored) {
                row += ",,";
                continue;
            }
            const Answer& a = s.answers[q];
            auto cell = answerCells.find(a.value.Id());
            if (cell == answerCells.end())
                cell = answerCells.emplace(a.value.Id(), CsvField(EscapeBytes(a.value))).first;
            row += ',';
            row += cell->second;
            // The comma goes in before the test, so an unscored question leaves an empty points
            // cell and does not shift the row.
            row += ',';
            if (a.outcome == Outcome::kUnscored) continue;
            const auto key = std::make_pair(a.points.Id(), places.points[q]);
            auto points = pointCells.find(key);
            if (points == pointCells.end())
                points = pointCells.emplace(key, FixedNumber(a.points, places.points[q])).first;
            row += points->second;
        }
        row += ',' + CsvField(EscapeText(Joined(s.corrected, " "))) + ',' +
               CsvField(EscapeText(s.problem)) + "\r\n";
        out << row;
    }
    // The stream holds back the last part of its data, so a full disk may show only at this flush;
    // the state is tested after it.
    out.flush();
    return out ? true : Fail(error, path + ": the file could not be written");
}

bool WriteScoresJsonl(const Batch& b, const std::string& path, std::string* error) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return Fail(error, path + ": " + std::strerror(errno));
    for (std::size_t i = 0; i < b.records.size(); ++i) {
        const Record& r = b.records[i];
        const SheetScore& s = b.scores[i];
        out << "{\"sheet\": " << r.sheet << ", \"ok\": " << (r.ok ? "true" : "false")
            << ", \"id\": " << JsonBytes(s.id);
        if (!b.roster.empty()) out << ", \"name\": " << JsonText(NameOf(b, i));
        out << ", \"version\": " << JsonBytes(s.version);
        if (s.scored)
            out << ", \"score\": " << Number(s.score, 4) << ", \"max\": " << Number(s.max, 4)
                << ", \"percent\": " << (s.max > 0 ? Number(s.percent, 2) : "null");
        // JSON has no way to write NaN or infinity, so a z that is not finite is left out. The
        // test of z also decides for t, which has none of its own.
        if (s.scored && i < b.analysis.z.size() && std::isfinite(b.analysis.z[i]))
            out << ", \"z\": " << Number(b.analysis.z[i], 4)
                << ", \"t\": " << Number(b.analysis.t[i], 2);
        if (!s.scored) out << ", \"problem\": " << JsonText(s.problem);
        out << ", \"corrected\": [";
        bool first = true;
        for (const std::string& c : s.corrected) {
            out << (first ? "" : ", ") << JsonBytes(c);
            first = false;
        }
        out << "], \"questions\": [";
        for (std::size_t q = 0; q < s.answers.size(); ++q) {
            const Answer& a = s.answers[q];
            out << (q ? ", " : "") << "{\"column\": " << JsonBytes(a.column)
                << ", \"answer\": " << JsonBytes(a.value) << ", \"key\": " << JsonBytes(a.key)
                << ", \"outcome\": \"" << OutcomeName(a.outcome)
                << "\", \"points\": " << Number(a.points, 4) << ", \"max\": " << Number(a.max, 4)
                << (a.corrected ? ", \"corrected\": true" : "") << "}";
        }
        out << "]}\n";
    }
    out.flush();
    return out ? true : Fail(error, path + ": the file could not be written");
}

namespace {

void XlsxScores(const Batch& b, lxw_workbook* book, lxw_format* bold, lxw_format* fixed) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Scores");
    lxw_format* tenth = workbook_add_format(book);  // the full percentage, shown to 0.1
    format_set_num_format(tenth, "0.0");
    const std::vector<std::string> plain = PlainColumns(b);
    // The running column, used for the header and again for each row. Both must step through the
    // same cells in the same order.
    lxw_col_t c = 0;
    worksheet_write_string(sheet, 0, c++, "sheet", bold);
    for (const std::string& name : plain)
        worksheet_write_string(sheet, 0, c++, EscapeText(name).c_str(), bold);
    const bool named = !b.roster.empty();
    if (named) worksheet_write_string(sheet, 0, c++, "name", bold);
    for (const char* h : {"score", "max", "percent"})
        worksheet_write_string(sheet, 0, c++, h, bold);
    for (const Question& q : b.rules.questions) {
        worksheet_write_string(sheet, 0, c++, EscapeText(q.column).c_str(), bold);
        worksheet_write_string(sheet, 0, c++, EscapeText(q.column + " points").c_str(), bold);
    }
    worksheet_write_string(sheet, 0, c++, "corrected", bold);
    worksheet_write_string(sheet, 0, c, "problem", bold);
    for (std::size_t i = 0; i < b.records.size(); ++i) {
        const Record& r = b.records[i];
        const SheetScore& s = b.scores[i];
        // Row 0 is the header. Rows must be filled in rising order, since the workbook is opened
        // in constant memory mode and a finished row cannot be reached again.
        const lxw_row_t row = static_cast<lxw_row_t>(i + 1);
        c = 0;
        worksheet_write_number(sheet, row, c++, r.sheet, nullptr);
        // Answers and identities stay text: "0042" must not become 42.
        for (const std::string& name : plain)
            worksheet_write_string(sheet, row, c++, EscapeBytes(ValueOf(r, name)).c_str(), fixed);
        if (named) worksheet_write_string(sheet, row, c++, NameOf(b, i).c_str(), fixed);
        if (s.scored) {
            worksheet_write_number(sheet, row, c++, s.score, nullptr);
            worksheet_write_number(sheet, row, c++, s.max, nullptr);
            // With a maximum of 0 there is no percentage: the cell stays blank, and the column
            // still moves on.
            if (s.max > 0) worksheet_write_number(sheet, row, c, s.percent, tenth);
            ++c;
        } else {
            c += 3;
        }
        for (const Answer& a : s.answers) {
            worksheet_write_string(sheet, row, c++, EscapeBytes(a.value).c_str(), fixed);
            if (a.outcome != Outcome::kUnscored)
                worksheet_write_number(sheet, row, c, a.points, nullptr);
            ++c;
        }
        // Stands in for the answers loop, two columns per question, so it counts on an unscored
        // sheet having no answers. With 40 questions it skips 80 columns and puts "corrected" and
        // "problem" under their headings.
        if (!s.scored) c += static_cast<lxw_col_t>(2 * b.rules.questions.size());
        worksheet_write_string(sheet, row, c++, EscapeText(Joined(s.corrected, " ")).c_str(),
                               nullptr);
        worksheet_write_string(sheet, row, c, EscapeText(s.problem).c_str(), nullptr);
    }
    worksheet_freeze_panes(sheet, 1, 1);
}

void XlsxItems(const Batch& b, lxw_workbook* book, lxw_format* bold, lxw_format* fixed) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Items");
    lxw_format* three = workbook_add_format(book);
    format_set_num_format(three, "0.000");
    const char* heads[] = {"question", "key",      "count",   "difficulty", "discrimination",
                           "blank",    "multiple", "choices", "flags",      "version"};
    for (lxw_col_t c = 0; c < 10; ++c) worksheet_write_string(sheet, 0, c, heads[c], bold);
    for (std::size_t i = 0; i < b.items.size(); ++i) {
        const ItemStats& it = b.items[i];
        const lxw_row_t row = static_cast<lxw_row_t>(i + 1);
        // Choices are joined as "A:12 B:30" and flags with "; ", each into a single cell.
        std::string choices, flags;
        for (const auto& [choice, n] : it.choices)
            choices += (choices.empty() ? "" : " ") + EscapeBytes(choice) + ":" + std::to_string(n);
        for (const std::string& f : it.flags) flags += (flags.empty() ? "" : "; ") + EscapeText(f);
        worksheet_write_string(sheet, row, 0, EscapeText(it.column).c_str(), nullptr);
        worksheet_write_string(sheet, row, 1, EscapeBytes(it.key).c_str(), fixed);
        worksheet_write_number(sheet, row, 2, it.count, nullptr);
        // Full numbers, shown to three places: a spreadsheet computes with what it stores.
        if (it.difficultyKnown) worksheet_write_number(sheet, row, 3, it.difficulty, three);
        // An unknown value leaves the cell blank, where a 0 would read as a measured result and
        // enter a spreadsheet's averages.
        if (it.discriminationKnown) worksheet_write_number(sheet, row, 4, it.discrimination, three);
        worksheet_write_number(sheet, row, 5, it.blank, nullptr);
        worksheet_write_number(sheet, row, 6, it.multiple, nullptr);
        worksheet_write_string(sheet, row, 7, choices.c_str(), nullptr);
        worksheet_write_string(sheet, row, 8, flags.c_str(), nullptr);
        worksheet_write_string(sheet, row, 9, EscapeBytes(it.version).c_str(), fixed);
    }
}

}  // namespace

std::string WorkbookTooBig(std::size_t sheets, std::size_t columns) {
    constexpr std::size_t kMaxColumns = LXW_COL_MAX, kMaxRows = LXW_ROW_MAX;  // a worksheet's size
    // The header takes one row, hence sheets + 1: with 1048576 rows, 1048575 sheets fit and one
    // more is refused.
    if (columns > kMaxColumns) return "more questions than a worksheet has columns";
    // The library drops a row past the last without a word: the workbook would lack sheets.
    if (sheets + 1 > kMaxRows)
        return "more sheets than a worksheet has rows (" + std::to_string(kMaxRows - 1) +
               "): write CSV or JSON Lines";
    return "";
}

bool WriteScoresXlsx(const Batch& b, const std::string& path, std::string* error) {
    const std::string tooBig =
        WorkbookTooBig(b.records.size(), 2 * b.rules.questions.size() + PlainColumns(b).size() + 6);
    if (!tooBig.empty()) return Fail(error, path + ": " + tooBig);
    // Rows are written in order and each is let go when the next starts (the library keeps
    // them in temporary files beside the workbook): the cells of a big batch would otherwise
    // take about as much memory again as the batch.
    std::string dir = std::filesystem::path(path).parent_path().string();
    // A bare file name such as "scores.xlsx" has an empty parent path, which stands for the
    // current directory.
    if (dir.empty()) dir = ".";
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = dir.data();
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    if (book == nullptr) return Fail(error, path + ": the workbook could not be started");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* fixed = workbook_add_format(book);
    // "@" is the spreadsheet's text format, so a cell edited later stays text too.
    format_set_num_format(fixed, "@");
    int replaced = 0;
    for (const std::string& name : PlainColumns(b)) replaced += !IsPrintableText(name);
    for (const Question& q : b.rules.questions) replaced += !IsPrintableText(q.column);
    if (replaced > 0)
        std::fprintf(stderr,
                     "quil: %s: %d column names hold characters a workbook cannot hold: they are "
                     "written as \\xHH\n",
                     EscapeText(path).c_str(), replaced);
    // The calls set the order of the tabs. Each worksheet is filled completely before the next is
    // begun.
    XlsxScores(b, book, bold, fixed);
    XlsxItems(b, book, bold, fixed);
    XlsxAnalysis(b, book, bold, fixed);
    // Closing is what puts the file together and writes it, so an unwritable path or a full disk
    // shows here. It also frees the book and its formats, on failure too, so neither may be used
    // afterwards.
    const lxw_error e = workbook_close(book);
    if (e != LXW_NO_ERROR) return Fail(error, path + ": " + lxw_strerror(e));
    return true;
}

}  // namespace quil::cli::marking
