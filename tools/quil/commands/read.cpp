// quil read: its options and footer.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "tools/quil/commands.h"
#include "tools/quil/commands/command.h"
#include "tools/quil/station/stop.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

// A count of sheets: a whole number from 1 up, said plainly when it is not.
std::string SheetCount(std::string& text) {
    long long n = 0;
    std::size_t used = 0;
    try {
        // stoll stops at the first character it can't use and reports in `used` how many it took.
        // For "12abc" it answers 12 with `used` at 2 of 5 characters, which the length comparison
        // below turns into a refusal.
        n = std::stoll(text, &used);
    } catch (...) {
        // Text with no leading number, and a number too large for long long, both throw. `n` is
        // still 0 then, so the lower bound refuses them as well.
        used = 0;
    }
    // CLI11 takes an empty answer as a pass and other text as the error to show. The upper bound
    // keeps the value inside the int that ReadOptions::count is: 5000000000 fits a long long but
    // is refused here, before it is converted to that int.
    if (used == text.size() && !text.empty() && n >= 1 && n <= 1000000000) return "";
    return Tr("wants a whole number of sheets, 1 or more", "须为 1 或更大的整数（张数）");
}

}  // namespace

// CLI11 fills the fields through references during the parse, when this function has already
// returned. The closure therefore owns a share of the options, and RunRead sees the values as the
// parse left them. `source` gets no option and stays null, so the sheets come from the reader.
CommandRun AddRead(CLI::App* read) {
    auto options = std::make_shared<ReadOptions>();
    ReadOptions& readOptions = *options;
    read->add_option("FORM", readOptions.form,
                     Tr("form file, or job file (*.toml)", "格式文件或作业文件（*.toml）"))
        ->required();
    // A count of 0 stands for no limit. SheetCount refuses a typed 0, so on the command line that
    // meaning is reached only by leaving the option out.
    read->add_option("-n,--count", readOptions.count,
                     Tr("read at most N sheets (default: until the feeder is empty)",
                        "最多阅读 N 张（默认：直到无纸）"))
        ->check(CLI::Validator(SheetCount, "N"));
    read->add_option("--csv", readOptions.csv,
                     Tr("write the results to a CSV file", "结果写入 CSV 文件"));
    read->add_flag("--json", readOptions.json,
                   Tr("print the results as JSON on standard output", "以 JSON 格式输出结果"));
    read->add_option(
        "--images", readOptions.images,
        Tr("write every sheet as a PNG into DIR", "每张答题卡存为 PNG 图像到 DIR 目录"));
    read->add_option("--type", readOptions.type,
                     Tr("result type: 0 answers, 1 letter and answers, 2 status and answers, 3 all",
                        "结果类型：0 答案，1 格式字母加答案，2 状态加答案，3 全部"))
        ->check(CLI::Range(0, 3));
    // The deck is an input, so it has to exist when the command line is parsed. The output paths
    // around it carry no such check, since a first run has yet to create them.
    read->add_option(
            "--expect", readOptions.expect,
            Tr("check the answers against a virtual-reader deck", "与虚拟阅读机的卡片组比较答案"))
        ->check(CLI::ExistingFile);
    read->add_option("--jsonl", readOptions.jsonl,
                     Tr("write one JSON object per sheet to FILE", "每张答题卡一行 JSON 写入文件"));
    read->add_option("--xlsx", readOptions.xlsx,
                     Tr("write the results to an xlsx workbook", "结果写入 xlsx 工作簿"));
    read->add_option(
        "--refeed", readOptions.refeed,
        Tr("write the list of sheets to feed again to FILE", "需重新送入的答题卡列表写入文件"));
    // The pointer is kept so that --append can name this flag below. CLI11 applies an exclusion in
    // both directions, so giving the two together is a parse error in either order, and RunRead
    // never gets both set.
    auto* force = read->add_flag("--force", readOptions.force,
                                 Tr("replace output files that exist", "替换已存在的输出文件"));
    read->add_flag(
            "--append", readOptions.append,
            Tr("continue output files that exist, numbering on", "续写已存在的输出文件，编号接续"))
        ->excludes(force);
    read->add_flag("--wait", readOptions.wait,
                   Tr("wait for more sheets when the feeder is empty, until Ctrl-C",
                      "送纸器空时等待放入答题卡，直到按 Ctrl-C"));
    // The codes come from the constants through N(), so the help follows when a value changes. N()
    // answers a std::string, which is what lets + join the neighbouring literals.
    read->footer(
        "Examples:\n"
        "  quil read " QUIL_SAMPLE("jobs/marking.job.toml") " --csv batch.csv --xlsx batch.xlsx\n"
        "  quil read " QUIL_SAMPLE("jobs/marking.job.toml") " --csv batch.csv --append --wait "
        "--refeed refeed.txt\n"
        "  quil read " QUIL_SAMPLE("jobs/marking.job.toml") " --jsonl results.jsonl\n"
        "  quil read " QUIL_SAMPLE("forms/exam.txt") "\n"
        "  quil read " QUIL_SAMPLE("forms/exam.txt") " -n 100 --csv results.csv --images sheets/\n"
        "  quil read " QUIL_SAMPLE("forms/exam.txt") " --json > results.json\n"
        "Reads until N sheets or until the reader reports \"No sheet!\"; a failed sheet is\n"
        "reported with its message and the run goes on. Answer bytes that are not printable\n"
        "are written as \\xHH (CSV and terminal) or \\u00HH (JSON).\n"
        "Rows are written as each sheet is read; an existing output is refused unless --force\n"
        "or --append. Ctrl-C stops after the sheet in progress.\n"
        "Exit codes: " + N(kExitOk) + " done, " + N(kExitFailed) + " failed, " + N(kExitNoReader) +
        " no reader, " + N(kExitFeederEmpty) + " the feeder was empty, " + N(kExitUsage) +
        " wrong command line,\n" + N(station::kExitInterrupted) + " stopped (Ctrl-C).");
    return [options] { return RunRead(*options); };
}

}  // namespace quil::cli
