// quil print: a form's printable sheet as PDF, laid out by the job's [print] section.
#include <cstdio>
#include <memory>

#include "api/reader.h"
#include "form/form_file.h"
#include "recognition/field_report.h"
#include "scan/drawing.h"
#include "tools/quil/job/job.h"
#include "tools/quil/job/verify.h"
#include "tools/quil/paper.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

constexpr int kMostCopies = 1000;

}  // namespace

bool MakePaperPlan(const std::string& path, const std::string& paper, PaperPlan& plan) {
    plan = PaperPlan();
    plan.formPath = path;
    std::string error;
    job::Job job;
    const bool isJob = job::IsJobPath(path);
    if (isJob) {
        if (!job::LoadJob(path, job, error)) {
            std::fprintf(stderr, "quil: %s\n", EscapeBytes(error).c_str());
            return false;
        }
        plan.formPath = job.formPath;
        plan.title = job.print.title;
    }
    if (RefuseDirectory(plan.formPath)) return false;
    auto forms = std::make_unique<CFormSet>();
    CFormLoadReport load{};
    if (!LoadFormFile(*forms, 0, plan.formPath.c_str(), load)) {
        PrintLoadFailure(plan.formPath, load.error);
        return false;
    }
    scan::CPrintSettings settings;
    settings.paper = !paper.empty() ? paper : isJob ? job.print.paper : "A4";
    settings.rowPitch = job.print.rowPitch;
    settings.columnPitch = job.print.columnPitch;
    settings.margin = job.print.margin;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& form = forms->Form(0, slot);
        if (!form.defined) continue;
        scan::CSheetLayout layout;
        if (!scan::LayOut(form, settings, layout, error)) {
            std::fprintf(stderr, "quil: %s: form %s: %s\n", EscapeBytes(plan.formPath).c_str(),
                         EscapeBytes({form.letter}).c_str(), error.c_str());
            return false;
        }
        if (plan.layouts.empty() && isJob) {
            const std::vector<job::Column> columns =
                job::ColumnsFor(&job, form.letter, job::FieldCount(form));
            for (const job::Column& c : columns)
                if (!c.fields.empty()) plan.names.emplace_back(c.name, c.fields);
        }
        plan.layouts.emplace_back(form.letter, layout);
    }
    if (plan.layouts.empty()) {
        std::fprintf(stderr, "quil: %s: the file defines no form\n",
                     EscapeBytes(plan.formPath).c_str());
        return false;
    }
    return true;
}

int RunPrint(const PrintOptions& o) {
    if (o.copies < 1 || o.copies > kMostCopies) {
        std::fprintf(stderr, "quil: --copies must be from 1 to %d\n", kMostCopies);
        return kExitUsage;
    }
    PaperPlan plan;
    if (!MakePaperPlan(o.form, o.paper, plan)) return kExitFailed;
    // One sheet of the first form: a file of several forms prints each on its own page.
    std::string error;
    const std::string base = o.output;
    for (std::size_t k = 0; k < plan.layouts.size(); ++k) {
        scan::CSheetTexts texts;
        texts.title = plan.title;
        if (plan.layouts.size() > 1)
            texts.title +=
                (texts.title.empty() ? "" : " - ") + std::string("form ") + plan.layouts[k].first;
        if (k == 0)
            for (const auto& [name, fields] : plan.names) texts.names.push_back({name, fields});
        std::string path = base;
        if (plan.layouts.size() > 1) {
            const std::size_t dot = base.rfind('.');
            const std::string suffix = std::string("-") + plan.layouts[k].first;
            path = dot == std::string::npos ? base + suffix
                                            : base.substr(0, dot) + suffix + base.substr(dot);
        }
        if (!scan::WriteSheetPdf(path, plan.layouts[k].second, texts, o.copies, error)) {
            std::fprintf(stderr, "quil: %s\n", EscapeBytes(error).c_str());
            return kExitFailed;
        }
        std::printf("%s\n", path.c_str());
    }
    return kExitOk;
}

}  // namespace quil::cli
