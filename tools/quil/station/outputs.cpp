/*
 * Writes the results of a reading run to up to four files: CSV, JSON Lines, an xlsx workbook and a
 * plain list of sheets to feed again. Prepare claims the files and, when a run is continued, reads
 * the old records back to check them and to find the next sheet number. Write then adds one row at
 * a time, to all the text files or to none, and Finish closes the workbook and commits or abandons
 * each file. The CSV and the workbook share Cells and FullHeader, so a change to the column order
 * must be made in both functions.
 */
#include "tools/quil/station/outputs.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "tools/quil/job/job.h"
#include "tools/quil/marking/batch.h"
#include "tools/quil/marking/results.h"
#include "tools/quil/platform.h"
#include "tools/quil/station/sheet_report.h"
#include "tools/quil/text.h"

namespace quil::cli::station {

namespace {

std::string Where(const std::string& path, int line) {
    return path + ":" + std::to_string(line) + ": ";
}

std::string CutAdvice(const std::string& path, int line) {
    const std::string keep = "head -n " + std::to_string(line - 1) + " " + path;
    return Where(path, line) +
           (CurrentLang() == Lang::kChinese
                ? "最后一条记录不完整（运行被中止或磁盘已满）：保留它之前的行（" + keep +
                      "）后再续写"
                : "the last record is cut short (a run that was stopped, or a full disk): keep "
                  "the lines before it (" +
                      keep + ") and continue that file");
}

// The cells of one CSV record (RFC 4180, without its line end).
std::vector<std::string> CsvCells(const std::string& record) {
    // Starting with one cell means that even an empty record yields a cell, so CheckAppend may
    // read cell 0 without a test.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t at = 0; at < record.size(); ++at) {
        const char c = record[at];
        // Inside quotes a doubled quote stands for one quote character: the first is skipped and
        // the second is kept, so "a""b" gives a"b. This test must come before the one that toggles
        // `quoted`.
        if (quoted && c == '"' && at + 1 < record.size() && record[at + 1] == '"')
            cells.back() += record[++at];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            cells.emplace_back();
        else
            cells.back() += c;
    }
    return cells;
}

// Hands every record of a file to `take` with the line it starts on: a line of JSON Lines, or
// a CSV record (its lines joined while a quote is open), without its line end. One record at a
// time is held, at most marking::kMaxRecordBytes. False with the reason at a record cut short
// (no line end after it), one too long, or one `take` refuses.
bool ForEachRecord(const std::string& path, bool csv,
                   const std::function<bool(const std::string&, int)>& take, std::string& error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string record;
    // `line` counts finished lines, and `first` is the line on which the current record began.
    // They differ once a quoted CSV cell holds a line break.
    int line = 0, first = 1;
    bool quoted = false;
    for (int c; (c = std::getc(file.get())) != EOF;) {
        if (record.empty()) first = line + 1;
        // Tested before the byte is added, so the limit also covers the line end, and a file
        // without line breaks cannot fill the memory.
        if (record.size() >= marking::kMaxRecordBytes) {
            error = Where(path, first) + Tr("the record is too long", "记录过长");
            return false;
        }
        record += static_cast<char>(c);
        // A doubled quote toggles twice and so leaves the state as it was; no look-ahead is needed
        // here.
        if (csv && c == '"') quoted = !quoted;
        if (c != '\n') continue;
        ++line;
        // A line break inside an open quote belongs to the cell, so the record goes on with the
        // next line.
        if (quoted) continue;
        // Removes the line feed and then a carriage return if there is one, so both kinds of line
        // end are accepted.
        record.pop_back();
        if (!record.empty() && record.back() == '\r') record.pop_back();
        if (!take(record, first)) return false;
        record.clear();
    }
    // Nothing is left over when the file ends right after a line end, or is empty. An empty file
    // passes without one call of `take`.
    if (record.empty()) return true;
    error = CutAdvice(path, first);
    return false;
}

// A sheet number as the outputs write it: 1 to kMaxSheetNumber, digits only.
bool SheetNumber(const std::string& text, int& n) {
    // Nine digits at most keep std::stoi within an int: 999999999 fits, while ten digits might
    // not. Signs and spaces are refused too.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = std::stoi(text);
    return n >= 1;
}

std::string Status(const Record& row) { return row.ok ? "ok" : "refeed"; }

// The row's fixed columns, then the value of every header name (empty when its form has none),
// then the name and the score when the run has them.
std::vector<std::string> Cells(const std::vector<std::string>& header, const Record& row,
                               Extra extra) {
    // These six cells must stand in the order of job::FixedColumns(). XlsxRow also relies on the
    // sheet number being cell 0 and the code cell 4.
    std::vector<std::string> cells = {std::to_string(row.sheet), row.time,
                                      EscapeBytes(row.form),     Status(row),
                                      std::to_string(row.code),  row.message};
    std::map<std::string, std::string> values(row.columns.begin(), row.columns.end());
    // The header decides which columns appear and in what order. A row's column that the header
    // does not name is not written here.
    for (const std::string& name : header) {
        const auto v = values.find(name);
        cells.push_back(v == values.end() ? std::string() : EscapeBytes(v->second));
    }
    if (extra.names) cells.push_back(row.name);
    if (extra.scores) {
        // A sheet without a score still gets its three cells, left empty, so every row is as long
        // as the header.
        const bool on = row.scored;
        cells.push_back(on ? marking::Number(row.score) : std::string());
        cells.push_back(on ? marking::Number(row.max) : std::string());
        cells.push_back(on ? marking::Number(row.percent, 1) : std::string());
    }
    return cells;
}

std::string CsvLine(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + CsvField(cells[i]);
    return line + "\r\n";
}

// Must add its parts in the same order as Cells: fixed columns, form columns, name, scores.
std::vector<std::string> FullHeader(const std::vector<std::string>& header, Extra extra) {
    std::vector<std::string> all = job::FixedColumns();
    all.insert(all.end(), header.begin(), header.end());
    if (extra.names) all.push_back("name");
    if (extra.scores) all.insert(all.end(), ScoreColumns().begin(), ScoreColumns().end());
    return all;
}

}  // namespace

// Gives text such as 1970-01-01T00:00:00Z for time zero. The result is UTC whatever the local time
// zone, and gmtime_r fills a local struct rather than a shared one.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// XlsxRow takes the size of this list to find where the numeric cells begin, so the score columns
// must stay last and match the three values written there.
const std::vector<std::string>& ScoreColumns() {
    static const std::vector<std::string> names = {"score", "max", "percent"};
    return names;
}

// CheckAppend compares this line with the first line of an existing CSV, so a change in its text
// stops older files from being continued.
std::string CsvHeaderLine(const std::vector<std::string>& header, Extra extra) {
    std::vector<std::string> all = FullHeader(header, extra);
    for (std::string& name : all) name = EscapeText(name);
    return CsvLine(all);
}

std::string CsvRowLine(const std::vector<std::string>& header, const Record& row, Extra extra) {
    return CsvLine(Cells(header, row, extra));
}

// Builds one JSON object without its line end, which Write adds. Empty groups, and the name or
// score of a sheet that has none, are left out rather than written as null. CheckAppend reads
// these lines back through marking::ParseRecord, so the two must agree.
std::string JsonlLine(const Record& row) {
    std::string out =
        "{\"sheet\":" + std::to_string(row.sheet) + ",\"time\":" + JsonText(row.time) +
        ",\"form\":" + JsonBytes(row.form) + ",\"ok\":" + (row.ok ? "true" : "false") +
        ",\"code\":" + std::to_string(row.code) + ",\"message\":" + JsonText(row.message) +
        ",\"result\":" + JsonBytes(row.result) + ",\"job\":" + JsonText(row.job) +
        ",\"form_sha256\":" + JsonText(row.formSha256) +
        ",\"field_count\":" + std::to_string(row.fieldCount);
    if (!row.columns.empty()) {
        out += ",\"columns\":{";
        for (std::size_t i = 0; i < row.columns.size(); ++i)
            out += (i ? "," : "") + JsonText(row.columns[i].first) + ":" +
                   JsonBytes(row.columns[i].second);
        out += "}";
    }
    if (!row.codes.empty()) {
        out += ",\"codes\":{";
        for (std::size_t i = 0; i < row.codes.size(); ++i)
            out += (i ? "," : "") + JsonText(row.codes[i].first) + ":" +
                   JsonBytes(row.codes[i].second);
        out += "}";
    }
    if (row.named) out += ",\"name\":" + JsonText(row.name);
    if (row.scored)
        out += ",\"score\":" + marking::Number(row.score, 4) +
               ",\"max\":" + marking::Number(row.max, 4) +
               ",\"percent\":" + marking::Number(row.percent, 2);
    if (!row.fields.empty()) out += ",\"fields\":" + FieldsJson(row.fields);
    if (row.raster.rows > 0) out += ",\"raster\":" + RasterJson(row.raster);
    return out + "}";
}

Outputs::Outputs(OutputPaths p, std::vector<std::string> h, Existing e, Extra x)
    : paths(std::move(p)), header(std::move(h)), existing(e), extra(x) {}

Outputs::~Outputs() {
    if (book != nullptr) workbook_close(book);  // frees it; its file is abandoned
}

// When a JSON Lines file is continued, this must be called before Prepare: CheckAppend refuses a
// record with columns if its form has no entry here. The key is the form's single character.
void Outputs::ExpectColumns(std::map<char, std::vector<std::string>> columns) {
    expected = std::move(columns);
}

// Reads a whole existing file and raises `last` to the highest sheet number in it. `last` is
// carried from file to file, while `lineOf` is new for each one, so the same sheet may stand in
// both the CSV and the JSON Lines file but not twice in either.
bool Outputs::CheckAppend(const std::string& path, int& last, std::string& error) const {
    std::map<int, int> lineOf;  // sheet number -> line
    auto number = [&](int n, int line) {
        // emplace leaves an existing entry alone, so at->second is still the line where the number
        // was first seen.
        const auto [at, fresh] = lineOf.emplace(n, line);
        if (!fresh)
            error = Where(path, line) + Tr("sheet ", "答题卡编号 ") + std::to_string(n) +
                    Tr(" is already on line ", " 已在第 ") + std::to_string(at->second) +
                    Tr(": the file cannot be continued", " 行：无法续写此文件");
        last = std::max(last, n);
        return fresh;
    };
    // The kind of file is told by the address of the path, not by its text. The caller must pass
    // the member itself; a copy would be read as JSON Lines.
    if (&path == &paths.csv) {
        const std::string header = CsvHeaderLine(this->header, extra);
        return ForEachRecord(
            path, true,
            [&](const std::string& record, int line) {
                if (line == 1) {
                    // The record comes without its line end, so CRLF is put back before comparing
                    // with the header this run would write.
                    if (record + "\r\n" == header) return true;
                    error = path + Tr(": its columns are not this run's; continue it with the job "
                                      "it was written with, or name a new file",
                                      "：其列与本次不同；请用写入它时的作业续写，或换一个文件名");
                    return false;
                }
                int n = 0;
                if (SheetNumber(CsvCells(record)[0], n)) return number(n, line);
                error = Where(path, line) +
                        Tr("the record holds no sheet number", "该记录没有答题卡编号");
                return false;
            },
            error);
    }
    // JSON Lines: every line a whole record, read as `quil score` reads it.
    return ForEachRecord(
        path, false,
        [&](const std::string& line, int at) {
            marking::Record r;
            std::string why;
            if (!marking::ParseRecord(line, r, &why, true)) {
                error = Where(path, at) + why;
                return false;
            }
            if (!number(r.sheet, at)) return false;
            // A record without columns has nothing to compare with the job; its sheet number is
            // enough.
            if (r.columns.empty()) return true;
            std::vector<std::string> names;
            for (const auto& c : r.columns) names.push_back(c.first);
            // A form that is not exactly one character is looked up under key 0. The names must
            // then match in number and order, not merely as a set.
            const auto want = expected.find(r.form.size() == 1 ? r.form[0] : 0);
            if (want != expected.end() && want->second == names) return true;
            error = Where(path, at) +
                    Tr("this record was written with another job or form; continue the file "
                       "with the job it was written with, or name a new file",
                       "该记录由另一个作业或格式写入；请用写入它时的作业续写，或换一个文件名");
            return false;
        },
        error);
}

// Must run before Write, since it claims the files and sets the number of the next sheet.
bool Outputs::Prepare(const std::vector<std::string>& inputs, std::string& error) {
    int last = 0;
    const std::pair<const std::string*, OutputFile*> files[] = {
        {&paths.csv, &csv}, {&paths.jsonl, &jsonl}, {&paths.xlsx, &xlsx}, {&paths.refeed, &refeed}};
    for (const auto& [path, file] : files) {
        if (path->empty()) continue;
        // A workbook cannot be continued, so in an append run an xlsx file is claimed as if
        // existing files were to be refused.
        const Existing mode =
            path == &paths.xlsx && existing == Existing::kAppend ? Existing::kRefuse : existing;
        if (!claimed.Claim(*file, *path, mode, inputs, error)) {
            // The reason given by Claim may suggest --append, which is what the operator already
            // used. It is replaced with advice that works for a workbook.
            if (path == &paths.xlsx && existing == Existing::kAppend &&
                error.find("--append") != std::string::npos)
                error = *path +
                        Tr(": the file exists and an xlsx file cannot be continued: name a "
                           "new one, or use --force to replace it",
                           "：文件已存在，xlsx 文件无法续写：请换一个文件名，或用 --force 替换");
            return false;
        }
        // The refeed list is free text without records to check, so it is continued as it stands.
        if (file->Appending() && path != &paths.refeed && !CheckAppend(*path, last, error))
            return false;
    }
    // One past the highest number in any file checked: a CSV that ends at 12 and a JSON Lines file
    // that ends at 15 give 16. With nothing to continue it is 1.
    nextNumber = last + 1;
    return true;
}

// A worksheet has 1,048,576 rows and the header takes row 0, which leaves 1,048,575 for sheets.
static_assert(Outputs::kWorkbookRows == LXW_ROW_MAX - 1, "a worksheet's rows under its header");

// Saves one sheet. On false the text files are cut back to their earlier sizes and the workbook
// has no new row, so the caller can have the sheet fed again.
bool Outputs::Write(const Record& row, std::string& error) {
    if (xlsx.IsOpen() && book == nullptr && !StartXlsx(error)) return false;
    // Tested before any text file is touched, so the CSV cannot gain a sheet that the workbook has
    // no room for.
    if (book != nullptr && xlsxRows >= workbookRows) {
        // The library would drop the row without a word: the workbook would lack the sheet.
        const std::string count = std::to_string(workbookRows);
        error = paths.xlsx + Tr(": the workbook is full (", "：工作簿已满（") + count +
                Tr(" sheets): start another run for the rest", " 张）：其余答题卡请另起一次读卡");
        return false;
    }
    std::vector<std::pair<OutputFile*, std::string>> records;
    if (csv.IsOpen()) {
        // The header goes out in the same write as the first row. If that row fails, the cut takes
        // the header away too, and the next attempt writes it again.
        const bool fresh = csv.Size() == 0;
        records.emplace_back(
            &csv, (fresh ? CsvHeaderLine(header, extra) : "") + CsvRowLine(header, row, extra));
    }
    if (jsonl.IsOpen()) records.emplace_back(&jsonl, JsonlLine(row) + "\n");
    if (refeed.IsOpen()) {
        std::string line;
        if (!row.ok)
            line = Tr("sheet ", "第 ") + std::to_string(row.sheet) + Tr("", " 张") + " (" +
                   row.time + "): " + row.advice + "\n";
        // Added for a good sheet as well, with an empty text: nothing is written then, but Publish
        // is still called for the list.
        records.emplace_back(&refeed, line);
    }
    // The sizes must be taken before the first write, as they are what CutTo goes back to.
    std::vector<off_t> before;
    for (const auto& r : records) before.push_back(r.first->Size());
    bool good = true;
    // After the first failure `good` stops all further writes, so `error` keeps the reason that
    // came first.
    for (auto& [file, text] : records)
        good = good && (text.empty() || file->Write(text, error)) && file->Publish(error);
    if (!good) {
        // The row goes to every file or to none: a sheet is either saved or fed again.
        for (std::size_t i = 0; i < records.size(); ++i) records[i].first->CutTo(before[i]);
        return false;
    }
    // The workbook comes last because a row given to the library cannot be taken back, as the text
    // files can with CutTo.
    if (book != nullptr) XlsxRow(row);
    return true;
}

bool Outputs::Finish(const Summary& summary, std::string& error) {
    bool good = true;
    // The workbook must be completed before the loop below commits its file. If that fails, `good`
    // is false and no file is committed.
    if (xlsxRows > 0) {
        good = WriteXlsx(summary, error);
    } else if (book != nullptr) {
        // Reached when StartXlsx ran but the first row then failed in a text file, so there is a
        // header and no sheet.
        workbook_close(book);  // no sheet came: the file is abandoned below
        book = nullptr;
    }
    for (OutputFile* f : {&csv, &jsonl, &refeed, &xlsx}) {
        if (!f->IsOpen()) continue;
        std::string why;
        // The workbook is judged by xlsxRows instead of by its size, because the library writes
        // that file and not OutputFile::Write.
        if (!f->Published() && f->Size() == 0 && f != &xlsx)
            f->Abandon();  // no row came: no file is made
        else if (f == &xlsx && xlsxRows == 0)
            f->Abandon();
        else if (good && !f->Commit(why)) {
            error = why;
            good = false;
        }
    }
    return good;
}

// The workbook and its header row, at the first sheet. Rows are written in order, each as it
// comes, and freed when the next starts; the library keeps them in temporary files beside the
// output rather than in memory.
bool Outputs::StartXlsx(std::string& error) {
    std::string dir = std::filesystem::path(xlsx.WritePath()).parent_path().string();
    // A bare file name has an empty parent path, and the temporary files then go to the current
    // directory.
    if (dir.empty()) dir = ".";
    lxw_workbook_options options{};
    // In this mode the library keeps only the current row, so a cell for an earlier row would be
    // lost. The header must be written before any sheet, and sheets in rising order.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = dir.data();
    book = workbook_new_opt(xlsx.WritePath().c_str(), &options);
    if (book == nullptr) {
        error = paths.xlsx + Tr(": cannot be written", "：无法写入");
        return false;
    }
    rows = workbook_add_worksheet(book, "sheets");
    const std::vector<std::string> names = FullHeader(header, extra);
    int replaced = 0;
    for (std::size_t c = 0; c < names.size(); ++c) {
        // Counts the names that EscapeText will alter, so that the operator gets one warning for
        // the workbook and not one for each name.
        replaced += !IsPrintableText(names[c]);
        worksheet_write_string(rows, 0, static_cast<lxw_col_t>(c), EscapeText(names[c]).c_str(),
                               nullptr);
    }
    if (replaced > 0)
        std::fprintf(stderr,
                     Tr("quil: %s: %d column names hold characters a workbook cannot hold: they "
                        "are written as \\xHH\n",
                        "quil：%s：%d 个列名含工作簿无法保存的字符：已写为 \\xHH\n"),
                     EscapeText(paths.xlsx).c_str(), replaced);
    return true;
}

void Outputs::XlsxRow(const Record& record) {
    const std::vector<std::string> cells = Cells(header, record, extra);
    // Incremented first, so the first sheet lands in row 1, under the header. The same counter
    // tells Write when the workbook is full and Finish whether any sheet came.
    const auto row = static_cast<lxw_row_t>(++xlsxRows);
    // Sheet number and code are stored as numbers, so they sort as such. Only the rows must rise;
    // the cells within one row may come in any order.
    worksheet_write_number(rows, row, 0, record.sheet, nullptr);
    worksheet_write_number(rows, row, 4, record.code, nullptr);
    // The score columns are numbers; every other cell stays text.
    const std::size_t numbers = extra.scores ? cells.size() - ScoreColumns().size() : cells.size();
    // Starts after the sheet number and stops before the scores. With 20 cells and scores on,
    // `numbers` is 17: text goes to columns 1 to 16 except 4, and the scores to 17, 18 and 19.
    // Empty cells are left blank.
    for (std::size_t c = 1; c < numbers; ++c)
        if (c != 4 && !cells[c].empty())
            worksheet_write_string(rows, row, static_cast<lxw_col_t>(c), cells[c].c_str(), nullptr);
    if (extra.scores && record.scored) {
        // Rounds the percentage to one decimal but keeps it a number: 66.666 becomes 666.66, then
        // 667, then 66.7.
        const double values[] = {record.score, record.max, std::round(record.percent * 10) / 10};
        for (std::size_t k = 0; k < 3; ++k)
            worksheet_write_number(rows, row, static_cast<lxw_col_t>(numbers + k), values[k],
                                   nullptr);
    }
}

// Adds the summary as the second worksheet, after "sheets", and closes the workbook. It needs an
// open book, which Finish ensures by calling it only when a row was written.
bool Outputs::WriteXlsx(const Summary& summary, std::string& error) {
    lxw_worksheet* sum = workbook_add_worksheet(book, "summary");
    // The values are stored as text, counts included. Refused sheets are the difference: 50 sheets
    // with 47 read give 3.
    const std::pair<const char*, std::string> lines[] = {
        {"sheets", std::to_string(summary.sheets)},
        {"read", std::to_string(summary.good)},
        {"refeed", std::to_string(summary.sheets - summary.good)},
        {"first sheet", std::to_string(summary.firstNumber)},
        {"started", summary.started},
        {"ended", summary.ended},
        {"interrupted", summary.interrupted ? "yes" : "no"},
    };
    lxw_row_t at = 0;
    for (const auto& [name, value] : lines) {
        worksheet_write_string(sum, at, 0, name, nullptr);
        // `at` moves on only with the second cell, so a name and its value share a row.
        worksheet_write_string(sum, at++, 1, value.c_str(), nullptr);
    }
    const lxw_error closed = workbook_close(book);
    // workbook_close frees the book even when it fails, so the pointer is cleared before the
    // result is tested; otherwise the destructor would close it a second time.
    book = nullptr;
    if (closed != LXW_NO_ERROR) {
        error = paths.xlsx + ": " + lxw_strerror(closed);
        return false;
    }
    return true;
}

}  // namespace quil::cli::station
