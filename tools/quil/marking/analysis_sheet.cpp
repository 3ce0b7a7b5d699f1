/*
 * Adds two sheets to a libxlsxwriter workbook: "Options", with a row for each option of each
 * question, and "Test", with the figures of the whole test. The statistics are not computed here;
 * the values and the flags that say whether they are known come from the batch's analysis. Figures
 * that may be unknown go through NumberOrBlank, which leaves their cell empty. The workbook and
 * the two formats passed in come from the caller, and closing the book is left to it.
 */
#include "tools/quil/marking/analysis_sheet.h"

#include <cmath>

#include "tools/quil/text.h"

namespace quil::cli::marking {

namespace {

void NumberOrBlank(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, double value, bool known,
                   lxw_format* format) {
    // An unwritten cell stays empty, where a 0 would read as a result; infinities and NaN are held
    // back too.
    if (known && std::isfinite(value)) worksheet_write_number(sheet, row, column, value, format);
}

}  // namespace

void XlsxAnalysis(const Batch& b, lxw_workbook* book, lxw_format* bold, lxw_format* fixed) {
    lxw_format* three = workbook_add_format(book);
    format_set_num_format(three, "0.000");
    lxw_format* share = workbook_add_format(book);
    format_set_num_format(share, "0.0%");
    const TestAnalysis& t = b.analysis;
    lxw_worksheet* options = workbook_add_worksheet(book, "Options");
    const char* heads[] = {"question",        "version", "option",         "key",
                           "count",           "share",   "point-biserial", "alpha without",
                           "upper-lower 27 %"};
    // The 9 has to match the heads above and the columns written below.
    for (lxw_col_t c = 0; c < 9; ++c) worksheet_write_string(options, 0, c, heads[c], bold);
    lxw_row_t row = 1;
    // Each option takes a row, so the question's own figures in columns 0, 1, 7 and 8 repeat: four
    // options give four rows.
    for (const ItemAnalysis& it : t.items)
        for (const OptionStats& o : it.options) {
            worksheet_write_string(options, row, 0, it.column.c_str(), nullptr);
            worksheet_write_string(options, row, 1, EscapeBytes(it.version).c_str(), fixed);
            worksheet_write_string(options, row, 2, EscapeBytes(o.option).c_str(), fixed);
            worksheet_write_string(options, row, 3, o.key ? "key" : "", nullptr);
            worksheet_write_number(options, row, 4, o.count, nullptr);
            // The share is a fraction; the format shows 0.25 as 25.0%.
            worksheet_write_number(options, row, 5, o.share, share);
            NumberOrBlank(options, row, 6, o.pointBiserial, o.known, three);
            NumberOrBlank(options, row, 7, it.alphaIfDeleted, it.alphaKnown, three);
            NumberOrBlank(options, row, 8, it.upperLower, it.upperLowerKnown, three);
            ++row;
        }
    worksheet_freeze_panes(options, 1, 0);
    lxw_worksheet* test = workbook_add_worksheet(book, "Test");
    worksheet_write_string(test, 0, 0, "figure", bold);
    worksheet_write_string(test, 0, 1, "value", bold);
    const struct {
        const char* name;
        double value;
        bool known;
    } figures[] = {
        {"scored sheets", static_cast<double>(t.count), true},
        {"sd, sample (n - 1)", t.sampleSd, t.sampleSdKnown},
        {"sd, population (n)", t.populationSd, t.count > 0},
        {t.dichotomous ? "KR-20" : "coefficient alpha", t.alpha, t.alphaKnown},
        {"alpha, 95 % interval from (Feldt)", t.alphaLow, t.intervalKnown},
        {"alpha, 95 % interval to (Feldt)", t.alphaHigh, t.intervalKnown},
        {"standard error of measurement", t.sem, t.alphaKnown},
        {"P10", t.p10, t.count > 0},
        {"P25", t.p25, t.count > 0},
        {"P75", t.p75, t.count > 0},
        {"P90", t.p90, t.count > 0},
    };
    row = 1;
    for (const auto& f : figures) {
        worksheet_write_string(test, row, 0, f.name, nullptr);
        // Row 1 is the number of sheets, shown without the three decimals, so that figure has to
        // stay first in the table.
        NumberOrBlank(test, row, 1, f.value, f.known, row == 1 ? nullptr : three);
        ++row;
    }
    worksheet_set_column(test, 0, 0, 34, nullptr);
}

}  // namespace quil::cli::marking
