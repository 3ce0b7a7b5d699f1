// quil score: its options and footer.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/quil/commands.h"
#include "tools/quil/commands/command.h"
#include "tools/quil/text.h"

namespace quil::cli {

// Declares what quil score reads, what it writes and how strict it is, then leaves the scoring to
// RunScore. The job, the results and the corrections are inputs and must exist at parse time; the
// four output paths are independent of each other, and each stays empty unless its option is
// given. The closure co-owns the options that the parse fills in later.
CommandRun AddScore(CLI::App* score) {
    auto options = std::make_shared<ScoreOptions>();
    ScoreOptions& scoreOptions = *options;
    score->add_option("JOB", scoreOptions.job, Tr("job file", "作业文件"))
        ->required()
        ->check(CLI::ExistingFile);
    // A vector, so the results of several stations can be scored in one run. The order typed is
    // the order kept, and it is also the order in which the files are read. JOB is added first and
    // so takes the first argument.
    score
        ->add_option("RESULTS", scoreOptions.results,
                     Tr("results (JSON Lines), one file or several (one per station)",
                        "结果（JSON Lines），一个或多个文件（每台阅读机一个）"))
        ->required()
        ->check(CLI::ExistingFile);
    score->add_flag("-q,--quiet", scoreOptions.quiet, Tr("show no progress line", "不显示进度行"));
    // An input here, hence the existence check; quil review has the same option name for the file
    // it appends to, and there the check is left out.
    score
        ->add_option(
            "--corrections", scoreOptions.corrections,
            Tr("CSV of sheet,column,value a reviewer wrote", "复核更正 CSV：sheet,column,value"))
        ->check(CLI::ExistingFile);
    score->add_option("--csv", scoreOptions.csv, Tr("write the scores as CSV", "成绩写入 CSV"));
    score->add_option("--xlsx", scoreOptions.xlsx,
                      Tr("write the scores as a spreadsheet", "成绩写入 xlsx"));
    score->add_option("--jsonl", scoreOptions.jsonl,
                      Tr("write the scores as JSON Lines", "成绩写入 JSON Lines"));
    // Only recorded here: whether an output already exists is not looked at during the parse, so
    // that refusal is left to the run.
    score->add_flag("--force", scoreOptions.force,
                    Tr("replace output files that exist", "替换已存在的输出文件"));
    score->add_option("--gradebook", scoreOptions.gradebook,
                      Tr("write ID,name,score,max,percent,version for a grade import",
                         "写出供成绩导入的 ID,姓名,分数,满分,百分比,版本"));
    // Raising the value widens the review list. A margin of 1.2 passes at the default of 1.0 but
    // is listed with `--doubt 1.5`. Both ends of the range are accepted, and a value such as 15.5
    // is a parse error.
    score
        ->add_option("--doubt", scoreOptions.doubt,
                     Tr("review fields whose margin is under LEVELS (default 1.0)",
                        "余量低于 LEVELS 的栏目需复核（默认 1.0）"))
        ->check(CLI::Range(0.0, 15.0));
    score->add_flag("--review-blanks", scoreOptions.reviewBlanks,
                    Tr("list answers read blank for review too", "读作空白的答案也列入复核"));
    score->add_flag("--form-mismatch-ok", scoreOptions.formMismatchOk,
                    Tr("score results read with another form file all the same",
                       "结果的格式文件与作业不符时仍然评分"));
    score->footer(
        "Examples:\n"
        "  quil score " QUIL_SAMPLE("jobs/marking.job.toml") " results.jsonl --csv scores.csv\n"
        "  quil score " QUIL_SAMPLE("jobs/marking.job.toml") " results.jsonl --doubt 1.5 "
        "--xlsx scores.xlsx\n"
        "results.jsonl is what quil read --jsonl wrote; --corrections takes the CSV of a\n"
        "reviewer's fixes (sheet,column,value).\n"
        "Prints the test's figures, duplicate ids, flagged questions and the review count.\n"
        "Results read with another form file than the job's are refused (docs/scoring.md).\n"
        "An existing output is refused unless --force; an output is never one of the inputs.");
    return [options] { return RunScore(*options); };
}

}  // namespace quil::cli
