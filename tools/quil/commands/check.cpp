// quil check: its options and footer.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/quil/commands.h"
#include "tools/quil/commands/command.h"
#include "tools/quil/job/job.h"
#include "tools/quil/text.h"

namespace quil::cli {

// Binds the check subcommand's arguments to a heap-held option set and answers the closure that
// acts on them. CLI11 keeps references to the bound fields and writes them during the parse, after
// this function has returned, so the closure's copy of the shared pointer is what keeps those
// fields alive. Whether the path names a job or a form is settled only when the closure runs.
CommandRun AddCheck(CLI::App* check) {
    auto options = std::make_shared<CheckOptions>();
    CheckOptions& checkOptions = *options;
    check
        ->add_option("FORM", checkOptions.path,
                     Tr("form file, or job file (*.toml)", "格式文件或作业文件（*.toml）"))
        ->required();
    check->add_flag("--strict", checkOptions.strict,
                    Tr("exit 1 on warnings too", "有警告时也以 1 退出"));
    check->add_flag("--explain", checkOptions.explain,
                    Tr("print every form's fields as a table", "以表格列出每个格式的各题"));
    check->add_flag("--json", checkOptions.json,
                    Tr("a job file: print its forms, columns and key as JSON",
                       "作业文件：以 JSON 输出其格式、列和答案键"));
    check->footer(
        "Examples:\n"
        "  quil check " QUIL_SAMPLE("forms/exam.txt") "\n"
        "  quil check --explain " QUIL_SAMPLE("forms/survey.txt") "\n"
        "  quil check " QUIL_SAMPLE("jobs/exam.job.toml") "\n"
        "Warnings and refusals are printed as FILE:LINE:COLUMN: with the line and a caret.\n"
        "A job file is checked against its form: every range inside the form, no overlap,\n"
        "every field named or a rest column, the key against the fields (docs/jobs.md);\n"
        "read, score and report refuse what this refuses.\n"
        "Exit codes: " + N(kExitOk) + " no finding, " + N(kExitFailed) +
        " the form is refused (or warnings with --strict),\n" + N(kExitWarnings) +
        " the form loads with warnings, " + N(kExitUsage) + " wrong command line.");
    // The path is still empty while the options are being added, so the choice has to wait until
    // here. A job gets just its path and the JSON flag, so `exam.job.toml --json` becomes
    // RunCheckJob(path, true); a form gets the whole option set.
    return [options] {
        return job::IsJobPath(options->path) ? RunCheckJob(options->path, options->json)
                                             : RunCheck(*options);
    };
}

}  // namespace quil::cli
