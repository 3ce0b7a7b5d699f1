#include "tools/quil/marking/batch.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sim/fail.h"
#include "tools/quil/marking/analysis_sheet.h"
#include "tools/quil/text.h"

namespace quil::cli::marking {

namespace {

// The columns before the questions: every result column that no question takes.
std::vector<std::string> PlainColumns(const Batch& b) {
    std::vector<std::string> out;
    for (const Record& r : b.records)
        for (const auto& c : r.columns)
            if (b.rules.Find(c.first) == nullptr &&
                std::find(out.begin(), out.end(), c.first) == out.end())
                out.push_back(c.first);
    return out;
}

std::string Joined(const std::set<std::string>& names, const char* separator) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : separator) + n;
    return out;
}

std::string ValueOf(const Record& r, const std::string& column) {
    const std::string* v = r.Column(column);
    return v != nullptr ? *v : "";
}

}  // namespace

std::string Number(double value, int decimals) {
    if (!std::isfinite(value)) return "";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string s = buffer;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

bool LoadBatch(const std::string& job, const std::string& results, const std::string& corrections,
               double doubt, Batch& b, std::string* error) {
    b.jobPath = job;
    b.resultsPath = results;
    if (!LoadRules(job, b.rules, error) || !LoadResults(results, b.records, error)) return false;
    if (!corrections.empty()) {
        std::vector<Correction> list;
        if (!LoadCorrections(corrections, list, error)) return false;
        if (!ApplyCorrections(list, b.records, b.corrected, error)) {
            if (error) *error = corrections + ": " + *error;
            return false;
        }
    }
    static const std::set<std::string> kNone;
    for (const Record& r : b.records) {
        const auto c = b.corrected.find(r.sheet);
        b.scores.push_back(ScoreSheet(b.rules, r, c != b.corrected.end() ? c->second : kNone));
        if (!r.ok) ++b.failed;
    }
    b.items = ItemStatistics(b.rules, b.scores, b.records);
    b.test = TestStatistics(b.scores);
    b.analysis = AnalyseTest(b.rules, b.scores);
    b.duplicates = DuplicateIds(b.scores);
    b.badIds = BadIds(b.rules, b.records, b.corrected);
    b.review = ReviewList(b.records, doubt);
    return LoadClass(b, error);
}

bool WriteScoresCsv(const Batch& b, const std::string& path, std::string* error) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return Fail(error, path + ": " + std::strerror(errno));
    const std::vector<std::string> plain = PlainColumns(b);
    const bool named = !b.roster.empty();
    out << "sheet";
    for (const std::string& c : plain) out << ',' << CsvField(c);
    if (named) out << ",name";
    out << ",score,max,percent";
    for (const Question& q : b.rules.questions)
        out << ',' << CsvField(q.column) << ',' << CsvField(q.column + " points");
    out << ",corrected,problem\r\n";
    for (std::size_t i = 0; i < b.records.size(); ++i) {
        const Record& r = b.records[i];
        const SheetScore& s = b.scores[i];
        out << r.sheet;
        for (const std::string& c : plain) out << ',' << CsvField(EscapeBytes(ValueOf(r, c)));
        if (named) out << ',' << CsvField(SpreadsheetText(NameOf(b, i)));
        if (s.scored)
            out << ',' << Number(s.score) << ',' << Number(s.max) << ',' << Number(s.percent, 1);
        else
            out << ",,,";
        for (std::size_t q = 0; q < b.rules.questions.size(); ++q) {
            if (!s.scored) {
                out << ",,";
                continue;
            }
            const Answer& a = s.answers[q];
            out << ',' << CsvField(EscapeBytes(a.value)) << ','
                << (a.outcome == Outcome::kUnscored ? "" : Number(a.points));
        }
        out << ',' << CsvField(Joined(s.corrected, " ")) << ',' << CsvField(s.problem) << "\r\n";
    }
    out.flush();
    return out ? true : Fail(error, path + ": the file could not be written");
}

bool WriteScoresJsonl(const Batch& b, const std::string& path, std::string* error) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return Fail(error, path + ": " + std::strerror(errno));
    for (std::size_t i = 0; i < b.records.size(); ++i) {
        const Record& r = b.records[i];
        const SheetScore& s = b.scores[i];
        out << "{\"sheet\": " << r.sheet << ", \"ok\": " << (r.ok ? "true" : "false")
            << ", \"id\": " << JsonBytes(s.id);
        if (!b.roster.empty()) out << ", \"name\": " << JsonText(NameOf(b, i));
        out << ", \"version\": " << JsonBytes(s.version);
        if (s.scored)
            out << ", \"score\": " << Number(s.score, 4) << ", \"max\": " << Number(s.max, 4)
                << ", \"percent\": " << Number(s.percent, 2);
        if (s.scored && i < b.analysis.z.size() && std::isfinite(b.analysis.z[i]))
            out << ", \"z\": " << Number(b.analysis.z[i], 4)
                << ", \"t\": " << Number(b.analysis.t[i], 2);
        else
            out << ", \"problem\": " << JsonText(s.problem);
        out << ", \"corrected\": [";
        bool first = true;
        for (const std::string& c : s.corrected) {
            out << (first ? "" : ", ") << JsonBytes(c);
            first = false;
        }
        out << "], \"questions\": [";
        for (std::size_t q = 0; q < s.answers.size(); ++q) {
            const Answer& a = s.answers[q];
            out << (q ? ", " : "") << "{\"column\": " << JsonBytes(a.column)
                << ", \"answer\": " << JsonBytes(a.value) << ", \"key\": " << JsonBytes(a.key)
                << ", \"outcome\": \"" << OutcomeName(a.outcome)
                << "\", \"points\": " << Number(a.points, 4) << ", \"max\": " << Number(a.max, 4)
                << (a.corrected ? ", \"corrected\": true" : "") << "}";
        }
        out << "]}\n";
    }
    out.flush();
    return out ? true : Fail(error, path + ": the file could not be written");
}

namespace {

void XlsxScores(const Batch& b, lxw_workbook* book, lxw_format* bold, lxw_format* fixed) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Scores");
    lxw_format* tenth = workbook_add_format(book);  // the full percentage, shown to 0.1
    format_set_num_format(tenth, "0.0");
    const std::vector<std::string> plain = PlainColumns(b);
    lxw_col_t c = 0;
    worksheet_write_string(sheet, 0, c++, "sheet", bold);
    for (const std::string& name : plain) worksheet_write_string(sheet, 0, c++, name.c_str(), bold);
    const bool named = !b.roster.empty();
    if (named) worksheet_write_string(sheet, 0, c++, "name", bold);
    for (const char* h : {"score", "max", "percent"})
        worksheet_write_string(sheet, 0, c++, h, bold);
    for (const Question& q : b.rules.questions) {
        worksheet_write_string(sheet, 0, c++, q.column.c_str(), bold);
        worksheet_write_string(sheet, 0, c++, (q.column + " points").c_str(), bold);
    }
    worksheet_write_string(sheet, 0, c++, "corrected", bold);
    worksheet_write_string(sheet, 0, c, "problem", bold);
    for (std::size_t i = 0; i < b.records.size(); ++i) {
        const Record& r = b.records[i];
        const SheetScore& s = b.scores[i];
        const lxw_row_t row = static_cast<lxw_row_t>(i + 1);
        c = 0;
        worksheet_write_number(sheet, row, c++, r.sheet, nullptr);
        // Answers and identities stay text: "0042" must not become 42.
        for (const std::string& name : plain)
            worksheet_write_string(sheet, row, c++, EscapeBytes(ValueOf(r, name)).c_str(), fixed);
        if (named) worksheet_write_string(sheet, row, c++, NameOf(b, i).c_str(), fixed);
        if (s.scored) {
            worksheet_write_number(sheet, row, c++, s.score, nullptr);
            worksheet_write_number(sheet, row, c++, s.max, nullptr);
            worksheet_write_number(sheet, row, c++, s.percent, tenth);
        } else {
            c += 3;
        }
        for (const Answer& a : s.answers) {
            worksheet_write_string(sheet, row, c++, EscapeBytes(a.value).c_str(), fixed);
            if (a.outcome != Outcome::kUnscored)
                worksheet_write_number(sheet, row, c, a.points, nullptr);
            ++c;
        }
        if (!s.scored) c += static_cast<lxw_col_t>(2 * b.rules.questions.size());
        worksheet_write_string(sheet, row, c++, Joined(s.corrected, " ").c_str(), nullptr);
        worksheet_write_string(sheet, row, c, s.problem.c_str(), nullptr);
    }
    worksheet_freeze_panes(sheet, 1, 1);
}

void XlsxItems(const Batch& b, lxw_workbook* book, lxw_format* bold, lxw_format* fixed) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Items");
    lxw_format* three = workbook_add_format(book);
    format_set_num_format(three, "0.000");
    const char* heads[] = {"question", "key",      "count",   "difficulty", "discrimination",
                           "blank",    "multiple", "choices", "flags"};
    for (lxw_col_t c = 0; c < 9; ++c) worksheet_write_string(sheet, 0, c, heads[c], bold);
    for (std::size_t i = 0; i < b.items.size(); ++i) {
        const ItemStats& it = b.items[i];
        const lxw_row_t row = static_cast<lxw_row_t>(i + 1);
        std::string choices, flags;
        for (const auto& [choice, n] : it.choices)
            choices += (choices.empty() ? "" : " ") + EscapeBytes(choice) + ":" + std::to_string(n);
        for (const std::string& f : it.flags) flags += (flags.empty() ? "" : "; ") + f;
        worksheet_write_string(sheet, row, 0, it.column.c_str(), nullptr);
        worksheet_write_string(sheet, row, 1, EscapeBytes(it.key).c_str(), fixed);
        worksheet_write_number(sheet, row, 2, it.count, nullptr);
        // Full numbers, shown to three places: a spreadsheet computes with what it stores.
        worksheet_write_number(sheet, row, 3, it.difficulty, three);
        if (it.discriminationKnown) worksheet_write_number(sheet, row, 4, it.discrimination, three);
        worksheet_write_number(sheet, row, 5, it.blank, nullptr);
        worksheet_write_number(sheet, row, 6, it.multiple, nullptr);
        worksheet_write_string(sheet, row, 7, choices.c_str(), nullptr);
        worksheet_write_string(sheet, row, 8, flags.c_str(), nullptr);
    }
}

}  // namespace

bool WriteScoresXlsx(const Batch& b, const std::string& path, std::string* error) {
    constexpr std::size_t kMaxColumns = 16384;  // a worksheet's width
    if (2 * b.rules.questions.size() + PlainColumns(b).size() + 6 > kMaxColumns)
        return Fail(error, path + ": more questions than a worksheet has columns");
    lxw_workbook* book = workbook_new(path.c_str());
    if (book == nullptr) return Fail(error, path + ": the workbook could not be started");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* fixed = workbook_add_format(book);
    format_set_num_format(fixed, "@");
    XlsxScores(b, book, bold, fixed);
    XlsxItems(b, book, bold, fixed);
    XlsxAnalysis(b, book, bold, fixed);
    const lxw_error e = workbook_close(book);
    if (e != LXW_NO_ERROR) return Fail(error, path + ": " + lxw_strerror(e));
    return true;
}

}  // namespace quil::cli::marking
