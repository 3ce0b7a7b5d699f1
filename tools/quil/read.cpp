// quil read: the form goes to the reader, the motor runs, sheets are read until the feeder is
// empty, the count is reached or the operator stops the run; every sheet is printed and written
// at once to the CSV, JSON Lines and refeed files, kept for the xlsx, and drawn.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/ext.h"
#include "api/reader.h"
#include "base/error_codes.h"
#include "form/form_file.h"
#include "recognition/field_report.h"
#include "recognition/result.h"
#include "sim/deck.h"
#include "tools/quil/commands.h"
#include "tools/quil/job/job.h"
#include "tools/quil/picture.h"
#include "tools/quil/station/advice.h"
#include "tools/quil/station/outputs.h"
#include "tools/quil/station/scores.h"
#include "tools/quil/station/sheet_report.h"
#include "tools/quil/station/stop.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

using station::Row;

constexpr int kMaxSilentSheets = 3;  // a reader that fails this many reads in a row is gone
constexpr int kWaitPollMs = 500;     // --wait asks the reader for a sheet this often

struct SheetRecord {
    int number = 0;
    bool ok = false;
    int code = 0;
    char letter = 0;      // 0 when the sheet matched no form
    std::string answers;  // the result text of the chosen type
    std::string fields;   // the field characters alone
    std::string image;    // the PNG written for it, if any
    std::string refusal;  // why its source refused it before it had a raster
};

// One sheet as CReader::ReadSheet reads it; `decoded` tells whether its raster came and decoded.
// The code alone cannot tell: 7 is both a sheet of no form's row count and a blocked sheet the
// reader sent no raster for.
bool ReadOne(CReader& r, bool& decoded) {
    decoded = false;
    if (r.formSet.CountForms() == 0) return r.ReadSheet();
    decoded = r.FetchSheet();
    return decoded && r.MatchSheet();
}

SheetRecord TakeSheet(CReader& r, int number, bool ok, bool decoded, int type) {
    SheetRecord s;
    s.number = number;
    s.ok = ok;
    s.code = r.lastError;
    // A sheet without a raster left the last sheet's result behind: none of it is this one's.
    if (!decoded) return s;
    char text[CReader::kWorkSize + 3];
    int n = r.GetResult(text, 1);
    if (n >= 1) s.letter = text[0];
    n = r.GetResult(text, 0);
    if (n >= 0) s.fields.assign(text, static_cast<std::size_t>(n));
    n = r.GetResult(text, type);
    if (n >= 0) s.answers.assign(text, static_cast<std::size_t>(n));
    return s;
}

std::string Message(const SheetRecord& s) {
    if (s.ok) return std::string();
    return s.refusal.empty() ? ErrorText(s.code) : s.refusal;
}

std::string Letter(const SheetRecord& s) {
    return s.letter == 0 ? std::string() : EscapeBytes(std::string(1, s.letter));
}

// NUMBER LETTER STATUS ANSWERS; a failed sheet shows its message and code as its status.
void PrintLine(const SheetRecord& s) {
    std::string status = Tr("ok", "正常");
    if (!s.ok) status = Message(s) + " (" + Tr("code", "代码") + " " + std::to_string(s.code) + ")";
    std::printf("%4d  %s  %-6s %s\n", s.number, s.letter ? Letter(s).c_str() : "-", status.c_str(),
                EscapeBytes(s.answers).c_str());
    std::fflush(stdout);
}

std::string JsonSheet(const SheetRecord& s) {
    std::string out =
        "{\"sheet\":" + std::to_string(s.number) + ",\"ok\":" + (s.ok ? "true" : "false") +
        ",\"code\":" + std::to_string(s.code) + ",\"message\":" + JsonText(Message(s)) +
        ",\"letter\":" + JsonBytes(s.letter ? std::string(1, s.letter) : "") +
        ",\"answers\":" + JsonBytes(s.answers);
    if (!s.image.empty()) out += ",\"image\":" + JsonText(s.image);
    return out + "}";
}

struct Summary {
    int sheets = 0, good = 0;
    std::map<int, int> failures;
    double seconds = 0;
    int checked = 0, matched = 0;
};

void PrintSummary(std::FILE* out, const Summary& m, bool expect, const SheetSource* source) {
    std::fprintf(out,
                 Tr("sheets: %d, read: %d, failed: %d\n", "答题卡：%d 张，成功：%d，失败：%d\n"),
                 m.sheets, m.good, m.sheets - m.good);
    for (const auto& [code, count] : m.failures)
        std::fprintf(out, "  %s (%s %d): %d\n",
                     (source != nullptr ? source->CodeText(code) : ErrorText(code)).c_str(),
                     Tr("code", "代码"), code, count);
    if (m.seconds > 0 && m.sheets > 0)
        std::fprintf(out, Tr("sheets per hour: %.0f\n", "每小时张数：%.0f\n"),
                     m.sheets * 3600.0 / m.seconds);
    if (expect)
        std::fprintf(out, Tr("deck: %d of %d sheets matched\n", "卡片组：%d / %d 张答案一致\n"),
                     m.matched, m.checked);
}

// What the deck says the sheet should give: its answers, or the reader status it reports.
bool Matches(const sim::DeckEntry& e, const SheetRecord& s, const CReader& r) {
    if (e.kind == sim::DeckEntry::Kind::kStatus) return !s.ok && s.code == e.status;
    const CForm* matched = r.formSet.matchedForm;
    return s.ok && matched != nullptr && matched->letter == e.letter && s.fields == e.answers;
}

// The deck's sheets in feeding order: false (with the reason printed) when it cannot be read.
bool LoadDeck(const std::string& path, sim::Deck& deck) {
    std::string why;
    if (sim::LoadDeckFile(path, deck, &why)) return true;
    std::fprintf(stderr, "quil: %s\n", EscapeBytes(why).c_str());
    return false;
}

// Counts the sheet against the deck entry fed in its place (`index` from 1 in this run).
void CheckSheet(const sim::Deck& deck, int index, const SheetRecord& s, const CReader& r,
                bool quiet, Summary& m) {
    if (static_cast<std::size_t>(index) > deck.entries.size()) return;
    const sim::DeckEntry& e = deck.entries[static_cast<std::size_t>(index) - 1];
    if (e.kind == sim::DeckEntry::Kind::kRaw) return;
    ++m.checked;
    if (Matches(e, s, r))
        ++m.matched;
    else if (!quiet)
        std::printf(Tr("      sheet %d differs from deck line %d\n",
                       "      第 %d 张与卡片组第 %d 行不一致\n"),
                    s.number, e.line);
}

class Progress {
  public:
    Progress() : shown(isatty(STDERR_FILENO) == 1) {}
    void Show(int number) {
        if (!shown) return;
        std::fprintf(stderr, Tr("\rreading sheet %d ", "\r正在阅读第 %d 张 "), number);
        std::fflush(stderr);
    }
    void Done() {
        if (shown) std::fprintf(stderr, "\r\033[K");
    }

  private:
    bool shown;
};

// The number of result characters a form gives, as the recognition's own walk counts them.
int FieldCount(const CForm& form) { return CountFields(form.fields, CReader::kWorkSize); }

// What the run reads: the form file, and the columns of every form in it.
struct Plan {
    std::string formPath;
    std::unique_ptr<job::Job> job;
    std::map<char, std::vector<job::Column>> columns;
    std::vector<std::string> header;
};

// Loads the job (or takes the form file), reads the form file offline and names the columns.
// False with the reasons printed.
bool MakePlan(const std::string& path, CReader& r, Plan& plan) {
    plan.formPath = path;
    std::string error;
    if (job::IsJobPath(path)) {
        plan.job = std::make_unique<job::Job>();
        if (!job::LoadJob(path, *plan.job, error)) {
            std::fprintf(stderr, "quil: %s\n", EscapeBytes(error).c_str());
            return false;
        }
        plan.formPath = plan.job->formPath;
    }
    // Read apart from the reader's own form set, which the download fills afresh.
    auto forms = std::make_unique<CFormSet>();
    if (!LoadFormFile(*forms, 0, plan.formPath.c_str(), r.loadReport)) {
        PrintLoadFailure(plan.formPath, r.loadReport.error);
        return false;
    }
    std::vector<std::vector<job::Column>> all;
    std::vector<std::string> problems;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& form = forms->Form(0, slot);
        if (!form.defined) continue;
        std::vector<std::string> found;
        plan.columns[form.letter] =
            job::ColumnsFor(plan.job.get(), form.letter, FieldCount(form), &found);
        for (const std::string& p : found)
            problems.push_back("form " + EscapeBytes({form.letter}) + ": " + p);
        all.push_back(plan.columns[form.letter]);
    }
    for (const std::string& p : problems)
        std::fprintf(stderr, "%s: %s\n", EscapeBytes(path).c_str(), EscapeBytes(p).c_str());
    plan.header = job::Header(all);
    return problems.empty();
}

Row MakeRow(const SheetRecord& s, const CReader& r, const Plan& plan) {
    Row row;
    row.number = s.number;
    row.time = station::UtcNow();
    row.ok = s.ok;
    row.code = s.code;
    if (!s.ok) {
        row.message = Message(s);
        row.advice = station::OperatorMessage(s.code);
    }
    row.result = s.fields;
    // The columns of the form the sheet matched; the raw letter, before any swap.
    const CForm* matched = r.formSet.matchedForm;
    const char letter = matched != nullptr && !s.fields.empty() ? matched->letter : 0;
    row.form = s.letter;
    const auto columns = plan.columns.find(letter);
    if (letter == 0 || columns == plan.columns.end()) return row;
    for (const job::Column& c : columns->second) {
        std::string value;
        for (int f : c.fields)
            if (f >= 1 && static_cast<std::size_t>(f) <= s.fields.size())
                value += s.fields[static_cast<std::size_t>(f) - 1];
        row.names.push_back(c.name);
        row.values.push_back(value);
    }
    station::DescribeSheet(columns->second, row);
    return row;
}

bool CreateImageDirectory(const std::string& dir) {
    if (dir.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec) return true;
    std::fprintf(stderr, "quil: %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
}

void DrawSheet(const std::string& dir, CReader& r, SheetRecord& s) {
    char name[32];
    std::snprintf(name, sizeof name, "sheet-%04d.png", s.number);
    std::string path = (std::filesystem::path(dir) / name).string();
    std::string why;
    if (WriteSheetPicture(path, r.image, r.formSet.matchedForm, &why))
        s.image = path;
    else
        std::fprintf(stderr, "quil: %s\n", why.c_str());
}

station::Existing ExistingOf(const ReadOptions& o) {
    if (o.force) return station::Existing::kForce;
    return o.append ? station::Existing::kAppend : station::Existing::kRefuse;
}

}  // namespace

int RunRead(const ReadOptions& o) {
    sim::Deck deck;
    if (!o.expect.empty() && !LoadDeck(o.expect, deck)) return kExitUsage;
    CReader& r = Reader();
    BindExtension(&r);  // the field report reads the program's reader
    Plan plan;
    if (!MakePlan(o.form, r, plan)) return kExitFailed;
    std::string error;
    station::Scorer scorer;
    if (plan.job && !scorer.Load(o.form, plan.header, error)) {
        std::fprintf(stderr, "quil: %s\n", EscapeBytes(error).c_str());
        return kExitFailed;
    }
    station::Outputs outputs({o.csv, o.jsonl, o.xlsx, o.refeed}, plan.header, ExistingOf(o),
                             scorer.Active());
    if (!outputs.Prepare(error)) {
        std::fprintf(stderr, "quil: %s\n", EscapeBytes(error).c_str());
        return kExitFailed;
    }
    if (!CreateImageDirectory(o.images)) return kExitFailed;
    SheetSource* source = o.source;
    if (source != nullptr) {
        if (!source->Start(r, plan.formPath)) return kExitFailed;
    } else {
        if (!Connect(r)) return kExitNoReader;
        if (!r.LoadForm(plan.formPath.c_str())) {
            PrintLoadFailure(plan.formPath, r.lastError);
            r.ClosePort(r.portHandle);
            return kExitFailed;
        }
    }
    station::InstallStopHandlers(
        Tr("\nquil: stopping after this sheet (Ctrl-C again ends at once)\n",
           "\nquil：读完本张后停止（再按 Ctrl-C 立即结束）\n"));
    if (source == nullptr) r.StartMotor();
    station::Summary report;
    report.started = station::UtcNow();
    report.firstNumber = outputs.NextNumber();
    Summary m;
    Progress progress;
    std::vector<std::string> json;
    int silent = 0;
    bool waiting = false, failedOutput = false;
    const auto start = std::chrono::steady_clock::now();
    int number = outputs.NextNumber();
    for (int index = 1; (o.count == 0 || index <= o.count) && !station::StopRequested();) {
        progress.Show(number);
        bool decoded = false;
        const bool ok = source != nullptr ? source->Next(r, decoded) : ReadOne(r, decoded);
        if (!ok && r.lastError == err::kNoSheet) {
            if (!o.wait) {
                report.feederEmpty = true;
                break;
            }
            if (!waiting)
                std::fprintf(
                    stderr, "%s\n",
                    Tr("quil: the feeder is empty: waiting for sheets (Ctrl-C ends the run)",
                       "quil：送纸器已空：等待放入答题卡（按 Ctrl-C 结束）"));
            waiting = true;
            progress.Done();
            station::PauseUnlessStopped(kWaitPollMs);
            continue;
        }
        waiting = false;
        SheetRecord s = TakeSheet(r, number, ok, decoded, o.type);
        if (source != nullptr && !ok) s.refusal = source->Refusal();
        ++m.sheets;
        if (ok)
            ++m.good;
        else
            ++m.failures[s.code];
        if (!o.images.empty() && decoded) DrawSheet(o.images, r, s);
        progress.Done();
        if (!o.expect.empty()) CheckSheet(deck, index, s, r, o.json, m);
        Row row = MakeRow(s, r, plan);
        if (source != nullptr && !ok) row.advice = source->Advice(row.message);
        scorer.Score(row);
        if (!outputs.Write(row, error)) {
            std::fprintf(stderr, "quil: %s\n", EscapeBytes(error).c_str());
            failedOutput = true;
            break;
        }
        if (o.json)
            json.push_back(JsonSheet(s));
        else
            PrintLine(s);
        if (!ok)
            std::fprintf(stderr, Tr("quil: sheet %d: %s\n", "quil：第 %d 张：%s\n"), s.number,
                         row.advice.c_str());
        silent = (!ok && s.code == err::kCommunication) ? silent + 1 : 0;
        if (silent >= kMaxSilentSheets) {
            std::fprintf(stderr, "%s\n",
                         Tr("quil: the reader stopped answering.", "quil：阅读机不再应答。"));
            break;
        }
        ++number;
        ++index;
    }
    progress.Done();
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (source == nullptr) {
        r.StopMotor();
        r.ClosePort(r.portHandle);
    }
    report.sheets = m.sheets;
    report.good = m.good;
    report.ended = station::UtcNow();
    report.interrupted = station::StopRequested();
    if (!outputs.Finish(report, error)) {
        std::fprintf(stderr, "quil: %s\n", EscapeBytes(error).c_str());
        failedOutput = true;
    }
    if (o.json) {
        std::printf("{\"form\":%s,\"sheets\":[", JsonText(plan.formPath).c_str());
        for (std::size_t i = 0; i < json.size(); ++i)
            std::printf("%s%s", i ? "," : "", json[i].c_str());
        std::printf("],\"summary\":{\"sheets\":%d,\"read\":%d,\"failed\":%d}}\n", m.sheets, m.good,
                    m.sheets - m.good);
    }
    PrintSummary(o.json ? stderr : stdout, m, !o.expect.empty(), source);
    std::fflush(stdout);
    station::RemoveStopHandlers();
    if (report.interrupted) return station::kExitInterrupted;
    if (failedOutput || silent >= kMaxSilentSheets) return kExitFailed;
    if (m.sheets == 0 && report.feederEmpty) {
        std::fprintf(stderr, "quil: %s\n",
                     Tr("the feeder was empty: no sheet was read", "送纸器是空的：没有读到答题卡"));
        return kExitFeederEmpty;
    }
    return !o.expect.empty() && m.matched != m.checked ? kExitFailed : kExitOk;
}

}  // namespace quil::cli
