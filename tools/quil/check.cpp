// quil check: a form file read offline, and the report of a load that stopped.
#include <cstdio>
#include <memory>
#include <string>

#include "api/reader.h"
#include "form/form_file.h"
#include "recognition/result.h"
#include "tools/quil/commands.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

char Shown(char c) { return c >= 0x21 && c < 0x7F ? c : '?'; }

std::string Quoted(const char* text) { return "\"" + EscapeBytes(text) + "\""; }

// The number of result characters a form gives: the recognition's own walk over an empty image.
int FieldCount(const CForm& form) {
    static char text[CReader::kWorkSize];
    const CSheetImage empty;
    int position = 0;
    ReadAnswers(form, empty, text, sizeof text, position);
    return position;
}

void PrintBlocks(const CForm& form) {
    int block = 0;
    for (const CField& f : form.fields.entries) {
        if (!f.used) continue;
        int length = 0;
        const char* options = form.FindOptions(f.optionList, &length);
        std::printf(
            Tr("  block %d: row %d, column %d, kind %c, ", "  块 %d：行 %d，列 %d，类型 %c，"),
            ++block, f.row, f.column, f.kind);
        if (f.count == 0)
            std::printf("%s", Tr("joined with the next, ", "与下一块合并，"));
        else
            std::printf(Tr("%d fields, ", "%d 题，"), f.count);
        std::printf(Tr("options %s (list %02d), steps %c %c\n", "选项 %s（表 %02d），步进 %c %c\n"),
                    Quoted(options).c_str(), f.optionList, f.optionStep, f.fieldStep);
    }
}

void PrintForm(const CForm& form) {
    std::printf(Tr("form %c: %d rows, format mark at row %d column %d\n",
                   "格式 %c：%d 行，格式标志在第 %d 行第 %d 列\n"),
                Shown(form.letter), form.layout.rowCount, form.markRow, form.markColumn);
    for (const CTestLine& t : form.testLines.entries)
        if (t.used)
            std::printf(
                Tr("  test line: row %d, columns %d to %d\n", "  检测线：行 %d，列 %d 至 %d\n"),
                t.row, t.firstColumn, t.lastColumn);
    std::printf(Tr("  levels: test line %d, mark %d, tolerances %d and %d\n",
                   "  灰度：检测线 %d，标记 %d，容差 %d 和 %d\n"),
                form.levels.testLineLevel, form.levels.markLevel, form.levels.singleTolerance,
                form.levels.multiTolerance);
    std::printf(Tr("  fields: %d\n", "  题数：%d\n"), FieldCount(form));
    PrintBlocks(form);
}

}  // namespace

void PrintLoadFailure(const std::string& path, int code) {
    const CFormLoadReport& report = Reader().loadReport;
    const std::string file = EscapeBytes(path);
    if (!report.opened) {
        std::fprintf(stderr, Tr("%s: cannot open the form file\n", "%s：无法打开格式文件\n"),
                     file.c_str());
        return;
    }
    if (report.stopLine > 0) {
        std::fprintf(stderr, "%s:%d: %s (%s %d)\n%s\n", file.c_str(), report.stopLine,
                     ErrorText(code).c_str(), Tr("code", "代码"), code,
                     EscapeBytes(report.stopText).c_str());
        return;
    }
    std::fprintf(stderr, "%s: %s (%s %d)\n", file.c_str(), ErrorText(code).c_str(),
                 Tr("code", "代码"), code);
}

int RunCheck(const std::string& path) {
    // Offline: the reader object's own form set and load report, no port is opened.
    CReader& r = Reader();
    const bool loaded = LoadFormFile(r.formSet, 0, path.c_str(), r.loadReport);
    if (!loaded) {
        PrintLoadFailure(path, r.loadReport.error);
        return kExitFailed;
    }
    int count = 0;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& form = r.formSet.Form(0, slot);
        if (!form.defined) continue;
        ++count;
        PrintForm(form);
    }
    const CForm* def = r.formSet.defaultForms[0];
    if (def != nullptr)
        std::printf(Tr("default form: %c\n", "默认格式：%c\n"), Shown(def->letter));
    else
        std::printf("%s\n", Tr("default form: none", "默认格式：无"));
    const CLetterSwap& swap = r.formSet.swaps[0];
    if (swap.from != 0)
        std::printf(Tr("swap: form %c is reported as %c\n", "字母替换：格式 %c 报告为 %c\n"),
                    Shown(swap.from), Shown(swap.to));
    else
        std::printf("%s\n", Tr("swap: none", "字母替换：无"));
    std::printf(
        Tr("%s: %d forms, %d lines, %d form lines\n", "%s：%d 个格式，%d 行，%d 条格式行\n"),
        EscapeBytes(path).c_str(), count, r.loadReport.lineCount, r.loadReport.formLineCount);
    return kExitOk;
}

}  // namespace quil::cli
