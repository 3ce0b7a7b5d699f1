#include "tools/quil/station/outputs.h"

#include <sys/stat.h>
#include <xlsxwriter.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "tools/quil/job/job.h"
#include "tools/quil/marking/batch.h"
#include "tools/quil/platform.h"
#include "tools/quil/text.h"

namespace quil::cli::station {

namespace {

char g_pending[4096];  // read by the interruption handler: fixed storage, no allocation

bool NonEmptyFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The lines of a text, CR LF or LF, empty ones dropped.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The number at the start of a CSV record ("12" or 12); -1 when there is none.
int LeadingNumber(const std::string& text, std::size_t at) {
    if (at < text.size() && text[at] == '"') ++at;
    long n = -1;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && n < 100000000; ++at)
        n = (n < 0 ? 0 : n * 10) + (text[at] - '0');
    return static_cast<int>(n);
}

int LastCsvSheet(const std::string& text) {
    const std::vector<std::string> lines = LinesOf(text);
    return lines.size() < 2 ? 0 : LeadingNumber(lines.back(), 0);
}

int LastJsonlSheet(const std::string& text) {
    const std::vector<std::string> lines = LinesOf(text);
    if (lines.empty()) return 0;
    const std::size_t at = lines.back().find("\"sheet\":");
    return at == std::string::npos ? -1 : LeadingNumber(lines.back(), at + 8);
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opens for writing as the policy says; a new or emptied file reports `fresh`.
bool OpenFile(const std::string& path, Existing existing, File& file, bool& fresh,
              std::string& error) {
    fresh = !NonEmptyFile(path) || existing == Existing::kForce;
    const char* mode = existing == Existing::kAppend ? "ab" : "wb";
    // Refusing: a file that has rows by now is still never replaced.
    if (existing == Existing::kRefuse && NonEmptyFile(path)) mode = "wbx";
    file.reset(std::fopen(path.c_str(), mode));
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!fresh && std::fseek(file.get(), -1, SEEK_END) == 0) {
        // A line cut short by a run that was killed: the next row starts on a line of its own.
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (in != nullptr && std::fseek(in, -1, SEEK_END) == 0 && std::fgetc(in) != '\n')
            std::fputs("\r\n", file.get());
        if (in != nullptr) std::fclose(in);
    }
    return true;
}

bool Put(std::FILE* f, const std::string& line, const std::string& path, std::string& error) {
    if (std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fflush(f) == 0)
        return true;
    error = path + ": " + std::strerror(errno);
    return false;
}

std::string Letter(char form) { return form == 0 ? std::string() : EscapeBytes({form}); }

std::string Status(const Row& row) { return row.ok ? "ok" : "refeed"; }

// The row's fixed columns, then the value of every header name (empty when its form has none).
std::vector<std::string> Cells(const std::vector<std::string>& header, const Row& row,
                               bool scores) {
    std::vector<std::string> cells = {std::to_string(row.number), row.time,
                                      Letter(row.form),           Status(row),
                                      std::to_string(row.code),   row.message};
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < row.names.size() && i < row.values.size(); ++i)
        values[row.names[i]] = row.values[i];
    for (const std::string& name : header) {
        const auto v = values.find(name);
        cells.push_back(v == values.end() ? std::string() : EscapeBytes(v->second));
    }
    if (scores) {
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

std::vector<std::string> FullHeader(const std::vector<std::string>& header, bool scores) {
    std::vector<std::string> all = job::FixedColumns();
    all.insert(all.end(), header.begin(), header.end());
    if (scores) all.insert(all.end(), ScoreColumns().begin(), ScoreColumns().end());
    return all;
}

}  // namespace

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

const std::vector<std::string>& ScoreColumns() {
    static const std::vector<std::string> names = {"score", "max", "percent"};
    return names;
}

std::string CsvHeaderLine(const std::vector<std::string>& header, bool scores) {
    std::vector<std::string> all = FullHeader(header, scores);
    for (std::string& name : all) name = EscapeBytes(name);
    return CsvLine(all);
}

std::string CsvRowLine(const std::vector<std::string>& header, const Row& row, bool scores) {
    return CsvLine(Cells(header, row, scores));
}

std::string JsonlLine(const Row& row) {
    std::string out =
        "{\"sheet\":" + std::to_string(row.number) + ",\"time\":" + JsonText(row.time) +
        ",\"form\":" + JsonBytes(row.form ? std::string(1, row.form) : std::string()) +
        ",\"ok\":" + (row.ok ? "true" : "false") + ",\"code\":" + std::to_string(row.code) +
        ",\"message\":" + JsonText(row.message) + ",\"result\":" + JsonBytes(row.result);
    if (!row.names.empty()) {
        out += ",\"columns\":{";
        for (std::size_t i = 0; i < row.names.size() && i < row.values.size(); ++i)
            out += (i ? "," : "") + JsonText(row.names[i]) + ":" + JsonBytes(row.values[i]);
        out += "}";
    }
    if (row.scored)
        out += ",\"score\":" + marking::Number(row.score, 4) +
               ",\"max\":" + marking::Number(row.max, 4) +
               ",\"percent\":" + marking::Number(row.percent, 2);
    if (!row.fieldsJson.empty()) out += ",\"fields\":" + row.fieldsJson;
    if (!row.rasterJson.empty()) out += ",\"raster\":" + row.rasterJson;
    return out + "}";
}

Outputs::Outputs(OutputPaths p, std::vector<std::string> h, Existing e, bool withScores)
    : paths(std::move(p)),
      header(std::move(h)),
      existing(e),
      scores(withScores),
      csv(nullptr, std::fclose),
      jsonl(nullptr, std::fclose),
      refeed(nullptr, std::fclose) {}

Outputs::~Outputs() = default;

const char* Outputs::PendingFile() { return g_pending; }

bool Outputs::Prepare(std::string& error) {
    const std::string hint =
        Tr(": the file exists; quil never replaces results: use --append "
           "to continue it or --force to replace it",
           "：文件已存在；quil 不会覆盖结果：用 --append 续写或用 --force 替换");
    int last = 0;
    for (const std::string* path : {&paths.csv, &paths.jsonl, &paths.xlsx, &paths.refeed}) {
        if (!NonEmptyFile(*path) || existing == Existing::kForce) continue;
        if (existing == Existing::kRefuse) {
            error = *path + hint;
            return false;
        }
        if (path == &paths.xlsx) {
            error =
                *path + Tr(": the file exists and an xlsx file cannot be continued: name a "
                           "new one, or use --force to replace it",
                           "：文件已存在，xlsx 文件无法续写：请换一个文件名，或用 --force 替换");
            return false;
        }
        const std::string text = ReadAll(*path);
        int n = 0;
        if (path == &paths.csv) {
            const std::vector<std::string> lines = LinesOf(text);
            const std::string want = CsvHeaderLine(header, scores);
            if (lines.empty() || lines[0] + "\r\n" != want) {
                error = *path + Tr(": its columns are not this run's; continue it with the job "
                                   "it was written with, or name a new file",
                                   "：其列与本次不同；请用写入它时的作业续写，或换一个文件名");
                return false;
            }
            n = LastCsvSheet(text);
        } else if (path == &paths.jsonl) {
            n = LastJsonlSheet(text);
        }
        if (n < 0) {
            error = *path + Tr(": its last line holds no sheet number to continue after",
                               "：最后一行没有可续接的答题卡编号");
            return false;
        }
        last = std::max(last, n);
    }
    nextNumber = last + 1;
    return true;
}

bool Outputs::Open(std::string& error) {
    opened = true;
    bool fresh = false;
    if (!paths.csv.empty()) {
        if (!OpenFile(paths.csv, existing, csv, fresh, error)) return false;
        if (fresh && !Put(csv.get(), CsvHeaderLine(header, scores), paths.csv, error)) return false;
    }
    if (!paths.jsonl.empty() && !OpenFile(paths.jsonl, existing, jsonl, fresh, error)) return false;
    if (!paths.refeed.empty() && !OpenFile(paths.refeed, existing, refeed, fresh, error))
        return false;
    return true;
}

bool Outputs::Write(const Row& row, std::string& error) {
    if (!opened && !Open(error)) return false;
    if (csv && !Put(csv.get(), CsvRowLine(header, row, scores), paths.csv, error)) return false;
    if (jsonl && !Put(jsonl.get(), JsonlLine(row) + "\n", paths.jsonl, error)) return false;
    if (refeed && !row.ok) {
        const std::string line = Tr("sheet ", "第 ") + std::to_string(row.number) + Tr("", " 张") +
                                 " (" + row.time + "): " + row.advice + "\n";
        if (!Put(refeed.get(), line, paths.refeed, error)) return false;
    }
    if (!paths.xlsx.empty()) kept.push_back(row);
    return true;
}

bool Outputs::Finish(const Summary& summary, std::string& error) {
    bool good = true;
    if (!paths.xlsx.empty() && !kept.empty()) good = WriteXlsx(summary, error);
    for (File* f : {&csv, &jsonl, &refeed}) {
        if (*f && std::fclose(f->release()) != 0 && good) {
            error = std::strerror(errno);
            good = false;
        }
    }
    return good;
}

bool Outputs::WriteXlsx(const Summary& summary, std::string& error) {
    const std::string temp = paths.xlsx + ".partial";
    if (temp.size() >= sizeof g_pending) {
        error = paths.xlsx + ": the name is too long";
        return false;
    }
    std::memcpy(g_pending, temp.c_str(), temp.size() + 1);
    lxw_workbook* book = workbook_new(temp.c_str());
    if (book == nullptr) {
        error = paths.xlsx + Tr(": cannot be written", "：无法写入");
        g_pending[0] = 0;
        return false;
    }
    lxw_worksheet* sheets = workbook_add_worksheet(book, "sheets");
    const std::vector<std::string> names = FullHeader(header, scores);
    for (std::size_t c = 0; c < names.size(); ++c)
        worksheet_write_string(sheets, 0, static_cast<lxw_col_t>(c), EscapeBytes(names[c]).c_str(),
                               nullptr);
    for (std::size_t r = 0; r < kept.size(); ++r) {
        const std::vector<std::string> cells = Cells(header, kept[r], scores);
        const auto row = static_cast<lxw_row_t>(r + 1);
        worksheet_write_number(sheets, row, 0, kept[r].number, nullptr);
        worksheet_write_number(sheets, row, 4, kept[r].code, nullptr);
        // The score columns are numbers; every other cell stays text.
        const std::size_t numbers = scores ? cells.size() - ScoreColumns().size() : cells.size();
        for (std::size_t c = 1; c < numbers; ++c)
            if (c != 4 && !cells[c].empty())
                worksheet_write_string(sheets, row, static_cast<lxw_col_t>(c), cells[c].c_str(),
                                       nullptr);
        if (scores && kept[r].scored) {
            const double values[] = {kept[r].score, kept[r].max,
                                     std::round(kept[r].percent * 10) / 10};
            for (std::size_t k = 0; k < 3; ++k)
                worksheet_write_number(sheets, row, static_cast<lxw_col_t>(numbers + k), values[k],
                                       nullptr);
        }
    }
    lxw_worksheet* sum = workbook_add_worksheet(book, "summary");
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
        worksheet_write_string(sum, at++, 1, value.c_str(), nullptr);
    }
    const lxw_error closed = workbook_close(book);
    if (closed != LXW_NO_ERROR || !RenameOver(temp, paths.xlsx)) {
        error = paths.xlsx + ": " +
                (closed != LXW_NO_ERROR ? lxw_strerror(closed) : std::strerror(errno));
        std::remove(temp.c_str());
        g_pending[0] = 0;
        return false;
    }
    g_pending[0] = 0;
    return true;
}

}  // namespace quil::cli::station
