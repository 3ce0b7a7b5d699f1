// quil print: a form's printable sheet as PDF, laid out by the job's [print] section.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "api/reader.h"
#include "form/form_file.h"
#include "recognition/field_report.h"
#include "tools/quil/job/job.h"
#include "tools/quil/job/verify.h"
#include "tools/quil/paper.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

constexpr int kMostCopies = 1000;

}  // namespace

// Works in three steps: resolve a job to its form file and texts, load the forms to learn which
// slots are defined, then open one sheet layout per defined form. On false the plan may be partly
// filled and must not be used.
bool MakePaperPlan(const std::string& path, const std::string& paper, PaperPlan& plan) {
    plan = PaperPlan();
    plan.formPath = path;
    std::string error;
    job::Job job;
    // A path that is no job is itself the form file; job then keeps its default values, which
    // still supply the pitches and margin below.
    const bool isJob = job::IsJobPath(path);
    if (isJob) {
        if (!job::LoadJob(path, job, error)) {
            std::fprintf(stderr, "quil: %s\n", EscapeBytes(error).c_str());
            return false;
        }
        plan.formPath = job.formPath;
        plan.title = job.print.title;
        plan.id = job.print.id;
    }
    if (RefuseDirectory(plan.formPath)) return false;
    auto forms = std::make_unique<CFormSet>();
    CFormLoadReport load{};
    if (!LoadFormFile(*forms, 0, plan.formPath.c_str(), load)) {
        PrintLoadFailure(plan.formPath, load.error);
        return false;
    }
    quil_scan_geometry geometry{};
    geometry.size = sizeof geometry;
    // The caller's paper wins, then the job's, then A4.
    const std::string paperName = !paper.empty() ? paper : isJob ? job.print.paper : "A4";
    // The name must be shorter than the array: geometry starts zeroed, so the copy below leaves at
    // least one zero byte as its terminator.
    if (paperName.size() >= sizeof geometry.paper) {
        std::fprintf(stderr, "quil: unknown paper \"%s\": write A4 or letter\n",
                     EscapeBytes(paperName).c_str());
        return false;
    }
    std::copy(paperName.begin(), paperName.end(), geometry.paper);
    geometry.rowPitch = job.print.rowPitch;
    geometry.columnPitch = job.print.columnPitch;
    geometry.margin = job.print.margin;
    // Only a flag here; the text of the id goes to the PDF writer in RunPrint.
    geometry.id = plan.id.empty() ? 0 : 1;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& form = forms->Form(0, slot);
        if (!form.defined) continue;
        PlanSheet sheet;
        char reason[512];
        sheet.form = form.letter;
        // The library is given the file's path and the form's letter, not the form loaded above.
        sheet.sheet.reset(quil_scan_sheet_open(plan.formPath.c_str(), form.letter, &geometry,
                                               reason, sizeof reason));
        if (!sheet.sheet) {
            std::fprintf(stderr, "quil: %s: form %s: %s\n", EscapeBytes(plan.formPath).c_str(),
                         EscapeBytes({form.letter}).c_str(), reason);
            return false;
        }
        quil_scan_sheet_info info{};
        info.size = sizeof info;
        quil_scan_sheet_get(sheet.sheet.get(), &info);
        sheet.rows = info.rows;
        sheet.columns = info.columns;
        // layouts is still empty only for the first defined form, so the column names come from
        // that form alone, and RunPrint hands them to the first sheet only. The test must stay
        // ahead of the push_back below.
        if (plan.layouts.empty() && isJob) {
            const std::vector<job::Column> columns =
                job::ColumnsFor(&job, form.letter, job::FieldCount(form));
            for (const job::Column& c : columns)
                if (!c.fields.empty()) plan.names.emplace_back(c.name, c.fields);
        }
        plan.layouts.push_back(std::move(sheet));
    }
    if (plan.layouts.empty()) {
        std::fprintf(stderr, "quil: %s: the file defines no form\n",
                     EscapeBytes(plan.formPath).c_str());
        return false;
    }
    return true;
}

// Writes one PDF per layout and prints each path once its file is written. The first failure ends
// the run and leaves the PDFs written before it in place.
int RunPrint(const PrintOptions& o) {
    if (o.copies < 1 || o.copies > kMostCopies) {
        std::fprintf(stderr, "quil: --copies must be from 1 to %d\n", kMostCopies);
        return kExitUsage;
    }
    PaperPlan plan;
    if (!MakePaperPlan(o.form, o.paper, plan)) return kExitFailed;
    // One sheet of the first form: a file of several forms prints each on its own page.
    const std::string base = o.output;
    for (std::size_t k = 0; k < plan.layouts.size(); ++k) {
        std::string title = plan.title;
        // With several forms, the title "Midterm" becomes "Midterm - form A" and an empty title
        // becomes "form A"; a single form keeps the title as it is.
        if (plan.layouts.size() > 1)
            title += (title.empty() ? "" : " - ") + std::string("form ") + plan.layouts[k].form;
        std::vector<quil_scan_name> names;
        // Each entry borrows its name and fields from plan, and texts below borrows from names,
        // title and plan in turn, so all of them must outlive the write call.
        if (k == 0)
            for (const auto& [name, fields] : plan.names)
                names.push_back({name.c_str(), fields.data(), static_cast<int32_t>(fields.size())});
        quil_scan_texts texts{};
        texts.size = sizeof texts;
        texts.title = title.c_str();
        texts.names = names.data();
        texts.nameCount = static_cast<int32_t>(names.size());
        texts.id = plan.id.c_str();
        std::string path = base;
        if (plan.layouts.size() > 1) {
            const std::size_t dot = base.rfind('.');
            const std::string suffix = std::string("-") + plan.layouts[k].form;
            path = dot == std::string::npos ? base + suffix
                                            : base.substr(0, dot) + suffix + base.substr(dot);
        }
        char reason[512];
        if (quil_scan_write_pdf(plan.layouts[k].sheet.get(), path.c_str(), &texts, o.copies, reason,
                                sizeof reason) != 0) {
            std::fprintf(stderr, "quil: %s\n", EscapeBytes(reason).c_str());
            return kExitFailed;
        }
        std::printf("%s\n", path.c_str());
    }
    return kExitOk;
}

}  // namespace quil::cli
