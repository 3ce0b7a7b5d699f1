// Job files: which form a run reads and what the columns of its outputs are called.
// The format is described in docs/jobs.md.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/quil/job/exam.h"

namespace quil::cli::job {

// Field numbers from 1: the position of a field's character in the result text after its prefix.
struct Range {
    int first = 0, last = 0;
};

struct NamedRange {
    std::string name;
    Range range;
};

// The names one form's fields get: joined columns, then runs of one column per field.
struct Naming {
    std::vector<NamedRange> columns;
    std::vector<NamedRange> questions;
};

// The [print] section: how `quil print` lays the form out on paper and `quil scan` finds it
// again. Zero leaves a pitch to the fit.
struct Print {
    std::string title;
    std::string paper = "A4";
    // The exam's or sheet's ID, printed as a QR code above the grid and read back by quil scan
    // into the column `sheet_id`; "{sheet}" becomes each copy's number. Empty: none.
    std::string id;
    double rowPitch = 0, columnPitch = 0;  // mm
    double margin = 8;                     // mm from the paper's edge to the corner marks
};

struct Job {
    std::string path;      // the job file itself
    std::string name;      // its `name`, else the file's name without ".job.toml"
    std::string formPath;  // resolved against the job file's directory
    std::string rest;      // empty: every field must be named
    Naming naming;
    std::map<char, Naming> columnsOf;    // [forms.L.columns] replaces the [columns] of form L
    std::map<char, Naming> questionsOf;  // [forms.L.questions] likewise for [questions]
    std::map<char, int> formLines;       // the line of each [forms.L]
    Print print;
    Exam exam;  // title, date, subject, notes, roster, groups
};

// One output column: its name and the fields whose characters it joins, in order.
struct Column {
    std::string name;
    std::vector<int> fields;
    std::string run;  // a question's run ("q" of q7) and its place in it; empty for columns
    int index = 0;
};

// A path names a job file when it ends in ".toml"; anything else is a form file.
bool IsJobPath(const std::string& path);

// Reads a job file; false with the reason in `error` (FILE:LINE: ... where it has a line).
bool LoadJob(const std::string& path, Job& job, std::string& error);

// The columns of a form with `fieldCount` fields: the job's names, or field1..fieldN when
// `job` is null. Problems (a range outside the form, an overlap, a field no name covers
// without a rest column, a name given twice) are added to `problems`, one sentence each.
std::vector<Column> ColumnsFor(const Job* job, char letter, int fieldCount,
                               std::vector<std::string>* problems = nullptr);

// Names of the columns every output has before the named ones.
const std::vector<std::string>& FixedColumns();

// The union of every form's column names in order: the first form's, then each later form's
// names not yet present.
std::vector<std::string> Header(const std::vector<std::vector<Column>>& forms);

}  // namespace quil::cli::job
