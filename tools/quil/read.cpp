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
#include "tools/quil/job/verify.h"
#include "tools/quil/marking/scoring.h"
#include "tools/quil/output_file.h"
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
    std::unique_ptr<job::Checked> job;
    std::map<char, std::vector<job::Column>> columns;
    std::map<char, int> fieldCounts;
    std::map<char, job::FormFacts> facts;  // without a job: each form's fields, for the sets
    std::string formSha256;
    std::vector<std::string> header;
};

// Checks the job (or takes the form file), reads the form file offline and names the columns.
// False with the reasons printed.
bool MakePlan(const std::string& path, CReader& r, Plan& plan) {
    plan.formPath = path;
    if (job::IsJobPath(path)) {
        plan.job = std::make_unique<job::Checked>();
        std::vector<std::string> problems;
        if (!job::CheckJob(path, *plan.job, problems)) {
            for (const std::string& p : problems)
                std::fprintf(stderr, "quil: %s\n", EscapeText(p).c_str());
            return false;
        }
        plan.formPath = plan.job->job.formPath;
        plan.formSha256 = plan.job->formSha256;
        for (const job::FormFacts& f : plan.job->forms) {
            plan.columns[f.letter] = f.columns;
            plan.fieldCounts[f.letter] = f.fieldCount;
        }
        plan.header = plan.job->header;
        return true;
    }
    // Read apart from the reader's own form set, which the download fills afresh.
    auto forms = std::make_unique<CFormSet>();
    if (!LoadFormFile(*forms, 0, plan.formPath.c_str(), r.loadReport)) {
        PrintLoadFailure(plan.formPath, r.loadReport.error);
        return false;
    }
    job::FileSha256(plan.formPath, plan.formSha256);
    std::vector<std::vector<job::Column>> all;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& form = forms->Form(0, slot);
        if (!form.defined) continue;
        plan.fieldCounts[form.letter] = FieldCount(form);
        plan.columns[form.letter] = job::ColumnsFor(nullptr, form.letter, FieldCount(form));
        plan.facts[form.letter] = job::FactsOf(form);
        all.push_back(plan.columns[form.letter]);
    }
    plan.header = job::Header(all);
    return true;
}

// The job's name for the records: the job's own, or the form file's name without a job.
std::string JobName(const Plan& plan) {
    return plan.job ? plan.job->job.name : std::filesystem::path(plan.formPath).stem().string();
}

Row MakeRow(const SheetRecord& s, const CReader& r, const Plan& plan) {
    Row row;
    row.number = s.number;
    row.time = station::UtcNow();
    row.ok = s.ok;
    row.code = s.code;
    row.job = JobName(plan);
    row.formSha256 = plan.formSha256;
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
    if (const auto count = plan.fieldCounts.find(letter); s.ok && count != plan.fieldCounts.end())
        row.fieldCount = count->second;
    const auto own = plan.facts.find(letter);
    const job::FormFacts* facts = plan.job                  ? plan.job->Form(letter)
                                  : own != plan.facts.end() ? &own->second
                                                            : nullptr;
    for (const job::Column& c : columns->second) {
        std::string value;
        for (int f : c.fields)
            if (f >= 1 && static_cast<std::size_t>(f) <= s.fields.size())
                value += s.fields[static_cast<std::size_t>(f) - 1];
        // A multiple-answer question shows its options, "A+C"; its code is kept beside.
        if (facts != nullptr && c.fields.size() == 1 && value.size() == 1 &&
            static_cast<std::size_t>(c.fields[0]) <= facts->fields.size()) {
            const marking::FieldFacts& f = facts->fields[static_cast<std::size_t>(c.fields[0]) - 1];
            bool found = false;
            const std::string set =
                marking::IsSetKind(f.kind)
                    ? marking::DecodeCombination(f.kind, facts->mode, f.labels, value[0], found)
                    : std::string();
            if (found) {
                row.codes.emplace_back(c.name, value);
                value = marking::ShowSet(set);
            }
        }
        row.names.push_back(c.name);
        row.values.push_back(value);
    }
    station::DescribeSheet(columns->second, row);
    return row;
}

std::string PictureName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "sheet-%04d.png", number);
    return name;
}

// Makes the picture directory; a picture of an earlier run that this run's numbers would
// replace is refused unless --force.
bool CreateImageDirectory(const std::string& dir, int first, bool force) {
    if (dir.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "quil: %s: %s\n", EscapeText(dir).c_str(), ec.message().c_str());
        return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        int number = 0;
        char end = 0;
        if (force || std::sscanf(name.c_str(), "sheet-%d.pn%c", &number, &end) != 2 ||
            number < first || name != PictureName(number))
            continue;
        std::fprintf(stderr,
                     Tr("quil: %s: a picture of an earlier run; quil never replaces it: name "
                        "another directory, or use --force\n",
                        "quil：%s：先前运行的图像；quil 不会覆盖：请换一个目录，或用 --force\n"),
                     EscapeText(entry.path().string()).c_str());
        return false;
    }
    return true;
}

// The picture goes in whole: a stopped run never leaves half of one.
void DrawSheet(const std::string& dir, CReader& r, SheetRecord& s) {
    const std::string path = (std::filesystem::path(dir) / PictureName(s.number)).string();
    OutputFile file;
    std::string why;
    if (file.Open(path, Existing::kForce, {}, why) &&
        WriteSheetPicture(file.WritePath(), r.image, r.formSet.matchedForm, &why) &&
        file.Commit(why))
        s.image = path;
    else
        std::fprintf(stderr, "quil: %s\n", EscapeText(why).c_str());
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
    if (o.source != nullptr)
        for (const std::string& name : o.source->Columns()) plan.header.push_back(name);
    std::string error;
    station::Scorer scorer;
    if (plan.job) scorer.Load(*plan.job);
    station::Outputs outputs({o.csv, o.jsonl, o.xlsx, o.refeed}, plan.header, ExistingOf(o),
                             scorer.Active());
    std::map<char, std::vector<std::string>> names;
    for (const auto& [letter, columns] : plan.columns)
        for (const job::Column& c : columns) names[letter].push_back(c.name);
    outputs.ExpectColumns(names);
    // Checked before the motor starts: a file that cannot be written costs no sheet.
    if (!outputs.Prepare({o.form, plan.formPath, o.expect}, error)) {
        std::fprintf(stderr, "quil: %s\n", EscapeText(error).c_str());
        return kExitFailed;
    }
    if (!CreateImageDirectory(o.images, outputs.NextNumber(), o.force)) return kExitFailed;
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
        progress.Done();
        Row row = MakeRow(s, r, plan);
        if (source != nullptr && !ok) row.advice = source->Advice(row.message);
        if (source != nullptr) source->AddColumns(row);
        scorer.Score(row);
        if (!outputs.Write(row, error)) {
            // Not saved, so not read: the operator feeds it again in the next run.
            std::fprintf(stderr, "quil: %s\n", EscapeText(error).c_str());
            std::fprintf(stderr,
                         Tr("quil: sheet %d went through the feeder but was not saved: feed it "
                            "again\n",
                            "quil：第 %d 张已走纸但未保存：请重新送入\n"),
                         s.number);
            failedOutput = true;
            break;
        }
        ++m.sheets;
        if (ok)
            ++m.good;
        else
            ++m.failures[s.code];
        if (!o.images.empty() && decoded) DrawSheet(o.images, r, s);
        if (!o.expect.empty()) CheckSheet(deck, index, s, r, o.json, m);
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
        std::fprintf(stderr, "quil: %s\n", EscapeText(error).c_str());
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
    if (m.sheets > 0 && m.good == 0) {
        std::fprintf(stderr,
                     Tr("quil: no sheet of %d was read: check that the sheets are of the job's "
                        "form\n",
                        "quil：%d 张答题卡一张也未读出：请检查答题卡是否属于本作业的格式\n"),
                     m.sheets);
        return kExitFailed;
    }
    return !o.expect.empty() && m.matched != m.checked ? kExitFailed : kExitOk;
}

}  // namespace quil::cli
