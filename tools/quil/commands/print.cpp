// quil print: its options and footer.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/quil/commands/command.h"
#include "tools/quil/paper.h"
#include "tools/quil/text.h"

namespace quil::cli {

// Ties the print arguments to a shared PrintOptions and defers the work to RunPrint, which the
// closure calls after the parse. The local reference only shortens the binding lines; the object
// itself lives as long as the closure does. No default is set here, so the defaults named in the
// help texts must be kept in step by hand with the code that applies them.
CommandRun AddPrint(CLI::App* print) {
    auto options = std::make_shared<PrintOptions>();
    PrintOptions& printOptions = *options;
    print
        ->add_option("FORM", printOptions.form,
                     Tr("form file, or job file (*.toml)", "格式文件或作业文件（*.toml）"))
        ->required();
    print->add_option(
        "-o,--output", printOptions.output,
        Tr("PDF file to write (default: sheet.pdf)", "输出 PDF 文件（默认 sheet.pdf）"));
    // IsMember compares exactly, so "a4" or "Letter" is refused during the parse. Without the
    // option the field is left as it was, which is how the job's own paper can still count.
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
    return [options] { return RunPrint(*options); };
}

}  // namespace quil::cli
