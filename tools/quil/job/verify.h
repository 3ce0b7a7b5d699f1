// A job file checked as a whole: its columns against every form of its form file, its answer
// key against the fields the key names, its points against its runs. `quil check` prints what
// this finds; `quil read`, `quil score` and `quil report` refuse a job it finds anything in,
// before they do anything else. The checks are listed in docs/jobs.md and docs/scoring.md.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "form/form_file.h"
#include "form/form_set.h"
#include "tools/quil/job/job.h"
#include "tools/quil/marking/scoring.h"

namespace quil::cli::job {

// One form of the form file as the job names it.
struct FormFacts {
    char letter = 0;
    int fieldCount = 0;
    int mode = 1;  // the output mode of its multiple-answer fields
    std::vector<Column> columns;
    std::vector<marking::FieldFacts> fields;  // fields[n - 1] is field n
};

// A form file loaded once: the set the program reads its forms from and hands to the reader
// (CReader::UseFormSet), with that load's report.
struct LoadedForms {
    CFormSet set;
    CFormLoadReport report{};
};

// Loads the form file; false with the report's reason when it does not load.
bool LoadForms(const std::string& path, LoadedForms& forms);

// The number of result characters a form gives, as the recognition's own walk counts them.
int FieldCount(const CForm& form);

struct Checked {
    Job job;
    std::string formSha256;                     // of the form file's bytes, lower-case hex
    std::shared_ptr<const LoadedForms> loaded;  // the job's form file, as loaded for the check
    std::vector<FormFacts> forms;
    std::vector<std::string> header;  // every form's column names, as job::Header gives them
    bool hasKey = false;
    marking::Rules rules;  // when hasKey: the key as option labels, checked against the fields

    const FormFacts* Form(char letter) const;
};

// Reads the job file, its form file and its key and checks them against each other. Every
// problem found is added to `problems`, one line each (FILE:LINE:COLUMN: where the job file
// gives a place); true when there is none.
bool CheckJob(const std::string& path, Checked& out, std::vector<std::string>& problems);

// A form's letter, field count, output mode and every field's kind and labels; no columns.
FormFacts FactsOf(const quil::CForm& form);

// The SHA-256 of a file's bytes as lower-case hex; false when it cannot be read.
bool FileSha256(const std::string& path, std::string& hex);

}  // namespace quil::cli::job
