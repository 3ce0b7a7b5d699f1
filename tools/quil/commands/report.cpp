// quil report: its options and footer.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/quil/commands.h"
#include "tools/quil/commands/command.h"
#include "tools/quil/text.h"

namespace quil::cli {

// Describes the report command line and passes the parsed values to RunReport. Input files are
// checked for existence during the parse, so a mistyped path fails before any work starts; the
// output directory is required but not checked, as it may not exist yet. The options are shared
// with the closure, since CLI11 writes into them later.
CommandRun AddReport(CLI::App* report) {
    auto options = std::make_shared<ReportOptions>();
    ReportOptions& reportOptions = *options;
    report->add_option("JOB", reportOptions.job, Tr("job file", "作业文件"))
        ->required()
        ->check(CLI::ExistingFile);
    // Positionals are filled in the order they are added, so JOB takes the first argument and this
    // vector the rest. `marking.job.toml a.jsonl b.jsonl` leaves results as {"a.jsonl",
    // "b.jsonl"}, and each of them must exist.
    report
        ->add_option("RESULTS", reportOptions.results,
                     Tr("results (JSON Lines), one file or several (one per station)",
                        "结果（JSON Lines），一个或多个文件（每台阅读机一个）"))
        ->required()
        ->check(CLI::ExistingFile);
    report->add_flag("-q,--quiet", reportOptions.quiet,
                     Tr("show no progress line", "不显示进度行"));
    report
        ->add_option("-o,--output", reportOptions.output, Tr("directory of the report", "报告目录"))
        ->required();
    report
        ->add_option(
            "--corrections", reportOptions.corrections,
            Tr("CSV of sheet,column,value a reviewer wrote", "复核更正 CSV：sheet,column,value"))
        ->check(CLI::ExistingFile);
    report->add_flag(
        "--force", reportOptions.force,
        Tr("replace the report quil wrote in DIR before", "替换 quil 先前在该目录写的报告"));
    // The bounds are inclusive. With the default of 1.0 a field with a margin of 0.8 is listed for
    // review and one of 1.2 is not; `--doubt 1.5` lists both.
    report
        ->add_option("--doubt", reportOptions.doubt,
                     Tr("review fields whose margin is under LEVELS (default 1.0)",
                        "余量低于 LEVELS 的栏目需复核（默认 1.0）"))
        ->check(CLI::Range(0.0, 15.0));
    report->add_flag("--review-blanks", reportOptions.reviewBlanks,
                     Tr("list answers read blank for review too", "读作空白的答案也列入复核"));
    // The check applies to typed values only. The field's initial 0, which asks for the hardware's
    // thread count, is therefore reached by leaving the option out, while `-j 0` is refused. The
    // unsigned bounds match the type of the field.
    report
        ->add_option("-j,--jobs", reportOptions.jobs,
                     Tr("threads that write the sheets' pages and pictures (default: the "
                        "machine's hardware threads, at most 16)",
                        "写学生页面和图片的线程数（默认：本机的硬件线程数，最多 16）"))
        ->check(CLI::Range(1u, 64u));
    report->add_flag("--form-mismatch-ok", reportOptions.formMismatchOk,
                     Tr("report on results read with another form file all the same",
                        "结果的格式文件与作业不符时仍然生成报告"));
    report->footer(
        "Examples:\n"
        "  quil report " QUIL_SAMPLE("jobs/marking.job.toml") " results.jsonl -o report/\n"
        "  quil report " QUIL_SAMPLE("jobs/marking.job.toml") " results.jsonl -o report-4/ -j 4\n"
        "Prints the path of index.html; open it in any browser, no server needed.\n"
        "A directory that holds files is refused; --force replaces the report quil wrote\n"
        "there before (the files its quil-report.manifest lists) and nothing else.");
    return [options] { return RunReport(*options); };
}

}  // namespace quil::cli
