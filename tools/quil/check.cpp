// quil check: a form file read offline with the form checks, the report of a load that
// stopped, and the table of every form's fields.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "api/reader.h"
#include "form/form_check.h"
#include "form/form_file.h"
#include "recognition/coding.h"
#include "recognition/field_report.h"
#include "recognition/marks.h"
#include "recognition/result.h"
#include "tools/quil/commands.h"
#include "tools/quil/job/verify.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

// Keeps 0x21 to 0x7E. A space, a zero letter, control characters and bytes above ASCII become '?',
// so the output stays readable.
char Shown(char c) { return c >= 0x21 && c < 0x7F ? c : '?'; }

std::string Quoted(const char* text) { return "\"" + EscapeBytes(text) + "\""; }

using job::FieldCount;

// Numbers only the used entries, so a block number isn't an index into the table. A count of 0
// marks an entry that shares one field with the entries after it; ExplainForm puts such a run
// together.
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

// ---- --explain: one row per field --------------------------------------------------------

const char* StepText(char direction) {
    // U and D move along the columns, R and L along the rows. With U, options starting at row 3,
    // column 5 continue at row 3, column 6.
    switch (direction) {
        case 'U':
            return "U (column+1)";
        case 'D':
            return "D (column-1)";
        case 'R':
            return "R (row+1)";
        case 'L':
            return "L (row-1)";
        default:
            return "?";
    }
}

// Every character a field of this kind and these labels can give: each combination of marks
// of up to the first 12 options, then pairs of all options.
std::string PossibleCharacters(const CForm& form, const std::string& labels, char kind) {
    const int n = static_cast<int>(labels.size());
    // Removes duplicates and keeps byte order; unsigned char puts bytes from 0x80 after ASCII.
    std::set<unsigned char> seen;
    // Sends one pattern of marks through EncodeField and keeps the first output byte. The pattern
    // has one character per label, '1' for marked and '_' for empty. Position starts at 0 each
    // time, so patterns don't affect each other.
    auto encode = [&](const std::string& marks) {
        char out[2] = {};
        int position = 0;
        EncodeField(form.outputStyle, labels.c_str(), marks.c_str(), kind, out, position);
        seen.insert(static_cast<unsigned char>(out[0]));
    };
    // Twelve options mean 4096 patterns; 20 would already mean over a million, and from 32 on the
    // shift would be undefined.
    const int full = std::min(n, 12);
    // Subset 0 is the field without marks. Bit k stands for option k, so subset 5 marks the first
    // and third options.
    for (unsigned subset = 0; subset < (1u << full); ++subset) {
        std::string marks(static_cast<std::size_t>(n), '_');
        bool possible = true;
        for (int k = 0; k < full; ++k)
            if (subset & (1u << k)) {
                // A blank label has no option to mark, so patterns that mark it are dropped: "A C"
                // leaves 4 of its 8 subsets.
                if (labels[static_cast<std::size_t>(k)] == ' ') possible = false;
                marks[static_cast<std::size_t>(k)] = '1';
            }
        if (possible) encode(marks);
    }
    // Runs only with more than 12 options. The value -1 for b means option a alone, the others
    // pair it with each earlier option; 14 options give 13 + 14 = 27 passes. Three or more marks
    // that include a later option aren't tried.
    for (int a = full; a < n; ++a)
        for (int b = -1; b < a; ++b) {
            if (labels[static_cast<std::size_t>(a)] == ' ') continue;
            std::string marks(static_cast<std::size_t>(n), '_');
            marks[static_cast<std::size_t>(a)] = '1';
            // With a blank b the pattern is a alone once more, and the set absorbs the repeat.
            if (b >= 0 && labels[static_cast<std::size_t>(b)] != ' ')
                marks[static_cast<std::size_t>(b)] = '1';
            encode(marks);
        }
    std::string out;
    for (unsigned char c : seen)
        out += c == 0 ? std::string("\\x00") : EscapeBytes(std::string(1, static_cast<char>(c)));
    return out;
}

// Builds the string from the reported length; a negative length is raised to 0, as it would
// otherwise turn into a huge size.
std::string Labels(const CForm& form, const CField& entry) {
    int length = 0;
    const char* text = form.FindOptions(entry.optionList, &length);
    return std::string(text, static_cast<std::size_t>(std::max(0, length)));
}

// Prints one field. The members argument counts the table entries behind it, so three joined
// entries show as +2; the option step is that of the first entry.
void ExplainRow(const CForm& form, int number, const CField& first, int row, int column,
                const std::string& labels, char kind, int members) {
    std::string joined = members > 1 ? " +" + std::to_string(members - 1) : "";
    std::printf("  %5d  %c     %-14s %3d,%-3d  %-13s %-4s %s\n", number, kind,
                Quoted(labels.c_str()).c_str(), row, column, StepText(first.optionStep),
                joined.c_str(), PossibleCharacters(form, labels, kind).c_str());
}

void ExplainForm(const CForm& form) {
    std::printf(Tr("form %c: fields in the order of the result text\n",
                   "格式 %c：按结果文本顺序列出各题\n"),
                Shown(form.letter));
    std::printf("%s", Tr("  field  kind  options        row,col  options step  join gives\n",
                         "  题号   类型  选项           行,列    选项步进      合并 可能结果\n"));
    const CField* e = form.fields.entries;
    // Runs on across all blocks, unlike the block numbers of PrintBlocks.
    int number = 0;
    for (int i = 0; i < kFieldsPerForm; ++i) {
        if (!e[i].used) continue;
        if (e[i].count > 0) {
            // A block with a count is a row of separate fields with the same labels, each one
            // field step from the last: from row 10 with a step of one row, 5 fields lie on rows
            // 10 to 14.
            const CStep step = StepOf(e[i].fieldStep);
            for (int q = 0; q < e[i].count; ++q)
                ExplainRow(form, ++number, e[i], e[i].row + q * step.row,
                           e[i].column + q * step.column, Labels(form, e[i]), e[i].kind, 1);
            continue;
        }
        // Entries i to last form a single field. Its labels are joined in table order, "ABCD" and
        // "EFGH" giving "ABCDEFGH"; place and option step come from the first entry, the kind from
        // the last.
        const int last = ClosingEntry(form.fields, i);
        std::string labels;
        for (int j = i; j <= last; ++j) labels += Labels(form, e[j]);
        ExplainRow(form, ++number, e[i], e[i].row, e[i].column, labels, e[last].kind, last - i + 1);
        // The loop's own increment then moves past the closing entry, so no member is listed
        // twice.
        i = last;
    }
}

// ---- Findings ------------------------------------------------------------------------------

void PrintFinding(const std::string& file, const CFinding& f) {
    const bool refusal = f.severity == kFindingRefusal;
    const char* what = refusal ? Tr("refused", "拒绝") : Tr("warning", "警告");
    std::string place = file;
    if (f.lineNumber > 0) place += ":" + std::to_string(f.lineNumber);
    if (f.column > 0) place += ":" + std::to_string(f.column);
    std::fprintf(stderr, "%s: %s: %s\n", place.c_str(), what, f.message);
    // Without a line number or a line text there is nothing to quote, and the heading stands
    // alone.
    if (f.lineNumber <= 0 || f.line[0] == '\0') return;
    const std::string line = f.line;
    std::fprintf(stderr, "    %s\n", EscapeBytes(line).c_str());
    if (f.column <= 0) return;
    // Columns count from 1. The limit matters for a finding behind the end of the line, where
    // substr would throw.
    const std::size_t at =
        std::min<std::size_t>(static_cast<std::size_t>(f.column - 1), line.size());
    // Both columns are inclusive, so 5 to 7 is 3 wide; a last column before the first still gives
    // 1.
    const std::size_t width = static_cast<std::size_t>(std::max(1, f.lastColumn - f.column + 1));
    // Measured on the escaped text, since an escaped byte takes more room than the original and
    // the caret would slip. For columns 5 to 7 of plain text, 4 blanks and "^~~" are printed.
    const std::size_t lead = EscapeBytes(line.substr(0, at)).size();
    const std::size_t span = std::max<std::size_t>(1, EscapeBytes(line.substr(at, width)).size());
    std::fprintf(stderr, "    %s^%s\n", std::string(lead, ' ').c_str(),
                 std::string(span - 1, '~').c_str());
}

void PrintFindings(const std::string& file, const CFindingList& list) {
    // In line order; findings about a whole form or the file after those of its lines.
    std::vector<const CFinding*> order;
    // Pointers into the list avoid copying the findings; they are used only within this call.
    for (int i = 0; i < list.count; ++i) order.push_back(&list.items[i]);
    // A stable sort keeps findings of the same line in the order in which they were recorded.
    std::stable_sort(order.begin(), order.end(), [](const CFinding* a, const CFinding* b) {
        return a->lineNumber < b->lineNumber;
    });
    for (const CFinding* f : order) PrintFinding(file, *f);
    // The list can hold fewer findings than were counted; the difference is reported and not
    // dropped silently.
    if (list.total > list.count)
        std::fprintf(stderr, Tr("%s: %d more findings not shown\n", "%s：另有 %d 条未显示\n"),
                     file.c_str(), list.total - list.count);
}

}  // namespace

// Reads the shared reader's report, so it must be called before another load replaces it. A file
// that didn't open is reported without the code; a stop at a line adds its number and text; other
// failures give only the code and its text.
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

// Returns true after printing the reason, and the caller then stops.
bool RefuseDirectory(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A missing path or a failed query isn't refused here, so that the load itself reports it. The
    // status follows symbolic links: a link to a regular file passes.
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
        return false;
    // A directory reads as a file without forms, a device or a pipe may never end.
    if (std::filesystem::is_directory(status))
        std::fprintf(stderr,
                     Tr("%s: is a directory, not a form file\n", "%s：是目录，不是格式文件\n"),
                     EscapeBytes(path).c_str());
    else
        std::fprintf(
            stderr,
            Tr("%s: is not a regular file, not a form file\n", "%s：不是普通文件，不是格式文件\n"),
            EscapeBytes(path).c_str());
    return true;
}

// Refuses unsuitable paths, loads and checks the file, prints findings to stderr and the tables to
// stdout. A failed load prints its reason before the findings and skips the tables.
int RunCheck(const CheckOptions& o) {
    if (RefuseDirectory(o.path)) return kExitFailed;
    // Offline: the reader object's own form set and load report, no port is opened.
    CReader& r = Reader();
    // Both objects live on the heap, are created on the first call and are reused by later ones.
    static auto work = std::make_unique<CCheckWork>();
    static auto findings = std::make_unique<CFindingList>();
    const bool loaded = CheckFormFile(r.formSet, o.path.c_str(), *work, *findings, r.loadReport);
    const std::string file = EscapeBytes(o.path);
    if (!loaded) {
        PrintLoadFailure(o.path, r.loadReport.error);
        PrintFindings(file, *findings);
        return kExitFailed;
    }
    PrintFindings(file, *findings);
    int count = 0;
    // Only side 0 is listed; slots without a defined form are skipped and not counted.
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& form = r.formSet.Form(0, slot);
        if (!form.defined) continue;
        ++count;
        if (o.explain)
            ExplainForm(form);
        else
            PrintForm(form);
    }
    const CForm* def = r.formSet.defaultForms[0];
    if (def != nullptr)
        std::printf(Tr("default form: %c\n", "默认格式：%c\n"), Shown(def->letter));
    else
        std::printf("%s\n", Tr("default form: none", "默认格式：无"));
    // A from letter of 0 means that no swap is set.
    const CLetterSwap& swap = r.formSet.swaps[0];
    if (swap.from != 0)
        std::printf(Tr("swap: form %c is reported as %c\n", "字母替换：格式 %c 报告为 %c\n"),
                    Shown(swap.from), Shown(swap.to));
    else
        std::printf("%s\n", Tr("swap: none", "字母替换：无"));
    std::printf(Tr("%s: %d forms, %d lines, %d form lines, %d warnings\n",
                   "%s：%d 个格式，%d 行，%d 条格式行，%d 条警告\n"),
                file.c_str(), count, r.loadReport.lineCount, r.loadReport.formLineCount,
                findings->total);
    // Uses the total, so findings that didn't fit the list count too. Findings in a loaded file
    // give kExitWarnings, or kExitFailed when strict is set.
    if (findings->total == 0) return kExitOk;
    return o.strict ? kExitFailed : kExitWarnings;
}

}  // namespace quil::cli
