// quil review: its options and footer.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>

#include "tools/quil/commands.h"
#include "tools/quil/commands/command.h"
#include "tools/quil/text.h"

namespace quil::cli {

// Sets up the review command line and, once it is parsed, completes the operator's name and starts
// RunReview. Unlike score and report it binds RESULTS to a single string, so one session covers
// one results file. The closure shares ownership of the options and may still change them before
// the run.
CommandRun AddReview(CLI::App* review) {
    auto options = std::make_shared<ReviewOptions>();
    ReviewOptions& reviewOptions = *options;
    review->add_option("JOB", reviewOptions.job, Tr("job file", "作业文件"))
        ->required()
        ->check(CLI::ExistingFile);
    review
        ->add_option("RESULTS", reviewOptions.results,
                     Tr("results (JSON Lines)", "结果（JSON Lines）"))
        ->required()
        ->check(CLI::ExistingFile);
    // No existence check here: decisions are appended to this file, so the first session may name
    // one that is yet to be created.
    review->add_option("--corrections", reviewOptions.corrections,
                       Tr("CSV the decisions are appended to (default: corrections.csv beside "
                          "the results)",
                          "追加复核决定的 CSV（默认：结果旁的 corrections.csv）"));
    review->add_option("--operator", reviewOptions.operatorName,
                       Tr("name written with every decision", "随每条决定记录的复核人姓名"));
    // A typed port starts at 1. The field's 0, which lets the system pick a free port, comes only
    // from leaving the option out.
    review
        ->add_option("--port", reviewOptions.port,
                     Tr("port on 127.0.0.1 (default: a free one)",
                        "127.0.0.1 上的端口（默认：任一空闲端口）"))
        ->check(CLI::Range(1, 65535));
    review
        ->add_option("--doubt", reviewOptions.doubt,
                     Tr("review fields whose margin is under LEVELS (default 1.0)",
                        "余量低于 LEVELS 的栏目需复核（默认 1.0）"))
        ->check(CLI::Range(0.0, 15.0));
    review->add_flag("--review-blanks", reviewOptions.reviewBlanks,
                     Tr("list answers read blank for review too", "读作空白的答案也列入复核"));
    review->footer(
        "Examples:\n"
        "  quil review " QUIL_SAMPLE("jobs/marking.job.toml") " results.jsonl --operator ana\n"
        "Prints the page's address with its secret token; open it in a browser on this computer.\n"
        "Every decision is appended to the corrections file at once; quil score and quil report\n"
        "read it with --corrections. Ctrl-C stops the server.");
    // The fallback has to wait for the parse, as only then is it known whether a name was given.
    // An explicit --operator wins over USER, an empty one counts as none, and when USER is not set
    // either the name stays empty. The null test is needed because getenv answers null for an
    // unset variable.
    return [options] {
        if (options->operatorName.empty())
            if (const char* user = std::getenv("USER")) options->operatorName = user;
        return RunReview(*options);
    };
}

}  // namespace quil::cli
