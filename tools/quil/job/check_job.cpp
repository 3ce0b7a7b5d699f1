// quil check JOB: a job file checked against its form, offline.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "api/reader.h"
#include "form/form_file.h"
#include "recognition/field_report.h"
#include "recognition/result.h"
#include "tools/quil/commands.h"
#include "tools/quil/job/job.h"
#include "tools/quil/job/verify.h"
#include "tools/quil/marking/batch.h"
#include "tools/quil/marking/roster.h"
#include "tools/quil/marking/scoring.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

// Shortens a column's field list for display, looking only at its first and last number and its
// size. It relies on the ascending order in which ColumnsFor fills the list.
std::string Fields(const job::Column& c) {
    if (c.fields.empty()) return Tr("no field", "无题");
    std::string out = std::to_string(c.fields.front());
    // A gapless list has last - first + 1 entries. Fields 3, 4, 5 give 3 == 5 - 3 + 1 and print as
    // "3-5"; fields 3 and 7 give 2 against 5 and print as "3..7", which says that some between are
    // left out.
    if (c.fields.size() > 1)
        out += (c.fields.size() == static_cast<std::size_t>(c.fields.back() - c.fields.front() + 1)
                    ? "-"
                    : "..") +
               std::to_string(c.fields.back());
    return out;
}

// The job as other programs take it: the forms, their columns and the key, as JSON.
void PrintJson(const job::Checked& c, const std::vector<std::string>& problems) {
    // The document is collected in one string and printed by a single call at the end. Names and
    // paths go through JsonText, which supplies the quotes as well.
    std::string out = "{\"job\":" + JsonText(c.job.name) + ",\"path\":" + JsonText(c.job.path) +
                      ",\"form\":" + JsonText(c.job.formPath) +
                      ",\"form_sha256\":" + JsonText(c.formSha256) + ",\"forms\":[";
    for (std::size_t i = 0; i < c.forms.size(); ++i) {
        const job::FormFacts& f = c.forms[i];
        out += std::string(i ? "," : "") + "{\"letter\":" + JsonBytes({f.letter}) +
               ",\"field_count\":" + std::to_string(f.fieldCount) + ",\"columns\":[";
        for (std::size_t k = 0; k < f.columns.size(); ++k) {
            const job::Column& col = f.columns[k];
            out += std::string(k ? "," : "") + "{\"name\":" + JsonText(col.name) + ",\"fields\":[";
            for (std::size_t n = 0; n < col.fields.size(); ++n)
                out += (n ? "," : "") + std::to_string(col.fields[n]);
            out += "]";
            // Only a column that came from a question run has these two keys, so their absence
            // marks a joined or rest column.
            if (!col.run.empty())
                out += ",\"run\":" + JsonText(col.run) + ",\"index\":" + std::to_string(col.index);
            out += "}";
        }
        out += "]}";
    }
    out += "],\"questions\":[";
    for (std::size_t i = 0; i < c.rules.questions.size(); ++i) {
        const marking::Question& q = c.rules.questions[i];
        out += std::string(i ? "," : "") + "{\"column\":" + JsonText(q.column) +
               ",\"points\":" + marking::Number(q.points, 4) + "}";
    }
    // The [print] section, with which quil.scan of the Python package lays the form out.
    const job::Print& p = c.job.print;
    out += "],\"print\":{\"title\":" + JsonText(p.title) + ",\"paper\":" + JsonText(p.paper) +
           ",\"id\":" + JsonText(p.id) + ",\"row_pitch\":" + marking::Number(p.rowPitch, 4) +
           ",\"column_pitch\":" + marking::Number(p.columnPitch, 4) +
           ",\"margin\":" + marking::Number(p.margin, 4) + "}";
    out += ",\"problems\":[";
    // Problems are part of the document, so a job that fails the check still gives its reader the
    // reasons on stdout.
    for (std::size_t i = 0; i < problems.size(); ++i) out += (i ? "," : "") + JsonText(problems[i]);
    std::printf("%s]}\n", out.c_str());
}

// The class list, when the job names one: it reads and has its id column.
int CheckRoster(const job::Job& j, const std::string& idColumn) {
    // A job without a class list passes. Otherwise the result is 1 when the list cannot be loaded,
    // with the reason already on stderr, and 0 when it can.
    if (j.exam.roster.empty()) return 0;
    marking::Roster roster;
    std::string error;
    if (!marking::LoadRoster(j.exam.roster, idColumn, roster, &error)) {
        std::fprintf(stderr, "%s\n", EscapeText(error).c_str());
        return 1;
    }
    std::printf(Tr("class list: %zu students\n", "名单：%zu 名学生\n"), roster.students.size());
    return 0;
}

}  // namespace

// The JSON form prints whatever CheckJob has filled in, good or bad, and shows the verdict in the
// exit code. It returns before the class list is looked at; only the text form loads that.
int RunCheckJob(const std::string& path, bool json) {
    job::Checked c;
    std::vector<std::string> problems;
    const bool good = job::CheckJob(path, c, problems);
    if (json) {
        PrintJson(c, problems);
        return good ? kExitOk : kExitFailed;
    }
    for (const job::FormFacts& form : c.forms) {
        const std::string letter = EscapeBytes({form.letter});
        std::printf(Tr("form %s: %d fields, %zu columns\n", "格式 %s：%d 题，%zu 列\n"),
                    letter.c_str(), form.fieldCount, form.columns.size());
        for (const job::Column& col : form.columns)
            std::printf("  %-12s %s\n", EscapeText(col.name).c_str(), Fields(col).c_str());
    }
    // The count is shown only after a check without failure, so nobody takes the size of a
    // half-read key for a result.
    if (c.hasKey && good)
        std::printf(Tr("key: %zu questions\n", "答案键：%zu 题\n"), c.rules.questions.size());
    // stdout may be buffered while stderr is not. Without the flush, the problems could appear
    // ahead of the columns they speak of when both go to one place.
    std::fflush(stdout);
    for (const std::string& p : problems) std::fprintf(stderr, "%s\n", EscapeText(p).c_str());
    // The order matters: the class list is loaded only when the job is good, since its id column
    // comes from the rules that CheckJob has read.
    if (!good || CheckRoster(c.job, c.rules.idColumn) > 0) return kExitFailed;
    std::printf(Tr("%s: the columns fit %s\n", "%s：列与 %s 相符\n"), EscapeText(path).c_str(),
                EscapeText(c.job.formPath).c_str());
    return kExitOk;
}

}  // namespace quil::cli
