// quil read: the form goes to the reader, the motor runs, sheets are read until the feeder is
// empty, the count is reached or the operator stops the run; every sheet becomes one record,
// which is printed and written at once to the CSV, JSON Lines, xlsx and refeed files, and drawn.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/ext.h"
#include "api/reader.h"
#include "base/error_codes.h"
#include "sim/deck.h"
#include "tools/quil/commands.h"
#include "tools/quil/job/job.h"
#include "tools/quil/job/verify.h"
#include "tools/quil/marking/scoring.h"
#include "tools/quil/output_file.h"
#include "tools/quil/picture.h"
#include "tools/quil/picture/picture_queue.h"
#include "tools/quil/station/advice.h"
#include "tools/quil/station/outputs.h"
#include "tools/quil/station/scores.h"
#include "tools/quil/station/sheet_report.h"
#include "tools/quil/station/stop.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

using station::Record;

constexpr int kMaxSilentSheets = 3;  // a reader that fails this many reads in a row is gone
constexpr int kWaitPollMs = 500;     // --wait asks the reader for a sheet this often

// One sheet as CReader::ReadSheet reads it; `decoded` tells whether its raster came and decoded.
// The code alone cannot tell: 7 is both a sheet of no form's row count and a blocked sheet the
// reader sent no raster for.
bool ReadOne(CReader& r, bool& decoded) {
    decoded = false;
    if (r.formSet.CountForms() == 0) return r.ReadSheet();
    decoded = r.FetchSheet();
    return decoded && r.MatchSheet();
}

// What the run shows of a sheet beside its record: the result text of the chosen type and the
// picture written for it.
struct Shown {
    std::string answers;
    std::string image;
};

// NUMBER LETTER STATUS ANSWERS; a failed sheet shows its message and code as its status.
void PrintLine(const Record& s, const Shown& shown) {
    std::string status = Tr("ok", "正常");
    if (!s.ok) status = s.message + " (" + Tr("code", "代码") + " " + std::to_string(s.code) + ")";
    std::printf("%4d  %s  %-6s %s\n", s.sheet, s.form.empty() ? "-" : EscapeBytes(s.form).c_str(),
                status.c_str(), EscapeBytes(shown.answers).c_str());
    std::fflush(stdout);
}

// A sheet of --json: its JSON Lines record, with the result text of the chosen type, the form
// letter and the picture written for it after the record's own keys.
std::string JsonSheet(const Record& s, const Shown& shown) {
    std::string out = station::JsonlLine(s);
    out.pop_back();  // the record's closing brace
    out += ",\"letter\":" + JsonBytes(s.form) + ",\"answers\":" + JsonBytes(shown.answers);
    if (!shown.image.empty()) out += ",\"image\":" + JsonText(shown.image);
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
bool Matches(const sim::DeckEntry& e, const Record& s, const CReader& r) {
    if (e.kind == sim::DeckEntry::Kind::kStatus) return !s.ok && s.code == e.status;
    const CForm* matched = r.formSet.matchedForm;
    return s.ok && matched != nullptr && matched->letter == e.letter && s.result == e.answers;
}

// The deck's sheets in feeding order: false (with the reason printed) when it cannot be read.
bool LoadDeck(const std::string& path, sim::Deck& deck) {
    std::string why;
    if (sim::LoadDeckFile(path, deck, &why)) return true;
    std::fprintf(stderr, "quil: %s\n", EscapeBytes(why).c_str());
    return false;
}

// Counts the sheet against the deck entry fed in its place (`index` from 1 in this run).
void CheckSheet(const sim::Deck& deck, int index, const Record& s, const CReader& r, bool quiet,
                Summary& m) {
    if (static_cast<std::size_t>(index) > deck.entries.size()) return;
    const sim::DeckEntry& e = deck.entries[static_cast<std::size_t>(index) - 1];
    if (e.kind == sim::DeckEntry::Kind::kRaw) return;
    ++m.checked;
    if (Matches(e, s, r))
        ++m.matched;
    else if (!quiet)
        std::printf(Tr("      sheet %d differs from deck line %d\n",
                       "      第 %d 张与卡片组第 %d 行不一致\n"),
                    s.sheet, e.line);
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

// What the run reads: the form file, loaded once, and the columns of every form in it.
struct Plan {
    std::string formPath;
    std::shared_ptr<const job::LoadedForms> forms;
    std::unique_ptr<job::Checked> job;
    std::map<char, std::vector<job::Column>> columns;
    std::map<char, int> fieldCounts;
    std::map<char, job::FormFacts> facts;  // without a job: each form's fields, for the sets
    std::string formSha256;
    std::vector<std::string> header;
};

// Checks the job (or takes the form file), reads the form file offline and names the columns.
// False with the reasons printed.
bool MakePlan(const std::string& path, Plan& plan) {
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
        plan.forms = plan.job->loaded;
        plan.formSha256 = plan.job->formSha256;
        for (const job::FormFacts& f : plan.job->forms) {
            plan.columns[f.letter] = f.columns;
            plan.fieldCounts[f.letter] = f.fieldCount;
        }
        plan.header = plan.job->header;
        return true;
    }
    // Read apart from the reader's own form set, which the download fills from it.
    auto forms = std::make_shared<job::LoadedForms>();
    if (!job::LoadForms(plan.formPath, *forms)) {
        PrintLoadFailure(plan.formPath, forms->report.error);
        return false;
    }
    plan.forms = forms;
    job::FileSha256(plan.formPath, plan.formSha256);
    std::vector<std::vector<job::Column>> all;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& form = forms->set.Form(0, slot);
        if (!form.defined) continue;
        plan.fieldCounts[form.letter] = job::FieldCount(form);
        plan.columns[form.letter] = job::ColumnsFor(nullptr, form.letter, job::FieldCount(form));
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

// The sheet's one record, made once from what the library read: its result text, the columns
// of the form it matched, every field's report and the raster. `refusal` says why its source
// refused it before it had a raster; `shown` takes the result text of the chosen type.
Record MakeRecord(CReader& r, const Plan& plan, int number, bool ok, bool decoded, int type,
                  const std::string& refusal, Shown& shown) {
    Record row;
    row.sheet = number;
    row.time = station::UtcNow();
    row.ok = ok;
    row.code = r.lastError;
    row.job = JobName(plan);
    row.formSha256 = plan.formSha256;
    row.fieldCount = 0;
    if (!ok) {
        row.message = refusal.empty() ? ErrorText(row.code) : refusal;
        row.advice = station::OperatorMessage(row.code);
    }
    // A sheet without a raster left the last sheet's result behind: none of it is this one's.
    if (!decoded) return row;
    char text[CReader::kWorkSize + 3];
    int n = r.GetResult(text, 1);
    if (n >= 1) row.form.assign(1, text[0]);
    n = r.GetResult(text, 0);
    if (n >= 0) row.result.assign(text, static_cast<std::size_t>(n));
    n = r.GetResult(text, type);
    if (n >= 0) shown.answers.assign(text, static_cast<std::size_t>(n));
    // The columns of the form the sheet matched; the raw letter, before any swap.
    const CForm* matched = r.formSet.matchedForm;
    const char letter = matched != nullptr && !row.result.empty() ? matched->letter : 0;
    const auto columns = plan.columns.find(letter);
    if (letter == 0 || columns == plan.columns.end()) return row;
    if (const auto count = plan.fieldCounts.find(letter); ok && count != plan.fieldCounts.end())
        row.fieldCount = count->second;
    const auto own = plan.facts.find(letter);
    const job::FormFacts* facts = plan.job                  ? plan.job->Form(letter)
                                  : own != plan.facts.end() ? &own->second
                                                            : nullptr;
    for (const job::Column& c : columns->second) {
        std::string value;
        for (int f : c.fields)
            if (f >= 1 && static_cast<std::size_t>(f) <= row.result.size())
                value += row.result[static_cast<std::size_t>(f) - 1];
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
        row.columns.emplace_back(c.name, value);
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

// Drawn and written on the picture worker, from a copy of the sheet.
void DrawSheet(const std::string& dir, CReader& r, int number, Shown& shown,
               PictureQueue& pictures) {
    shown.image = (std::filesystem::path(dir) / PictureName(number)).string();
    pictures.Add(shown.image, DrawingOf(r.Sheet()));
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
    if (!MakePlan(o.form, plan)) return kExitFailed;
    if (o.source != nullptr)
        for (const std::string& name : o.source->Columns()) plan.header.push_back(name);
    std::string error;
    station::Scorer scorer;
    station::ClassList students;
    if (plan.job) {
        scorer.Load(*plan.job);
        if (!students.Load(*plan.job, error)) {
            std::fprintf(stderr, "quil: %s\n", EscapeText(error).c_str());
            return kExitFailed;
        }
    }
    station::Outputs outputs({o.csv, o.jsonl, o.xlsx, o.refeed}, plan.header, ExistingOf(o),
                             {scorer.Active(), students.Active()});
    std::map<char, std::vector<std::string>> names;
    for (const auto& [letter, columns] : plan.columns)
        for (const job::Column& c : columns) names[letter].push_back(c.name);
    outputs.ExpectColumns(names);
    // Checked before the motor starts: a file that cannot be written costs no sheet.
    const std::string classList = plan.job ? plan.job->job.exam.roster : std::string();
    if (!outputs.Prepare({o.form, plan.formPath, o.expect, classList}, error)) {
        std::fprintf(stderr, "quil: %s\n", EscapeText(error).c_str());
        return kExitFailed;
    }
    if (!CreateImageDirectory(o.images, outputs.NextNumber(), o.force)) return kExitFailed;
    SheetSource* source = o.source;
    if (source != nullptr) {
        if (!source->Start(r, plan.forms->set, plan.forms->report)) return kExitFailed;
    } else {
        if (!Connect(r)) return kExitNoReader;
        // The forms as the plan loaded them: the file is not read a second time.
        if (!r.UseFormSet(plan.forms->set, plan.forms->report)) {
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
    std::vector<std::pair<Record, Shown>> json;  // --json: what it prints at the end
    PictureQueue pictures;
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
        Shown shown;
        Record row =
            MakeRecord(r, plan, number, ok, decoded, o.type,
                       source != nullptr && !ok ? source->Refusal() : std::string(), shown);
        progress.Done();
        if (source != nullptr && !ok) row.advice = source->Advice(row.message);
        if (source != nullptr) source->AddColumns(row);
        scorer.Score(row);
        students.Name(row);
        if (!outputs.Write(row, error)) {
            // Not saved, so not read: the operator feeds it again in the next run.
            std::fprintf(stderr, "quil: %s\n", EscapeText(error).c_str());
            std::fprintf(stderr,
                         Tr("quil: sheet %d went through the feeder but was not saved: feed it "
                            "again\n",
                            "quil：第 %d 张已走纸但未保存：请重新送入\n"),
                         row.sheet);
            failedOutput = true;
            break;
        }
        ++m.sheets;
        if (ok)
            ++m.good;
        else
            ++m.failures[row.code];
        if (!o.images.empty() && decoded) DrawSheet(o.images, r, row.sheet, shown, pictures);
        if (!o.expect.empty()) CheckSheet(deck, index, row, r, o.json, m);
        if (o.json)
            json.push_back({row, shown});
        else
            PrintLine(row, shown);
        if (!ok)
            std::fprintf(stderr, Tr("quil: sheet %d: %s\n", "quil：第 %d 张：%s\n"), row.sheet,
                         row.advice.c_str());
        silent = (!ok && row.code == err::kCommunication) ? silent + 1 : 0;
        if (silent >= kMaxSilentSheets) {
            std::fprintf(stderr, "%s\n",
                         Tr("quil: the reader stopped answering.", "quil：阅读机不再应答。"));
            break;
        }
        ++number;
        ++index;
    }
    progress.Done();
    pictures.Finish();  // a stopped run too ends with every picture written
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
        for (std::size_t i = 0; i < json.size(); ++i) {
            auto& [record, shown] = json[i];
            if (pictures.Failed(shown.image)) shown.image.clear();
            std::printf("%s%s", i ? "," : "", JsonSheet(record, shown).c_str());
        }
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
