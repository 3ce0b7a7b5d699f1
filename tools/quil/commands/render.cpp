// quil render: its options and footer.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/quil/commands.h"
#include "tools/quil/commands/command.h"
#include "tools/quil/text.h"

namespace quil::cli {

// Maps the render arguments onto a shared RenderOptions and leaves the drawing to RunRender. The
// closure holds the options, because the parse writes into them after this function is done. FORM
// is merely required here, so a wrong path gets past the parse, while a missing --sheet file is
// stopped by it.
CommandRun AddRender(CLI::App* render) {
    auto options = std::make_shared<RenderOptions>();
    RenderOptions& renderOptions = *options;
    render->add_option("FORM", renderOptions.form, Tr("form file", "格式文件"))->required();
    render
        ->add_option(
            "--sheet", renderOptions.sheet,
            Tr("a raster file (PGM or text grid of hex digits)", "图像文件（PGM 或十六进制文本）"))
        ->check(CLI::ExistingFile);
    // Not to be confused with the positional FORM: that one is the file, this one picks a form
    // inside it. Left empty, it lets a given sheet decide which form is drawn.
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
    return [options] { return RunRender(*options); };
}

}  // namespace quil::cli
