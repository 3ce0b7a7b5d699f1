#include "tools/quil/report/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "sim/fail.h"
#include "tools/quil/commands.h"
#include "tools/quil/report/analysis.h"
#include "tools/quil/report/charts.h"
#include "tools/quil/report/html.h"
#include "tools/quil/report/sheet_picture.h"
#include "tools/quil/report/student_page.h"

namespace quil::cli::report {

namespace {

using namespace marking;

constexpr char kStyle[] = R"(<style>
:root { --ink: #1d2733; --muted: #5b6b7c; --line: #d6dde5; --accent: #2f62c8; --warn: #b3261e; }
* { box-sizing: border-box; }
body { font: 15px/1.45 "DejaVu Sans", "Segoe UI", Helvetica, Arial, sans-serif; color: var(--ink);
       margin: 0 auto; max-width: 1100px; padding: 24px 28px 48px; background: #fff; }
h1 { font-size: 26px; margin: 0 0 4px; }
h2 { font-size: 19px; margin: 32px 0 10px; padding-bottom: 4px; border-bottom: 2px solid var(--line); }
.sub { color: var(--muted); margin: 0 0 18px; }
.cards { display: flex; flex-wrap: wrap; gap: 10px; }
.card { border: 1px solid var(--line); border-radius: 8px; padding: 8px 14px; min-width: 120px; }
.card b { display: block; font-size: 22px; }
.card span { color: var(--muted); font-size: 13px; }
table { border-collapse: collapse; width: 100%; font-size: 14px; }
th, td { border-bottom: 1px solid var(--line); padding: 4px 8px; text-align: left; vertical-align: top; }
th { background: #f2f5f8; font-weight: 600; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
tr { break-inside: avoid; page-break-inside: avoid; }
.flag { color: var(--warn); }
.ok { color: #1d7a3a; }
code, .mono { font-family: "DejaVu Sans Mono", Consolas, monospace; }
.chart { width: 100%; max-width: 640px; height: auto; display: block; }
.chart .bar { fill: var(--accent); }
.chart .grid { stroke: #e6ebf0; stroke-width: 1; }
.chart .axisline { stroke: #8a97a5; stroke-width: 1.2; }
.chart .axis { font-size: 11px; fill: var(--muted); }
.chart .band { fill: #fbeeee; }
.chart .dot { fill: var(--accent); fill-opacity: .85; }
.chart .dot.flagged { fill: var(--warn); }
.chart .dotlabel { font-size: 10px; fill: var(--ink); }
.charts { display: grid; grid-template-columns: 1fr 1fr; gap: 18px; }
img.field { image-rendering: pixelated; height: 54px; border: 1px solid var(--line); }
img.sheet { image-rendering: pixelated; width: 100%; max-width: 576px; border: 1px solid var(--line); }
.opts span { display: inline-block; margin-right: 6px; }
.opts .marked { font-weight: 700; color: var(--warn); }
nav a { margin-right: 12px; }
a { color: var(--accent); }
header.exam { border-bottom: 1px solid var(--line); margin: 0 0 14px; padding-bottom: 6px; }
.exam-title { font-weight: 700; font-size: 17px; }
.exam-line, .exam-notes { color: var(--muted); font-size: 13px; }
.answers { display: flex; flex-wrap: wrap; gap: 4px 14px; align-items: flex-start; }
table.compact { width: auto; font-size: 12.5px; }
table.compact th, table.compact td { padding: 1px 6px; }
.total { font-size: 17px; margin: 4px 0 10px; }
th[data-key] { cursor: pointer; }
th[aria-sort="ascending"]::after { content: " \25B2"; }
th[aria-sort="descending"]::after { content: " \25BC"; }
@media (max-width: 800px) { .charts { grid-template-columns: 1fr; } }
@page { size: A4; margin: 14mm; }
@media print {
  body { max-width: none; padding: 0; font-size: 11pt; }
  nav { display: none; }
  h2 { break-after: avoid; page-break-after: avoid; }
  .charts { grid-template-columns: 1fr 1fr; }
  section { break-inside: auto; }
  a { color: inherit; text-decoration: none; }
  .noprint { display: none; }
  .student h1 { font-size: 18pt; }
  .student h2 { margin: 6px 0 3px; font-size: 12pt; }
  .student img.sheet { max-height: 78mm; width: auto; max-width: 100%; }
  .student .cards { gap: 6px; }
  .student .cards .card { padding: 1px 8px; min-width: 0; }
  .student .cards .card b { font-size: 14pt; }
  table.compact { font-size: 8pt; line-height: 1.2; }
  table.compact th, table.compact td { padding: 0 4px; }
  section.slip { break-after: page; page-break-after: always; }
  section.slip:last-child { break-after: auto; page-break-after: auto; }
}
</style>
)";

std::string Head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           HtmlText(title) + "</title>\n" + kStyle + ChartStyle() + "</head><body>\n";
}

std::string Card(const std::string& value, const std::string& label, const std::string& id = "") {
    return "<div class=\"card\"><b" + (id.empty() ? "" : " id=\"" + id + "\"") + ">" + Html(value) +
           "</b><span>" + Html(label) + "</span></div>";
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SheetPage(std::size_t index) { return SheetPageName(index); }
std::string SheetPicture(std::size_t index) {
    return "pictures/sheet-" + std::to_string(index + 1) + ".png";
}

std::string Summary(const Batch& b) {
    const TestStats& t = b.test;
    std::string h = "<section id=\"summary\"><h2>Summary</h2><div class=\"cards\">";
    h += Card(std::to_string(b.records.size()), "sheets", "sheet-count");
    h += Card(std::to_string(t.count), "scored", "scored-count");
    h += Card(std::to_string(b.failed), "not read", "failed-count");
    h += Card(Number(t.mean), "mean of " + Number(t.possible), "mean-score");
    h += Card(Number(t.sd), "sd, population (n)", "sd");
    h += Card(Number(t.median), "median", "median");
    h += Card(Number(t.min) + " to " + Number(t.max), "lowest to highest", "range");
    h += Card(t.kr20Known ? Number(t.kr20) : "-", "reliability (" + AlphaName(b) + ")", "kr20");
    h += Card(std::to_string(b.review.size()), "fields to review", "review-count");
    h += "</div>";
    if (!b.duplicates.empty() || !b.badIds.empty()) {
        h += "<h3>Identities to check</h3><ul id=\"id-problems\">";
        for (const auto& [id, sheets] : b.duplicates) {
            std::string list;
            for (const int n : sheets) list += (list.empty() ? "" : ", ") + std::to_string(n);
            h += "<li class=\"flag\">id <code>" + Html(id) + "</code> on sheets " + list + "</li>";
        }
        for (const int n : b.badIds)
            h += "<li class=\"flag\">sheet " + std::to_string(n) +
                 ": the id holds a blank or multiple mark</li>";
        h += "</ul>";
    }
    return h + "</section>\n";
}

std::string Charts(const Batch& b) {
    std::vector<double> totals;
    for (const SheetScore& s : b.scores)
        if (s.scored) totals.push_back(s.score);
    return "<section id=\"charts\"><div class=\"charts\"><div><h2>Score distribution</h2>" +
           HistogramSvg(totals, b.test.possible) +
           "</div><div><h2>Questions: difficulty and discrimination</h2>" + ItemChartSvg(b.items) +
           ItemChartLegend() + "</div></div></section>\n";
}

std::string Items(const Batch& b) {
    std::string h =
        "<section id=\"items\"><h2>Questions</h2><table><thead><tr><th>question</th><th>key</th>"
        "<th class=\"num\">right</th><th class=\"num\">discrimination</th><th>choices</th>"
        "<th class=\"num\">blank</th><th "
        "class=\"num\">multiple</th><th>notes</th></tr></thead><tbody>";
    for (const ItemStats& it : b.items) {
        std::string choices;
        for (const auto& [choice, n] : it.choices)
            choices += "<span" + std::string(choice == it.key ? " class=\"ok\"" : "") + ">" +
                       Html(choice) + "&nbsp;" + std::to_string(n) + "</span> ";
        std::string flags;
        for (const std::string& f : it.flags) flags += "<div class=\"flag\">" + Html(f) + "</div>";
        h += "<tr class=\"item\" data-column=\"" + Html(it.column) + "\"><td>" + Html(it.column) +
             "</td><td class=\"mono\">" + Html(it.key) + "</td><td class=\"num\">" +
             Decimals(100 * it.difficulty, 0) + "%</td><td class=\"num\">" +
             (it.discriminationKnown ? Decimals(it.discrimination, 2) : "-") +
             "</td><td class=\"opts mono\">" + choices + "</td><td class=\"num\">" +
             std::to_string(it.blank) + "</td><td class=\"num\">" + std::to_string(it.multiple) +
             "</td><td>" + flags + "</td></tr>\n";
    }
    return h + "</tbody></table></section>\n";
}

std::string Options(const std::vector<Option>& options) {
    std::string h;
    for (const Option& o : options)
        h += "<span" + std::string(o.marked ? " class=\"marked\"" : "") + ">" + Html(o.label) +
             "&nbsp;" + std::to_string(o.intensity) + "</span>";
    return h;
}

std::string Reasons(const ReviewEntry& e) {
    std::string r;
    for (const std::string& s : e.reasons) r += (r.empty() ? "" : ", ") + PlainReason(e, s);
    return r;
}

std::string Review(const Batch& b, const std::map<int, std::size_t>& pageOf) {
    std::string h =
        "<section id=\"review\"><h2>Review list</h2><p class=\"sub\">Fields a person should "
        "look at before the scores go out: single answers read blank or multiple, marks too "
        "close to the bound, faint marks. Write a correction as <code>sheet,column,value</code>."
        "</p><table><thead><tr><th class=\"num\">sheet</th><th>question</th><th>read</th>"
        "<th>why</th><th title=\"option intensity\">darkness of each option (0 to 15, those "
        "counted as marked in red)</th><th class=\"num\" title=\"bound\">counted as marked "
        "from</th><th class=\"num\" title=\"margin\">how close to that</th><th>picture</th>"
        "</tr></thead><tbody>";
    for (const ReviewEntry& e : b.review) {
        const auto page = pageOf.find(e.sheet);
        const std::string sheet = std::to_string(e.sheet);
        const auto fixed = b.corrected.find(e.sheet);
        const std::string* now =
            page != pageOf.end() && fixed != b.corrected.end() && fixed->second.count(e.column) > 0
                ? b.records[page->second].Column(e.column)
                : nullptr;
        if (now != nullptr && *now == e.character) now = nullptr;  // kept as read, or undone
        const std::string corrected =
            now == nullptr ? ""
                           : " <span class=\"flag\">(corrected: " +
                                 (now->empty() ? std::string("blank") : Html(*now)) + ")</span>";
        h += "<tr class=\"review\" data-sheet=\"" + sheet + "\" data-column=\"" + Html(e.column) +
             "\"" + (now != nullptr ? " data-corrected=\"" + Html(*now) + "\"" : "") +
             "><td class=\"num\">" +
             (page != pageOf.end() ? "<a href=\"" + SheetPage(page->second) + "\">" + sheet + "</a>"
                                   : sheet) +
             "</td><td>" + Html(e.column) + "</td><td class=\"mono\">" + Html(e.character) +
             corrected + "</td><td class=\"flag\">" + Html(Reasons(e)) +
             "</td><td class=\"opts mono\">" + Options(e.options) + "</td><td class=\"num\">" +
             Number(e.bound) + "</td><td class=\"num\">" + (e.unbounded ? "-" : Number(e.margin)) +
             "</td><td>" +
             (e.picture.empty() ? ""
                                : "<img class=\"field\" alt=\"sheet " + sheet + " " +
                                      Html(e.column) + "\" src=\"" + e.picture + "\">") +
             "</td></tr>\n";
    }
    if (b.review.empty()) h += "<tr><td colspan=\"8\">Nothing to review.</td></tr>";
    return h + "</tbody></table></section>\n";
}

std::string SheetBody(const Batch& b, std::size_t i, bool picture) {
    const Record& r = b.records[i];
    const SheetScore& s = b.scores[i];
    std::string h = "<nav><a href=\"index.html\">back to the report</a>";
    if (i > 0) h += "<a href=\"" + SheetPage(i - 1) + "\">previous sheet</a>";
    if (i + 1 < b.records.size()) h += "<a href=\"" + SheetPage(i + 1) + "\">next sheet</a>";
    const std::string group = GroupOf(b, i);
    h += "</nav><h1>" + HtmlText(StudentHeading(b, i)) + "</h1><p class=\"sub\">sheet " +
         std::to_string(r.sheet) + (group.empty() ? "" : ", " + HtmlText(group)) + ", " +
         (r.ok ? "form " + Html(r.form) + (r.time.empty() ? "" : ", read " + Html(r.time))
               : "not read: " + Html(r.message) + " (code " + std::to_string(r.code) + ")") +
         "</p>";
    if (s.scored)
        h += "<div class=\"cards\">" + Card(Number(s.score), "score", "score") +
             Card(Number(s.max), "maximum") + Card(Number(s.percent, 1) + "%", "percent") +
             (s.version.empty() ? "" : Card(s.version, "version")) + StandardScoreCards(b, i) +
             "</div>";
    else if (r.ok)
        h += "<p class=\"flag\">" + Html(s.problem) + "</p>";
    if (picture)
        h += "<h2>Picture</h2><img class=\"sheet\" alt=\"sheet " + std::to_string(r.sheet) +
             "\" src=\"" + SheetPicture(i) + "\">";
    std::string plain;
    for (const auto& [column, value] : r.columns) {
        if (b.rules.Find(column) != nullptr) continue;
        const bool corrected = s.corrected.count(column) > 0;
        plain += "<span class=\"card\"><span>" + Html(column) + "</span> <code>" + Html(value) +
                 "</code>" + (corrected ? " <span class=\"flag\">(corrected)</span>" : "") +
                 "</span> ";
    }
    if (!plain.empty()) h += "<div class=\"cards\">" + plain + "</div>";
    return h + "<h2>Answers</h2>" + CompactAnswers(s);
}

bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.flush();
    return out ? true : Fail(error, path + ": " + std::strerror(errno));
}

}  // namespace

bool WriteReport(const Batch& batch, const std::string& dir, std::string* error) {
    std::error_code e;
    std::filesystem::create_directories(dir + "/pictures", e);
    if (e) return Fail(error, dir + ": " + e.message());
    Batch b = batch;  // the review list learns the names of its pictures
    std::map<int, std::size_t> pageOf;
    for (std::size_t i = 0; i < b.records.size(); ++i) pageOf.emplace(b.records[i].sheet, i);
    std::string why;
    for (std::size_t k = 0; k < b.review.size(); ++k) {
        ReviewEntry& entry = b.review[k];
        const std::size_t i = pageOf[entry.sheet];
        const std::string name = "pictures/field-" + std::to_string(k + 1) + "-" +
                                 std::to_string(entry.sheet) + "-" + SafeName(entry.column) +
                                 ".png";
        if (WriteFieldPng(dir + "/" + name, b.records[i], entry, &why)) entry.picture = name;
    }
    std::map<int, std::vector<std::string>> doubtful;
    for (const ReviewEntry& entry : b.review) doubtful[entry.sheet].push_back(entry.column);
    const LabelledPictures labelled(b.jobPath);  // field numbers and labels, as quil read draws
    for (std::size_t i = 0; i < b.records.size(); ++i) {
        const Record& r = b.records[i];
        const bool picture =
            r.ok && (labelled.Write(dir + "/" + SheetPicture(i), r, &why) ||
                     WriteSheetPng(dir + "/" + SheetPicture(i), r, doubtful[r.sheet], &why));
        const std::string page = Head(PageTitle(b, StudentHeading(b, i))) + ExamHeader(b) +
                                 "<main class=\"student\">" + SheetBody(b, i, picture) +
                                 "</main></body></html>\n";
        if (!WriteFile(dir + "/" + SheetPage(i), page, error)) return false;
    }
    const std::string slips = Head(PageTitle(b, "Slips")) + SlipsBody(b) + "</body></html>\n";
    if (!WriteFile(dir + "/slips.html", slips, error)) return false;
    const std::string index =
        Head(PageTitle(b, "Batch report: " + BaseName(b.resultsPath))) + ExamHeader(b) +
        "<h1>Batch report</h1><p class=\"sub\">" + "job <code>" + Html(BaseName(b.jobPath)) +
        "</code>, results <code>" + Html(BaseName(b.resultsPath)) +
        "</code></p><nav><a href=\"#summary\">summary</a>"
        "<a href=\"#items\">questions</a><a href=\"#review\">review</a><a "
        "href=\"#sheets\">sheets</a>" +
        (HasGroups(b) ? "<a href=\"#groups\">groups</a>" : "") +
        "<a href=\"slips.html\">slips to hand out</a></nav>" + Summary(b) + Charts(b) +
        GroupsSection(b) + Items(b) + AnalysisSection(b) + Review(b, pageOf) + SheetList(b) +
        ClassListSection(b) + "</body></html>\n";
    return WriteFile(dir + "/index.html", index, error);
}

}  // namespace quil::cli::report

namespace quil::cli {

int RunReport(const ReportOptions& o) {
    marking::Batch b;
    std::string why;
    if (!marking::LoadBatch(o.job, o.results, o.corrections, o.doubt, b, &why) ||
        !report::WriteReport(b, o.output, &why)) {
        std::fprintf(stderr, "quil: %s\n", why.c_str());
        return kExitFailed;
    }
    std::printf("%s/index.html\n", o.output.c_str());
    return kExitOk;
}

}  // namespace quil::cli
