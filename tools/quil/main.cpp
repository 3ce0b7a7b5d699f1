// quil: the command-line program of the quil driver library.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "port/candidates.h"
#include "quil_paths.h"
#include "tools/quil/commands.h"
#include "tools/quil/job/job.h"
#include "tools/quil/paper.h"
#include "tools/quil/platform.h"
#include "tools/quil/station/stop.h"
#include "tools/quil/text.h"

namespace {

using namespace quil::cli;

// The samples and the documents where an installation puts them; the help names both places.
#define QUIL_SAMPLE(path) QUIL_DATA_DIR "/" path

std::string N(int code) { return std::to_string(code); }

std::string MainFooter() {
    return "Examples:\n"
           "  quil info\n"
           "  QUIL_SERIAL_PORTS=/dev/ttyUSB0 quil read " QUIL_SAMPLE("forms/exam.txt") " --csv results.csv\n"
           "  quil check " QUIL_SAMPLE("forms/exam.txt") "\n"
           "  quil --lang zh info\n"
           "\n"
           "Exit codes: " + N(kExitOk) + " done, " + N(kExitFailed) + " failed, " + N(kExitNoReader) +
           " no reader answered, " + N(kExitFeederEmpty) + " quil read found the feeder empty or\n"
           "quil check found warnings, " + N(kExitUsage) + " wrong command line, " +
           N(station::kExitInterrupted) + " quil read was stopped (Ctrl-C).\n"
           "The reader search tries the serial ports named in QUIL_SERIAL_PORTS (separated by '" +
           std::string(1, quil::kSerialPortsSeparator) + "'),\nor every " + SearchedDevices() +
           " when it is not set, then USB.\n"
           "Samples (forms, decks, jobs): " QUIL_DATA_DIR " (examples/ in the source tree).\n"
           "Documents: " QUIL_DOC_DIR ", cli.md for this program (docs/ in the source tree).\n"
           "Every command has --help, and a manual page quil-COMMAND(1).";
}

// --lang is read before the commands are built, so their help comes in that language too.
Lang LangOf(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--lang" && i + 1 < argc && std::string(argv[i + 1]) == "zh") || a == "--lang=zh")
            return Lang::kChinese;
        if (a == "sim") break;
    }
    return Lang::kEnglish;
}

// The index of a "sim" command that only --lang precedes, or 0: everything after it belongs to
// the virtual reader, --help included.
int SimCommandAt(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "sim") return i;
        if (a == "--lang" && i + 1 < argc)
            ++i;
        else if (a.rfind("--lang=", 0) != 0)
            return 0;
    }
    return 0;
}

// With --lang zh the headings CLI11 writes come in Chinese as well.
void Localize(CLI::App& app) {
    if (CurrentLang() != Lang::kChinese) return;
    std::vector<CLI::App*> apps{&app};
    for (CLI::App* sub : app.get_subcommands({})) apps.push_back(sub);
    for (CLI::App* a : apps) {
        a->set_help_flag("-h,--help", "显示本帮助并退出");
        for (CLI::Option* option : a->get_options())
            if (option->get_group() == "Options") option->group("选项");
        if (a != &app) a->group("子命令");
        auto format = a->get_formatter();
        format->label("Usage", "用法");
        format->label("OPTIONS", "选项");
        format->label("Positionals", "位置参数");
        format->label("REQUIRED", "必需");
        format->label("SUBCOMMAND", "子命令");
    }
}

// The first word of the command line that is no option, when it names no command: CLI11
// would only say that a command is required.
bool UnknownCommand(CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lang") {
            ++i;
            continue;
        }
        if (!a.empty() && a[0] == '-') continue;
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->check_name(a)) return false;
        std::string names;
        for (const CLI::App* sub : app.get_subcommands({}))
            names += (names.empty() ? "" : ", ") + sub->get_name();
        std::fprintf(stderr,
                     Tr("quil: unknown command \"%s\"; the commands are %s (quil --help)\n",
                        "quil：未知命令“%s”；可用命令：%s（quil --help）\n"),
                     EscapeBytes(a).c_str(), names.c_str());
        return true;
    }
    return false;
}

// A count of sheets: a whole number from 1 up, said plainly when it is not.
std::string SheetCount(std::string& text) {
    long long n = 0;
    std::size_t used = 0;
    try {
        n = std::stoll(text, &used);
    } catch (...) {
        used = 0;
    }
    if (used == text.size() && !text.empty() && n >= 1 && n <= 1000000000) return "";
    return Tr("wants a whole number of sheets, 1 or more", "须为 1 或更大的整数（张数）");
}

}  // namespace

// Running out of memory anywhere is a message and exit 1, never an abort.
int main(int argc, char** argv) try {
    StartProgram(argc, argv);
    SetLang(LangOf(argc, argv));
    if (const int at = SimCommandAt(argc, argv); at > 0)
        return RunSim(std::vector<std::string>(argv + at + 1, argv + argc));
    CLI::App app{Tr("quil: talk to a QUIL optical mark reader, check forms, read sheets.",
                    "quil：连接 QUIL 光标阅读机，检查格式文件，阅读答题卡。"),
                 "quil"};
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(MainFooter());
    std::string lang = "en";
    app.add_option("--lang", lang, Tr("language of the messages: en or zh", "信息语言：en 或 zh"))
        ->check(CLI::IsMember({"en", "zh"}));

    CLI::App* info = app.add_subcommand(
        "info", Tr("search for a reader and print what it reports", "查找阅读机并显示其信息"));
    info->footer(
        "Examples:\n"
        "  quil info\n"
        "  QUIL_SERIAL_PORTS=/dev/ttyUSB0:/dev/ttyUSB1 quil info\n"
        "Prints the port, serial number, firmware version, total counter and item count.\n"
        "Exit code 2 when no reader answers.");

    CheckOptions checkOptions;
    CLI::App* check =
        app.add_subcommand("check", Tr("load a form file without a reader and describe its forms",
                                       "不连接阅读机，载入格式文件并列出其格式"));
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

    PrintOptions printOptions;
    CLI::App* print = app.add_subcommand(
        "print",
        Tr("draw a form as a printable answer sheet (PDF)", "将格式绘制为可打印的答题卡（PDF）"));
    print
        ->add_option("FORM", printOptions.form,
                     Tr("form file, or job file (*.toml)", "格式文件或作业文件（*.toml）"))
        ->required();
    print->add_option(
        "-o,--output", printOptions.output,
        Tr("PDF file to write (default: sheet.pdf)", "输出 PDF 文件（默认 sheet.pdf）"));
    print
        ->add_option("--paper", printOptions.paper,
                     Tr("A4 or letter (default: the job's [print], else A4)",
                        "A4 或 letter（默认：作业的 [print]，否则 A4）"))
        ->check(CLI::IsMember({"A4", "letter"}));
    print->add_option("--copies", printOptions.copies,
                      Tr("pages to write (default 1)", "页数（默认 1）"));
    print->footer(
        "Examples:\n"
        "  quil print " QUIL_SAMPLE("jobs/exam.job.toml") " -o exam.pdf\n"
        "  quil print " QUIL_SAMPLE("forms/exam.txt") " --paper letter --copies 30\n"
        "A file of several forms gives one PDF per form (sheet-A.pdf, sheet-B.pdf).\n"
        "Scan the printed sheets with quil scan and the same job (docs/scanning.md).");

    ScanOptions scanOptions;
    CLI::App* scan = app.add_subcommand(
        "scan", Tr("read scans or photos of printed sheets as the reader's sheets",
                   "像阅读机一样阅读打印答题卡的扫描件或照片"));
    scan->add_option("FORM", scanOptions.read.form,
                     Tr("form file, or job file (*.toml)", "格式文件或作业文件（*.toml）"))
        ->required();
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
    scan->add_option(
        "--rescan", scanOptions.read.refeed,
        Tr("write the list of pages to scan again to FILE", "需重新扫描的页面列表写入文件"));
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

    ReadOptions readOptions;
    CLI::App* read = app.add_subcommand(
        "read", Tr("load a form into the reader and read sheets", "向阅读机下载格式并阅读答题卡"));
    read->add_option("FORM", readOptions.form,
                     Tr("form file, or job file (*.toml)", "格式文件或作业文件（*.toml）"))
        ->required();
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
    auto* force = read->add_flag("--force", readOptions.force,
                                 Tr("replace output files that exist", "替换已存在的输出文件"));
    read->add_flag(
            "--append", readOptions.append,
            Tr("continue output files that exist, numbering on", "续写已存在的输出文件，编号接续"))
        ->excludes(force);
    read->add_flag("--wait", readOptions.wait,
                   Tr("wait for more sheets when the feeder is empty, until Ctrl-C",
                      "送纸器空时等待放入答题卡，直到按 Ctrl-C"));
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

    RenderOptions renderOptions;
    CLI::App* render =
        app.add_subcommand("render", Tr("draw a form, or a sheet raster with its form, as a PNG",
                                        "将格式或答题卡图像连同格式绘制为 PNG"));
    render->add_option("FORM", renderOptions.form, Tr("form file", "格式文件"))->required();
    render
        ->add_option(
            "--sheet", renderOptions.sheet,
            Tr("a raster file (PGM or text grid of hex digits)", "图像文件（PGM 或十六进制文本）"))
        ->check(CLI::ExistingFile);
    render->add_option("--form", renderOptions.letter,
                       Tr("draw form LETTER of the file (default: the first)",
                          "绘制文件中字母为 LETTER 的格式（默认第一个）"));
    render->add_option(
        "-o,--output", renderOptions.output,
        Tr("PNG file to write (default: render.png)", "输出 PNG 文件（默认 render.png）"));
    render->footer(
        "Examples:\n"
        "  quil render " QUIL_SAMPLE("forms/exam.txt") " -o exam.png\n"
        "  quil render " QUIL_SAMPLE("forms/two-forms.txt") " --form B -o b.png\n"
        "  quil render " QUIL_SAMPLE("forms/exam.txt") " --sheet " QUIL_SAMPLE(
            "decks/blank-sheet.hex") " -o sheet.png");

    std::vector<std::string> commands;
    CLI::App* cmd = app.add_subcommand(
        "cmd", Tr("send command strings (OmrS) in order and print each reply (OmrG)",
                  "依次发送命令字符串（OmrS）并显示每条回复（OmrG）"));
    cmd->add_option("COMMAND", commands, Tr("the command strings", "命令字符串"))->required();
    cmd->footer(
        "Examples:\n"
        "  quil cmd \"S " QUIL_SAMPLE("decks/demo-forms.txt") "/\" \"R/\" \"001\"\n"
        "      load a form, read a sheet, print its form letter\n"
        "  quil cmd \"\"\n"
        "      see that the reader answers (OK)\n"
        "One connection for all; the first command that fails ends the run (exit 1).");

    CLI::App* sim = app.add_subcommand(
        "sim", Tr("run the virtual reader (as quil-sim)", "运行虚拟阅读机（同 quil-sim）"));
    // Never parsed here: main hands "sim" and what follows to the virtual reader first.
    sim->footer(
        "Examples:\n"
        "  quil sim --deck " QUIL_SAMPLE("decks/demo.deck") "\n"
        "  quil sim --help");

    ScoreOptions scoreOptions;
    CLI::App* score = app.add_subcommand(
        "score", Tr("score saved results against the job's answer key", "按作业文件的答案评分"));
    score->add_option("JOB", scoreOptions.job, Tr("job file", "作业文件"))
        ->required()
        ->check(CLI::ExistingFile);
    score
        ->add_option("RESULTS", scoreOptions.results,
                     Tr("results (JSON Lines), one file or several (one per station)",
                        "结果（JSON Lines），一个或多个文件（每台阅读机一个）"))
        ->required()
        ->check(CLI::ExistingFile);
    score->add_flag("-q,--quiet", scoreOptions.quiet, Tr("show no progress line", "不显示进度行"));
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
    score->add_flag("--force", scoreOptions.force,
                    Tr("replace output files that exist", "替换已存在的输出文件"));
    score->add_option("--gradebook", scoreOptions.gradebook,
                      Tr("write ID,name,score,max,percent,version for a grade import",
                         "写出供成绩导入的 ID,姓名,分数,满分,百分比,版本"));
    score
        ->add_option("--doubt", scoreOptions.doubt,
                     Tr("review fields whose margin is under LEVELS (default 1.0)",
                        "余量低于 LEVELS 的栏目需复核（默认 1.0）"))
        ->check(CLI::Range(0.0, 15.0));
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

    ReportOptions reportOptions;
    CLI::App* report = app.add_subcommand(
        "report", Tr("write the batch report as static HTML", "生成静态 HTML 批次报告"));
    report->add_option("JOB", reportOptions.job, Tr("job file", "作业文件"))
        ->required()
        ->check(CLI::ExistingFile);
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
    report
        ->add_option("--doubt", reportOptions.doubt,
                     Tr("review fields whose margin is under LEVELS (default 1.0)",
                        "余量低于 LEVELS 的栏目需复核（默认 1.0）"))
        ->check(CLI::Range(0.0, 15.0));
    report->add_flag("--form-mismatch-ok", reportOptions.formMismatchOk,
                     Tr("report on results read with another form file all the same",
                        "结果的格式文件与作业不符时仍然生成报告"));
    report->footer(
        "Examples:\n"
        "  quil report " QUIL_SAMPLE("jobs/marking.job.toml") " results.jsonl -o report/\n"
        "Prints the path of index.html; open it in any browser, no server needed.\n"
        "A directory that holds files is refused; --force replaces the report quil wrote\n"
        "there before (the files its quil-report.manifest lists) and nothing else.");

    ReviewOptions reviewOptions;
    CLI::App* review = app.add_subcommand(
        "review", Tr("correct doubtful marks in the browser", "在浏览器中复核并更正可疑标记"));
    review->add_option("JOB", reviewOptions.job, Tr("job file", "作业文件"))
        ->required()
        ->check(CLI::ExistingFile);
    review
        ->add_option("RESULTS", reviewOptions.results,
                     Tr("results (JSON Lines)", "结果（JSON Lines）"))
        ->required()
        ->check(CLI::ExistingFile);
    review->add_option("--corrections", reviewOptions.corrections,
                       Tr("CSV the decisions are appended to (default: corrections.csv beside "
                          "the results)",
                          "追加复核决定的 CSV（默认：结果旁的 corrections.csv）"));
    review->add_option("--operator", reviewOptions.operatorName,
                       Tr("name written with every decision", "随每条决定记录的复核人姓名"));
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
    review->footer(
        "Examples:\n"
        "  quil review " QUIL_SAMPLE("jobs/marking.job.toml") " results.jsonl --operator ana\n"
        "Prints the page's address with its secret token; open it in a browser on this computer.\n"
        "Every decision is appended to the corrections file at once; quil score and quil report\n"
        "read it with --corrections. Ctrl-C stops the server.");

    Localize(app);
    if (UnknownCommand(app, argc, argv)) return kExitUsage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }
    if (info->parsed()) return RunInfo();
    if (check->parsed())
        return job::IsJobPath(checkOptions.path) ? RunCheckJob(checkOptions.path, checkOptions.json)
                                                 : RunCheck(checkOptions);
    if (read->parsed()) return RunRead(readOptions);
    if (render->parsed()) return RunRender(renderOptions);
    if (print->parsed()) return RunPrint(printOptions);
    if (scan->parsed()) return RunScan(scanOptions);
    if (cmd->parsed()) return RunCmd(commands);
    if (score->parsed()) return RunScore(scoreOptions);
    if (report->parsed()) return RunReport(reportOptions);
    if (review->parsed()) {
        if (reviewOptions.operatorName.empty())
            if (const char* user = std::getenv("USER")) reviewOptions.operatorName = user;
        return RunReview(reviewOptions);
    }
    return kExitUsage;
} catch (const std::bad_alloc&) {
    std::fputs("quil: out of memory: the system would not give the program more\n", stderr);
    return kExitFailed;
}
