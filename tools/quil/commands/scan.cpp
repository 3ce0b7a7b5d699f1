// quil scan: its options and footer.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/quil/commands/command.h"
#include "tools/quil/paper.h"
#include "tools/quil/text.h"

namespace quil::cli {

// Builds the scan command line on top of the reading options: the form, the result type and the
// outputs go into the nested `read` member, while the pictures, the watched directory and the
// paper belong to the scan itself. The closure keeps the whole set alive and gives it to RunScan
// after the parse. An option meant to act as it does in quil read should be bound to the same
// field there.
CommandRun AddScan(CLI::App* scan) {
    auto options = std::make_shared<ScanOptions>();
    ScanOptions& scanOptions = *options;
    scan->add_option("FORM", scanOptions.read.form,
                     Tr("form file, or job file (*.toml)", "格式文件或作业文件（*.toml）"))
        ->required();
    // These are the pictures to read, kept in the scan's own `images`. The argument isn't
    // required, because --watch can supply the pictures instead, as in `quil scan exam.job.toml
    // --watch .`; each file that is named must exist.
    scan->add_option("IMAGES", scanOptions.images,
                     Tr("PNG, JPEG, TIFF or PDF files", "PNG、JPEG、TIFF 或 PDF 文件"))
        ->check(CLI::ExistingFile);
    scan->add_option("--watch", scanOptions.watch,
                     Tr("read every new picture saved into DIR, until Ctrl-C",
                        "读取保存到 DIR 的每个新图像，直到按 Ctrl-C"));
    scan->add_option("--paper", scanOptions.paper,
                     Tr("A4 or letter, as printed", "A4 或 letter，与打印时相同"))
        ->check(CLI::IsMember({"A4", "letter"}));
    scan->add_option("--csv", scanOptions.read.csv,
                     Tr("write the results to a CSV file", "结果写入 CSV 文件"));
    scan->add_flag("--json", scanOptions.read.json,
                   Tr("print the results as JSON on standard output", "以 JSON 格式输出结果"));
    // This goes to `read.images`, the directory the sheets are written to, and not to the list of
    // input pictures bound above. Swapping the two fields would turn the output directory into an
    // input.
    scan->add_option(
        "--images", scanOptions.read.images,
        Tr("write every sheet as a PNG into DIR", "每张答题卡存为 PNG 图像到 DIR 目录"));
    scan->add_option("--type", scanOptions.read.type,
                     Tr("result type 0..3, as quil read", "结果类型 0..3，同 quil read"))
        ->check(CLI::Range(0, 3));
    scan->add_option("--jsonl", scanOptions.read.jsonl,
                     Tr("write one JSON object per sheet to FILE", "每张答题卡一行 JSON 写入文件"));
    scan->add_option("--xlsx", scanOptions.read.xlsx,
                     Tr("write the results to an xlsx workbook", "结果写入 xlsx 工作簿"));
    // The field is the one quil read fills from --refeed. Only the option's name and its help text
    // differ, because here it is pages that are scanned again and not sheets that are fed again.
    scan->add_option(
        "--rescan", scanOptions.read.refeed,
        Tr("write the list of pages to scan again to FILE", "需重新扫描的页面列表写入文件"));
    // Kept as a pointer for the exclusion below. Replacing an output and continuing it contradict
    // each other, so the parse refuses the pair whichever comes first.
    auto* scanForce = scan->add_flag("--force", scanOptions.read.force,
                                     Tr("replace output files that exist", "替换已存在的输出文件"));
    scan->add_flag(
            "--append", scanOptions.read.append,
            Tr("continue output files that exist, numbering on", "续写已存在的输出文件，编号接续"))
        ->excludes(scanForce);
    scan->footer(
        "Examples:\n"
        "  quil scan " QUIL_SAMPLE("jobs/exam.job.toml") " exam.pdf --csv batch.csv --rescan rescan.txt\n"
        "  quil scan " QUIL_SAMPLE("jobs/exam.job.toml") " exam.pdf --xlsx class.xlsx --images sheets/\n"
        "  quil scan " QUIL_SAMPLE("jobs/exam.job.toml") " --watch . --csv batch.csv --append\n"
        "exam.pdf is what quil print wrote, scanned or photographed pages are PNG, JPEG or TIFF\n"
        "files; --watch reads every picture a scanner saves into the folder until Ctrl-C.\n"
        "Every page is one sheet. A page the quality gate refuses (a corner mark missing, too\n"
        "low a resolution, too blurred, over- or under-exposed, not this form) is reported with\n"
        "the reason and listed for rescanning; it is never read with a guess.\n"
        "Exit codes: 0 done, 1 failed, 130 stopped.");
    return [options] { return RunScan(*options); };
}

}  // namespace quil::cli
