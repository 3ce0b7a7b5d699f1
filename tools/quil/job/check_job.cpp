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
#include "tools/quil/marking/roster.h"
#include "tools/quil/marking/scoring.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

int FieldCount(const CForm& form) { return CountFields(form.fields, CReader::kWorkSize); }

std::string Fields(const job::Column& c) {
    if (c.fields.empty()) return Tr("no field", "无题");
    std::string out = std::to_string(c.fields.front());
    if (c.fields.size() > 1)
        out += (c.fields.size() == static_cast<std::size_t>(c.fields.back() - c.fields.front() + 1)
                    ? "-"
                    : "..") +
               std::to_string(c.fields.back());
    return out;
}

// The answer key, when the job has one: it loads, and every question it keys is a column.
int CheckKey(const std::string& path, const std::vector<std::string>& names) {
    marking::Rules rules;
    bool found = false;
    std::string error;
    if (!marking::LoadRulesIfAny(path, rules, found, &error)) {
        std::fprintf(stderr, "%s\n", EscapeBytes(error).c_str());
        return 1;
    }
    if (!found) return 0;
    int problems = 0;
    for (const marking::Question& q : rules.questions)
        if (std::find(names.begin(), names.end(), q.column) == names.end()) {
            std::fprintf(stderr,
                         Tr("%s: the key gives question %s, which is no column of the job\n",
                            "%s：答案键含有第 %s 题，但作业中没有这一列\n"),
                         EscapeBytes(path).c_str(), EscapeBytes(q.column).c_str());
            ++problems;
        }
    std::printf(Tr("key: %zu questions\n", "答案键：%zu 题\n"), rules.questions.size());
    return problems;
}

// The class list, when the job names one: it reads and has its id column.
int CheckRoster(const job::Job& j, const std::string& idColumn) {
    if (j.exam.roster.empty()) return 0;
    marking::Roster roster;
    std::string error;
    if (!marking::LoadRoster(j.exam.roster, idColumn, roster, &error)) {
        std::fprintf(stderr, "%s\n", EscapeBytes(error).c_str());
        return 1;
    }
    std::printf(Tr("class list: %zu students\n", "名单：%zu 名学生\n"), roster.students.size());
    return 0;
}

}  // namespace

int RunCheckJob(const std::string& path) {
    job::Job j;
    std::string error;
    if (!job::LoadJob(path, j, error)) {
        std::fprintf(stderr, "%s\n", EscapeBytes(error).c_str());
        return kExitFailed;
    }
    CReader& r = Reader();
    if (!LoadFormFile(r.formSet, 0, j.formPath.c_str(), r.loadReport)) {
        PrintLoadFailure(j.formPath, r.loadReport.error);
        return kExitFailed;
    }
    int problems = 0;
    std::vector<std::string> names;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& form = r.formSet.Form(0, slot);
        if (!form.defined) continue;
        const int fields = FieldCount(form);
        std::vector<std::string> found;
        const std::vector<job::Column> columns = job::ColumnsFor(&j, form.letter, fields, &found);
        const std::string letter = EscapeBytes({form.letter});
        std::printf(Tr("form %s: %d fields, %zu columns\n", "格式 %s：%d 题，%zu 列\n"),
                    letter.c_str(), fields, columns.size());
        for (const job::Column& c : columns)
            std::printf("  %-12s %s\n", EscapeBytes(c.name).c_str(), Fields(c).c_str());
        for (const std::string& p : found)
            std::fprintf(stderr, "%s: form %s: %s\n", EscapeBytes(path).c_str(), letter.c_str(),
                         EscapeBytes(p).c_str());
        problems += static_cast<int>(found.size());
        for (const job::Column& c : columns) names.push_back(c.name);
    }
    problems += CheckKey(path, names);
    marking::Rules rules;
    bool keyed = false;
    marking::LoadRulesIfAny(path, rules, keyed, &error);
    problems += CheckRoster(j, rules.idColumn);
    if (problems > 0) return kExitFailed;
    std::printf(Tr("%s: the columns fit %s\n", "%s：列与 %s 相符\n"), EscapeBytes(path).c_str(),
                EscapeBytes(j.formPath).c_str());
    return kExitOk;
}

}  // namespace quil::cli
