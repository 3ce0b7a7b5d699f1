/*
 * Turns the marked results of a batch into a directory of HTML pages and pictures. RunReport loads
 * the batch and passes it to WriteReport, which locks and clears the directory, writes a manifest
 * of the names to come, then the sheets on several threads, then the slips and lists, and
 * index.html last. The small builders above it return pieces of HTML as strings and touch no
 * files. The sheet tasks put picture names into a shared review list, which the review pages read
 * only after EachSheet has returned.
 */
#include "tools/quil/report/report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>

#include "tools/quil/commands.h"
#include "tools/quil/fail.h"
#include "tools/quil/output_file.h"
#include "tools/quil/progress.h"
#include "tools/quil/report/analysis.h"
#include "tools/quil/report/charts.h"
#include "tools/quil/report/html.h"
#include "tools/quil/report/ordered_work.h"
#include "tools/quil/report/report_files.h"
#include "tools/quil/report/sheet_picture.h"
#include "tools/quil/report/student_page.h"

namespace quil::cli::report {

namespace {

using namespace marking;

// Head copies this into every page, so a page needs no style file beside it. The class names are
// shared with the builders below: renaming one here without its use there drops the style
// silently. In print, the navigation and the closed details are hidden, and each slip but the last
// ends its paper page.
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
svg.sheet { display: block; width: 100%; max-width: 576px; height: auto; border: 1px solid var(--line); }
svg.sheet image.raster { image-rendering: pixelated; }
svg.sheet .marked { fill: rgb(220, 30, 30); fill-opacity: 0.7; }
svg.sheet .blank, svg.sheet .multiple { fill: none; stroke-width: 2; }
svg.sheet .blank { stroke: rgb(240, 170, 0); }
svg.sheet .multiple { stroke: rgb(200, 0, 200); }
.opts span { display: inline-block; margin-right: 6px; }
.opts .marked { font-weight: 700; color: var(--warn); }
#review-list th { white-space: nowrap; }
details.tech summary { cursor: pointer; color: var(--accent); white-space: nowrap; }
details.tech dl { margin: 4px 0 0; font-size: 13px; }
details.tech dt { color: var(--muted); }
details.tech dd { margin: 0 0 4px; }
.fixed { color: #1d7a3a; font-weight: 600; }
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
  details.tech:not([open]) { display: none; }
  .student h1 { font-size: 18pt; }
  .student h2 { margin: 6px 0 3px; font-size: 12pt; }
  .student img.sheet { max-height: 78mm; width: auto; max-width: 100%; }
  .student svg.sheet { max-height: 78mm; width: auto; max-width: 100%; }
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

// Escapes the title itself, so callers pass plain text. The body is left open: each caller adds
// its content and then the closing body and html tags.
std::string Head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           Html(title) + "</title>\n" + kStyle + ChartStyle() + "</head><body>\n";
}

// Text as HTML, the dash of an undefined figure kept as the character it is.
std::string Shown(const std::string& text) {
    static const std::string kDash = "—";
    std::string out;
    std::size_t from = 0;
    // The pieces between dashes are escaped one by one and each dash becomes an entity, so "mean
    // of —" gives "mean of &mdash;". The search goes on after the whole dash, by its length in
    // bytes, since it need not be a single char.
    for (std::size_t at = text.find(kDash); at != std::string::npos; at = text.find(kDash, from)) {
        out += Html(text.substr(from, at - from)) + "&mdash;";
        from = at + kDash.size();
    }
    return out + Html(text.substr(from));
}

// Value and label are escaped by Shown, so they must come in as plain text; an entity passed in
// would show as its letters. The id goes into the attribute as it is and must need no escaping.
std::string Card(const std::string& value, const std::string& label, const std::string& id = "") {
    return "<div class=\"card\"><b" + (id.empty() ? "" : " id=\"" + id + "\"") + ">" +
           Shown(value) + "</b><span>" + Shown(label) + "</span></div>";
}

std::string BaseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string SheetPage(std::size_t index) { return SheetPageName(index); }
// The name comes from the record's place in the batch, not from its sheet number, so two records
// with the same sheet number still get two files. Index 0 gives "pictures/sheet-1.png". The path
// is relative to the report's directory, and serves as file name, manifest line and link alike.
std::string SheetPicture(std::size_t index) {
    return "pictures/sheet-" + std::to_string(index + 1) + ".png";
}

std::string Summary(const Batch& b) {
    const TestStats& t = b.test;
    std::string h = "<section id=\"summary\"><h2>Summary</h2><div class=\"cards\">";
    h += Card(std::to_string(b.records.size()), "sheets", "sheet-count");
    h += Card(std::to_string(t.count), "scored", "scored-count");
    h += Card(std::to_string(b.failed), "not read", "failed-count");
    // Undefined figures show as a dash: no scored sheet has no mean of 0.
    const bool known = t.count > 0, points = known && !t.mixedMaxima;
    // Figures in points need a scored sheet and one common maximum; the mean percent needs only a
    // scored sheet. With versions out of 40 and 50 points, the percent is shown while mean, sd,
    // median and range are dashes.
    h += Card(points ? Number(t.mean) : "—", "mean of " + (points ? Number(t.possible) : "—"),
              "mean-score");
    h += Card(known ? Number(t.meanPercent, 1) + "%" : "—", "mean percent", "mean-percent");
    h += Card(points ? Number(t.sd) : "—", "sd, population (n)", "sd");
    h += Card(points ? Number(t.median) : "—", "median", "median");
    h += Card(points ? Number(t.min) + " to " + Number(t.max) : "—", "lowest to highest", "range");
    // The reliability has its own flag, so it can be a dash while the mean is known. With versions
    // in the batch, the label says that the figure is pooled within them.
    h += Card(t.kr20Known ? Number(t.kr20) : "—",
              b.versions.empty()
                  ? "reliability (" + AlphaName(b) + ")"
                  : std::string("reliability (") + kAlphaLabel + ", pooled within versions)",
              "kr20");
    h += Card(std::to_string(b.review.size()), "fields to review", "review-count");
    h += "</div>";
    if (!b.versions.empty()) {
        h += "<h3>Versions</h3><table id=\"versions\"><thead><tr><th>version</th><th "
             "class=\"num\">sheets</th><th class=\"num\">mean</th><th class=\"num\">of</th><th "
             "class=\"num\">percent</th><th class=\"num\">sd</th><th class=\"num\">" +
             std::string(kAlphaLabel) + "</th></tr></thead><tbody>";
        // Each version is tested for mixed maxima by itself: the batch may mix them while every
        // version has one maximum, and then the rows show the points that the cards above leave
        // out.
        for (const VersionStats& v : b.versions)
            h += "<tr class=\"version\"><td>" + Html(v.version) + "</td><td class=\"num\">" +
                 std::to_string(v.test.count) + "</td><td class=\"num\">" +
                 (v.test.mixedMaxima ? "—" : Number(v.test.mean)) + "</td><td class=\"num\">" +
                 (v.test.mixedMaxima ? "—" : Number(v.test.possible)) + "</td><td class=\"num\">" +
                 Number(v.test.meanPercent, 1) + "%</td><td class=\"num\">" +
                 (v.test.mixedMaxima ? "—" : Number(v.test.sd)) + "</td><td class=\"num\">" +
                 (v.test.kr20Known ? Number(v.test.kr20) : "—") + "</td></tr>";
        h += "</tbody></table>";
    }
    for (const std::string& note : FlagNotes(b)) h += "<p class=\"note\">" + Html(note) + "</p>";
    if (!b.mismatch.empty())
        h += "<p class=\"flag\">taken with --form-mismatch-ok: " + Html(b.mismatch) + "</p>";
    // The heading and the list appear together or not at all. One id can name several sheets,
    // which are joined into one line, such as "on sheets 3, 17".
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
    // Scores out of different maxima do not share an axis: their percents do.
    const bool percents = b.test.mixedMaxima;
    // Sheets without a score are left out, so the bars add up to the scored sheets and not to all
    // records. Percents are rounded to whole numbers first: 66.7 counts as 67 on an axis that ends
    // at 100.
    std::vector<double> totals;
    for (const SheetScore& s : b.scores)
        if (s.scored) totals.push_back(percents ? std::round(s.percent) : s.score);
    return "<section id=\"charts\"><div class=\"charts\"><div><h2>Score distribution" +
           std::string(percents ? " (percent: the versions' maxima differ)" : "") + "</h2>" +
           HistogramSvg(totals, percents ? 100 : b.test.possible,
                        percents ? kScoreAxisPercent : kScoreAxisPoints) +
           "</div><div><h2>Questions: difficulty and discrimination</h2>" + ItemChartSvg(b.items) +
           ItemChartLegend() + "</div></div></section>\n";
}

std::string Items(const Batch& b) {
    std::string h =
        "<section id=\"items\"><h2>Questions</h2><table><thead><tr><th>question</th>" +
        std::string(b.versions.empty() ? "" : "<th>version</th>") +
        "<th>key</th>"
        "<th class=\"num\">right</th><th class=\"num\">discrimination</th><th>choices</th>"
        "<th class=\"num\">blank</th><th "
        "class=\"num\">multiple</th><th>notes</th></tr></thead><tbody>";
    // The version cell depends on the same test as the version heading above; change both together
    // or the columns shift. Difficulty is kept as a fraction and shown as a percent, so 0.62 reads
    // 62%.
    for (const ItemStats& it : b.items) {
        std::string choices;
        for (const auto& [choice, n] : it.choices)
            choices += "<span" + std::string(choice == it.key ? " class=\"ok\"" : "") + ">" +
                       Html(choice) + "&nbsp;" + std::to_string(n) + "</span> ";
        std::string flags;
        for (const std::string& f : it.flags) flags += "<div class=\"flag\">" + Html(f) + "</div>";
        h += "<tr class=\"item\" data-column=\"" + Html(it.column) + "\"><td>" + Html(it.column) +
             (b.versions.empty() ? "" : "</td><td>" + Html(it.version)) +
             "</td><td class=\"mono\">" + Html(it.key) + "</td><td class=\"num\">" +
             (it.difficultyKnown ? Decimals(100 * it.difficulty, 0) + "%" : "—") +
             "</td><td class=\"num\">" +
             (it.discriminationKnown ? Decimals(it.discrimination, 2) : "—") +
             "</td><td class=\"opts mono\">" + choices + "</td><td class=\"num\">" +
             std::to_string(it.blank) + "</td><td class=\"num\">" + std::to_string(it.multiple) +
             "</td><td>" + flags + "</td></tr>\n";
    }
    return h + "</tbody></table></section>\n";
}

// The field's value after the corrections as ReadAs shows it: a question's answer as scored,
// this field's character of a column of several fields, the whole value otherwise.
std::string NowAs(const Batch& b, std::size_t i, const ReviewEntry& e, const std::string& now) {
    const std::size_t width = static_cast<std::size_t>(e.columnFields);
    // A column read from several fields holds one character for each. With three fields, the value
    // "407" and place 1, this entry is about the "0". When the length differs from the number of
    // fields, no character can be matched to the place, so the whole value is used.
    std::string value =
        width > 1 && now.size() == width ? now.substr(static_cast<std::size_t>(e.place), 1) : now;
    // An unchanged value goes out through ReadAs, the same words the caller compares with, so that
    // it counts as kept and not as corrected. This test must come before the later steps, which
    // may word the same value in another way.
    if (value == e.character) return ReadAs(e);
    // For the set kinds the answer as scored replaces the column's text. If no scored answer has
    // this column, the value found above stays.
    for (const Answer& a : b.scores[i].answers)
        if (a.column == e.column && IsSetKind(e.kind)) value = a.value;
    if (value.empty()) return "blank";
    return value.size() > 1 && !IsSetKind(e.kind) ? ShowSet(value) : value;
}

// The darkness of each option, the bound and the margin: what the reader measured.
std::string TechnicalValues(const ReviewEntry& e) {
    // The options are escaped here and joined into ready HTML, so the result must not be escaped
    // again by the caller. An unbounded entry has no margin to give and shows a dash in its place.
    std::string options;
    for (const Option& o : e.options)
        options += "<span" + std::string(o.marked ? " class=\"marked\"" : "") + ">" +
                   Html(o.label) + "&nbsp;" + std::to_string(o.intensity) + "</span>";
    return "<details class=\"tech\"><summary>show values</summary><dl><dt>darkness of each "
           "option, 0 to 15 (intensity), marked in red</dt><dd class=\"opts mono\">" +
           options + "</dd><dt>counted as marked from (bound)</dt><dd>" + Number(e.bound) +
           "</dd><dt>closest option's distance from that (margin)</dt><dd>" +
           (e.unbounded ? std::string("&mdash;") : Number(e.margin)) + "</dd></dl></details>";
}

// Returns plain text joined by commas; Review escapes it when it builds the cell.
std::string Reasons(const ReviewEntry& e) {
    std::string r;
    for (const std::string& s : e.reasons) r += (r.empty() ? "" : ", ") + PlainReason(e, s);
    return r;
}

// The entries come as a parameter and not from the batch, because only the caller's copy knows the
// picture names, and because one page shows only a slice of them. pageOf leads from a sheet number
// to the index of its record.
std::string Review(const Batch& b, const std::vector<ReviewEntry>& review,
                   const std::map<int, std::size_t>& pageOf) {
    std::string h =
        "<section id=\"review\"><h2>Review list</h2><p class=\"sub\">Answers to look at before "
        "the scores go out: two marks on a one-answer question, faint marks, erasures, marks "
        "near the line between marked and not marked, a student number left blank, and answers "
        "left blank when asked for. Check the picture; correct an answer with "
        "<code>quil review</code> or a line <code>sheet,question,answer</code> in the "
        "corrections file.</p><table id=\"review-list\"><thead><tr><th class=\"num\">sheet</th>"
        "<th>student</th><th>question</th><th>read as</th><th>why to check</th>"
        "<th>corrected</th><th>picture</th><th>measured values</th></tr></thead><tbody>";
    for (const ReviewEntry& e : review) {
        const auto page = pageOf.find(e.sheet);
        const std::string sheet = std::to_string(e.sheet);
        const auto fixed = b.corrected.find(e.sheet);
        const bool known = page != pageOf.end();
        // The order of the tests matters: page->second may be read only once the sheet is known,
        // and fixed->second only once it has corrections. A null `now` means that this column was
        // not corrected, which is not the same as corrected to an empty value.
        const std::string* now =
            known && fixed != b.corrected.end() && fixed->second.count(e.column) > 0
                ? b.records[page->second].Column(e.column)
                : nullptr;
        const std::string read = ReadAs(e), shown = now ? NowAs(b, page->second, e, *now) : "";
        const bool changed = now != nullptr && shown != read;
        // Three outcomes: no correction leaves the cell empty, a correction that equals the
        // reading says it was checked, and a different one shows both values. Someone who
        // confirmed a doubtful answer thus sees that it was dealt with.
        const std::string corrected = now == nullptr ? ""
                                      : changed ? "<span class=\"fixed\">corrected: " + Html(read) +
                                                      " &rarr; " + Html(shown) + "</span>"
                                                : "checked: kept as read";
        // data-corrected carries the whole value of the column, while the visible text may show
        // just one character of it. A sheet without a record gets its number without a link and an
        // empty student cell.
        h += "<tr class=\"review\" data-sheet=\"" + sheet + "\" data-column=\"" + Html(e.column) +
             "\"" + (changed ? " data-corrected=\"" + Html(*now) + "\"" : "") +
             "><td class=\"num\">" +
             (known ? "<a href=\"" + SheetPage(page->second) + "\">" + sheet + "</a>" : sheet) +
             "</td><td>" + (known ? Html(StudentHeading(b, page->second)) : "") + "</td><td>" +
             Html(e.column) + "</td><td class=\"mono\">" + Html(read) +
             "</td><td class=\"why flag\">" + Html(Reasons(e)) + "</td><td>" + corrected +
             "</td><td>" +
             (e.picture.empty() ? ""
                                : "<img class=\"field\" alt=\"sheet " + sheet + " " +
                                      Html(e.column) + "\" src=\"" + e.picture + "\">") +
             "</td><td>" + TechnicalValues(e) + "</td></tr>\n";
    }
    // The 8 is the number of headings in the table above and has to follow it when a column is
    // added.
    if (review.empty()) h += "<tr><td colspan=\"8\">Nothing to review.</td></tr>";
    return h + "</tbody></table></section>\n";
}

// `figure`: the sheet's picture as the page shows it; empty when it has none.
std::string SheetBody(const Batch& b, std::size_t i, const std::string& figure) {
    const Record& r = b.records[i];
    const SheetScore& s = b.scores[i];
    std::string h = "<nav><a href=\"index.html\">back to the report</a>";
    // Previous and next follow the order of the records, not the id order of the sheet list. The
    // first sheet has no previous link and the last no next one, so no link leads to a page that
    // is not written.
    if (i > 0) h += "<a href=\"" + SheetPage(i - 1) + "\">previous sheet</a>";
    if (i + 1 < b.records.size()) h += "<a href=\"" + SheetPage(i + 1) + "\">next sheet</a>";
    const std::string group = GroupOf(b, i);
    h += "</nav><h1>" + Html(StudentHeading(b, i)) + "</h1><p class=\"sub\">sheet " +
         std::to_string(r.sheet) + (group.empty() ? "" : ", " + Html(group)) + ", " +
         (r.ok ? "form " + Html(r.form) + (r.time.empty() ? "" : ", read " + Html(r.time))
               : "not read: " + Html(r.message) + " (code " + std::to_string(r.code) + ")") +
         "</p>";
    // A scored sheet gets its cards; one that was read but not scored gets the problem in their
    // place. One that was not read gets neither, since the line under its heading already tells
    // why. A maximum of 0 shows a dash for the percent.
    if (s.scored)
        h += "<div class=\"cards\">" + Card(Number(s.score), "score", "score") +
             Card(Number(s.max), "maximum") +
             Card(s.max > 0 ? Number(s.percent, 1) + "%" : "—", "percent") +
             (s.version.empty() ? "" : Card(s.version, "version")) + StandardScoreCards(b, i) +
             "</div>";
    else if (r.ok)
        h += "<p class=\"flag\">" + Html(s.problem) + "</p>";
    if (!figure.empty()) h += "<h2>Picture</h2>" + figure;
    std::string plain;
    for (const auto& [column, value] : r.columns) {
        // Columns with a rule are skipped here; what remains are the values the scoring has no
        // rule for. A corrected one is marked, since its value is no longer the one read from the
        // sheet.
        if (b.rules.Find(column) != nullptr) continue;
        const bool corrected = s.corrected.count(column) > 0;
        plain += "<span class=\"card\"><span>" + Html(column) + "</span> <code>" + Html(value) +
                 "</code>" + (corrected ? " <span class=\"flag\">(corrected)</span>" : "") +
                 "</span> ";
    }
    if (!plain.empty()) h += "<div class=\"cards\">" + plain + "</div>";
    return h + "<h2>Answers</h2>" + CompactAnswers(s);
}

constexpr char kManifest[] = "quil-report.manifest";
constexpr char kDirectoryLock[] = ".quil-report";  // locked as .quil-report.lock
// 16 times 1,048,576, which is 16,777,216 bytes. ClearDirectory holds all names in memory before
// it removes a file, and this bounds them.
constexpr std::size_t kMaxManifestBytes = 16u << 20;

// One file put in place whole and synced, with a lock of its own.
bool WriteSynced(const std::string& path, const std::string& text,
                 const std::vector<std::string>& inputs, std::string* error) {
    OutputFile f;
    std::string why;
    // The steps stop at the first that fails, and its reason is the one passed on. Commit comes
    // last, after the whole text has been written.
    if (!f.Open(path, Existing::kForce, inputs, why) || !f.Write(text, why) || !f.Commit(why))
        return Fail(error, why);
    return true;
}

// A name the manifest may hold: a file of the report's own directory tree, nothing above it.
bool OwnName(const std::string& name) {
    // ClearDirectory deletes what the manifest names, so a name that could lead out of the
    // directory must be refused. A zero byte is refused because system calls end a path there, and
    // would then act on another name than the one checked.
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    // Walks the parts between slashes. The bound includes the size itself, so that a trailing
    // slash is caught: "pictures/" has 9 characters, the second round starts at 9 and finds an
    // empty part. For "index.html" the next start is 11, past its size of 10, and the loop ends.
    for (std::size_t at = 0; at <= name.size();) {
        const std::size_t slash = std::min(name.find('/', at), name.size());
        const std::string part = name.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = slash + 1;
    }
    return true;
}

// Makes `dir` ready for a new report: a new or empty directory, or (with `force`) one whose
// earlier report, as its manifest lists it, is removed file by file. Nothing else is touched.
bool ClearDirectory(const std::string& dir, bool force, const std::vector<std::string>& inputs,
                    std::string* error) {
    namespace fs = std::filesystem;
    std::error_code e;
    const std::string manifest = dir + "/" + kManifest;
    // The caller holds its lock inside this directory by now, so the lock's file does not count as
    // content; otherwise a new directory would never pass as empty.
    bool holds = false;
    for (const auto& entry : fs::directory_iterator(dir, e))
        holds = holds || entry.path().filename() != std::string(kDirectoryLock) + ".lock";
    if (e) return Fail(error, dir + ": " + e.message());
    if (!holds) return true;
    std::ifstream in(manifest, std::ios::binary);
    if (!in)
        return Fail(error, dir + ": the directory holds files and no " + kManifest +
                               " of an earlier report: name a new directory for the report");
    if (!force)
        return Fail(error, dir +
                               ": the directory holds a report; use --force to replace it, "
                               "or name a new directory");
    // All names are read and checked before the first file is removed, so a manifest with one bad
    // line, or one that is too large, leaves the directory as it was.
    std::vector<std::string> names;
    std::size_t bytes = 0;
    for (std::string name; std::getline(in, name);) {
        bytes += name.size() + 1;
        if (bytes > kMaxManifestBytes) return Fail(error, manifest + ": the file is too large");
        if (name.empty()) continue;
        if (!OwnName(name))
            return Fail(error, manifest + ": " + name + " is no file of the report's directory");
        names.push_back(name);
    }
    for (const std::string& name : names) {
        // A name that is not there is passed over, which has to be so: the manifest is written
        // before the files and may list some that were never made. symlink_status looks at the
        // link itself, so a link is no regular file here and stays.
        const std::string path = dir + "/" + name;
        // An input may lie in the report's directory under a listed name; removing it would
        // destroy what the new report is still to be made from.
        if (IsOneOf(path, inputs))
            return Fail(error, path + ": this is one of the report's inputs; it was left");
        // Only plain files the earlier report wrote (and the temporary file of one a run cut
        // short left): never a link's target, never a folder.
        for (const std::string& file : {path, dir + "/" + ReportFiles::TemporaryName(name)})
            if (fs::is_regular_file(fs::symlink_status(file, e)) && !fs::remove(file, e) && e)
                return Fail(error, file + ": " + e.message());
    }
    // The manifest goes last. If a removal above fails, it is still there, and a later run with
    // --force can go on from it.
    fs::remove(manifest, e);
    return true;
}

// The long lists of the report on pages of their own, so that no page grows with the batch:
// the sheets and the review list 500 entries a page (the first in index.html, then
// "sheets-2.html"), the slips 200 a page (slips.html, then "slips-2.html").
constexpr std::size_t kListPage = 500, kSlipsPage = 200;

// Splits one list into pages and names their files. The manifest, the links and the writing loops
// all take the names from File, so they agree. There is at least one page even for an empty list,
// and the count is rounded up: 1001 entries at 500 a page give (1001 + 499) / 500 = 3 pages, 1000
// give 2.
struct Pager {
    Pager(const char* list, std::size_t count, std::size_t size = kListPage)
        : list(list), size(size), pages(count == 0 ? 1 : (count + size - 1) / size) {}
    // The file of page `p` (from 0); the first page of the sheets and the review list is the
    // index's.
    std::string File(std::size_t p) const {
        if (p > 0) return list + "-" + std::to_string(p + 1) + ".html";
        return list == "slips" ? "slips.html" : "index.html";
    }
    // The links to every page of the list; empty when it has one page.
    std::string Links(std::size_t current) const {
        if (pages <= 1) return "";
        std::string h = "<nav class=\"pages\">pages:";
        for (std::size_t p = 0; p < pages; ++p) {
            const std::string n = std::to_string(p + 1);
            // The first page of the sheets and of the review list is a section within the index,
            // so its link needs the section's anchor, as in "index.html#review". The slips have a
            // file of their own and need none.
            const std::string target = File(p) + (p == 0 && list != "slips" ? "#" + list : "");
            h += p == current ? " <b>" + n + "</b>" : " <a href=\"" + target + "\">" + n + "</a>";
        }
        return h + "</nav>\n";
    }
    template <typename T>
    std::vector<T> Slice(const std::vector<T>& all, std::size_t p) const {
        // Both ends are held to the list's size. With 1001 entries, page 2 runs from 1000 to 1001
        // and holds one entry; page 0 of an empty list is empty.
        const std::size_t from = std::min(all.size(), p * size);
        const std::size_t to = std::min(all.size(), from + size);
        return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(from),
                              all.begin() + static_cast<std::ptrdiff_t>(to));
    }
    std::string list;
    std::size_t size, pages;
};

// Pictures load as they scroll into view.
std::string Lazy(std::string html) {
    static const std::string kImg = "<img ", kLazy = "<img loading=\"lazy\" ";
    // The search goes on behind the inserted text. That text itself starts with "<img ", so
    // searching again from the same place would find it forever.
    for (std::size_t at = html.find(kImg); at != std::string::npos;
         at = html.find(kImg, at + kLazy.size()))
        html.replace(at, kImg.size(), kLazy);
    return html;
}

std::string ResultsBaseNames(const Batch& b) {
    // With several results files their names are joined by commas, without their directories.
    if (b.resultsPaths.size() <= 1) return BaseName(b.resultsPath);
    std::string out;
    for (const std::string& p : b.resultsPaths) out += (out.empty() ? "" : ", ") + BaseName(p);
    return out;
}

// Calls `work` with every sheet whole and its index on `threads` threads, showing the sheets
// done: the batch's own records when it kept them, else each read again from the results files
// (and parsed on the threads). What it answers does not depend on the threads.
template <typename Work>
bool EachSheet(const Batch& b, unsigned threads, Progress& progress, Work work,
               std::string* error) {
    // The tasks hold `b` and `work` by reference. That holds good because each way out of this
    // function waits for the tasks first, through Finish or the pool's destructor.
    OrderedWork pool(threads);
    if (b.sheetsKept) {
        for (std::size_t i = 0; i < b.records.size(); ++i) {
            // Each task works on its own copy of the record, as `work` may change it while the
            // batch is shared by all threads and stays const.
            if (!pool.Add([&b, &work, i](std::string* why) {
                    Record r = b.records[i];
                    return work(r, i, why);
                }))
                break;
            progress.Step(pool.Done());
        }
        return pool.Finish(error);
    }
    ResultLines lines(b.resultsPaths);
    std::string line, why;
    std::size_t file = 0;
    int number = 0;
    for (std::size_t i = 0; lines.Next(line, file, number, &why); ++i) {
        // The text is moved into the task, and the place for its messages is put together now,
        // because the next round of the loop overwrites line, file and number while this task may
        // still be waiting.
        const auto task = [&b, &work, i, text = std::move(line),
                           where = b.resultsPaths[file] + ":" + std::to_string(number) +
                                   ": "](std::string* e) {
            Record r;
            std::string reason;
            if (!ParseRecord(text, r, &reason, true)) return Fail(e, where + reason);
            // The index counts the lines as they come, so line i must be the sheet of record i.
            // The size is tested first, so that an added line does not read past the records.
            // Without the comparison, a sheet's picture could be put beside another sheet's score.
            if (i >= b.records.size() || b.records[i].sheet != r.sheet)
                return Fail(e, where + "the file changed while the report was written");
            return work(r, i, e);
        };
        // A moved-from string has no value to rely on, so the next read starts with a fresh one.
        line = std::string();
        if (!pool.Add(task)) break;
        progress.Step(pool.Done());
    }
    // A failed read takes the index after the last task handed in, so an earlier sheet's failure
    // still wins. If items 0 to 6 were added and the next read fails, it counts as item 7; should
    // item 3 fail too, the reason of item 3 is answered.
    if (!why.empty()) pool.FailNext(why);
    return pool.Finish(error);
}

}  // namespace

bool WriteReport(const Batch& b, const std::string& dir, bool force,
                 const std::vector<std::string>& inputs, std::string* error, bool quiet,
                 unsigned threads) {
    // One report at a time in a directory.
    std::error_code e;
    // The directory must exist before the lock, whose file lies in it, and the lock must be held
    // before ClearDirectory, so that two runs do not clear and fill the same directory at once.
    std::filesystem::create_directories(dir, e);
    if (e) return Fail(error, dir + ": " + e.message());
    OutputLock lock;
    std::string why;
    if (!lock.Take(dir + "/" + kDirectoryLock, why)) return Fail(error, why);
    if (!ClearDirectory(dir, force, inputs, error)) return false;
    // Only after the clearing: made earlier, this folder would count as content, and a new
    // directory would be refused for having no manifest.
    std::filesystem::create_directories(dir + "/pictures", e);
    if (e) return Fail(error, dir + ": " + e.message());
    std::map<int, std::size_t> pageOf;
    // emplace keeps the first entry, so when a sheet number occurs twice, the review list links to
    // the record that comes first.
    for (std::size_t i = 0; i < b.records.size(); ++i) pageOf.emplace(b.records[i].sheet, i);
    // The review list learns the names of its pictures; the batch itself is not copied.
    std::vector<ReviewEntry> review = b.review;
    std::multimap<int, std::size_t> reviewOf;  // sheet -> entries
    std::vector<std::string> fieldPictures;
    for (std::size_t k = 0; k < review.size(); ++k) {
        // The name starts with the entry's place in the list, so it stays unique when one sheet
        // and column have several entries. The first entry, on sheet 12, gets
        // "pictures/field-1-12-" and then the column's name as SafeName gives it. Entry k of
        // review and name k of fieldPictures belong together.
        const ReviewEntry& entry = review[k];
        reviewOf.emplace(entry.sheet, k);
        fieldPictures.push_back("pictures/field-" + std::to_string(k + 1) + "-" +
                                std::to_string(entry.sheet) + "-" + SafeName(entry.column) +
                                ".png");
    }
    const std::vector<std::size_t> order = IdOrder(b);
    std::vector<std::size_t> scored;  // the sheets with a slip, in id order
    for (const std::size_t i : order)
        if (b.scores[i].scored) scored.push_back(i);
    const Pager sheets("sheets", order.size()), reviews("review", review.size()),
        slips("slips", scored.size(), kSlipsPage);
    // The manifest first: a report cut short still lists every file it may have left.
    std::string manifest = "index.html\n";
    // The slips are listed from their first page. The other two start at the second, since their
    // first page is index.html, which is already in the manifest.
    for (const Pager* pager : {&slips, &sheets, &reviews})
        for (std::size_t p = pager == &slips ? 0 : 1; p < pager->pages; ++p)
            manifest += pager->File(p) + "\n";
    // Both names are listed for every record, also for a sheet that will get no picture. A name
    // without a file does no harm when the directory is cleared later.
    for (std::size_t i = 0; i < b.records.size(); ++i)
        manifest += SheetPage(i) + "\n" + SheetPicture(i) + "\n";
    for (const std::string& name : fieldPictures) manifest += name + "\n";
    LabelledPictures labelled(b.jobPath);  // field numbers and labels, as quil read draws
    for (const auto& layer : labelled.FormLayers()) manifest += layer.second + "\n";
    // The manifest and the index are synced as every output of the program; the files between
    // them all at once, before the index is written.
    if (!WriteSynced(dir + "/" + kManifest, manifest, inputs, error)) return false;
    const ReportFiles page(dir, inputs);
    // The columns to review for each sheet, filled before the threads start and only read by them;
    // WriteSheetPng gets them for its drawing.
    std::map<int, std::vector<std::string>> doubtful;
    for (const ReviewEntry& entry : review) doubtful[entry.sheet].push_back(entry.column);
    // The form layers are written before any sheet, on this thread. Written is called only for a
    // layer whose file was made; a layer that fails does not end the report. The letter is
    // captured by a copy of its own because a C++17 lambda cannot capture a structured binding
    // directly.
    for (const auto& [letter, name] : labelled.FormLayers()) {
        std::string reason;
        if (page.Picture(name, [&, letter = letter](const std::string& path) {
                return labelled.WriteFormLayer(path, letter, &reason);
            }))
            labelled.Written(letter);
    }
    Progress progress("writing the report:", "sheets", b.records.size(), quiet);
    // Each sheet whole (fields and raster) for its pictures, a few at a time, with the columns
    // as corrected.
    const auto sheet = [&](Record& r, std::size_t i, std::string* why) {
        // The batch keeps the columns the scores do not hold, as corrected.
        for (const auto& [name, value] : b.records[i].columns)
            if (std::string* own = r.Column(name)) *own = value;
        // Finds the review entries of this sheet, none for a sheet without doubts.
        const auto [from, to] = reviewOf.equal_range(r.sheet);
        std::string reason;
        // The entry learns its picture's name only when the file was made. Otherwise the name
        // stays empty and Review leaves the cell empty, so the page has no broken image.
        for (auto at = from; at != to; ++at)
            if (page.Picture(fieldPictures[at->second], [&](const std::string& path) {
                    return WriteFieldPng(path, r, review[at->second], &reason);
                }))
                review[at->second].picture = fieldPictures[at->second];
        // find and not operator[]: the latter would insert an empty list for a sheet without
        // doubts, and so change a map that other threads are reading.
        const auto marked = doubtful.find(r.sheet);
        static const std::vector<std::string> kNone;
        // Three ways are tried in turn: the layered picture, the whole one drawn by `labelled`,
        // and the plain one of WriteSheetPng. The figure is cleared when the layered file was not
        // put in place, even if its HTML had been built, and the empty figure is what lets the
        // next way run. A sheet that was not read tries none.
        std::string figure;
        // In layers where the sheet's form has one, else the whole picture drawn here.
        if (r.ok && !page.Picture(SheetPicture(i), [&](const std::string& path) {
                figure = labelled.WriteLayered(path, SheetPicture(i), r, &reason);
                return !figure.empty();
            }))
            figure.clear();
        const bool whole =
            r.ok && figure.empty() && page.Picture(SheetPicture(i), [&](const std::string& path) {
                return labelled.Write(path, r, &reason) ||
                       WriteSheetPng(path, r, marked == doubtful.end() ? kNone : marked->second,
                                     &reason);
            });
        if (whole)
            figure = "<img class=\"sheet\" alt=\"sheet " + std::to_string(r.sheet) + "\" src=\"" +
                     SheetPicture(i) + "\">";
        const std::string text = Head(PageTitle(b, StudentHeading(b, i))) + ExamHeader(b) +
                                 "<main class=\"student\">" + SheetBody(b, i, figure) +
                                 "</main></body></html>\n";
        // Only a page that cannot be written fails the task and so ends the report. A picture that
        // fails is just missing from its page, as the reasons collected above are not passed on.
        return page.Write(SheetPage(i), text, why);
    };
    // On return no task is running any more, so from here on this thread may read the picture
    // names the tasks have put into the review list.
    if (!EachSheet(b, threads, progress, sheet, error)) return false;
    progress.Done();
    const std::string title = "Batch report: " + ResultsBaseNames(b);
    // Starts at page 0, as the slips have no section in the index. slips.html is written even when
    // no sheet was scored, which the index relies on: its link to that page is always there.
    for (std::size_t p = 0; p < slips.pages; ++p) {
        const std::string text =
            Head(PageTitle(b, p == 0 ? "Slips" : "Slips, page " + std::to_string(p + 1))) +
            slips.Links(p) + SlipsBody(b, slips.Slice(scored, p)) + "</body></html>\n";
        if (!page.Write(slips.File(p), text, error)) return false;
    }
    // The lists past their first page.
    for (std::size_t p = 1; p < sheets.pages; ++p) {
        const std::string text =
            Head(PageTitle(b, title + ", sheets page " + std::to_string(p + 1))) + ExamHeader(b) +
            "<nav><a href=\"index.html\">back to the report</a></nav>" +
            SheetList(b, sheets.Slice(order, p), sheets.Links(p)) + "</body></html>\n";
        if (!page.Write(sheets.File(p), text, error)) return false;
    }
    // The slice comes from the local review list with its picture names, not from the batch. For a
    // list of one page the loop does not run.
    for (std::size_t p = 1; p < reviews.pages; ++p) {
        const std::string text =
            Head(PageTitle(b, title + ", review page " + std::to_string(p + 1))) + ExamHeader(b) +
            "<nav><a href=\"index.html\">back to the report</a></nav>" +
            Lazy(Review(b, reviews.Slice(review, p), pageOf)) + reviews.Links(p) +
            "</body></html>\n";
        if (!page.Write(reviews.File(p), text, error)) return false;
    }
    // Holds the first page of the sheets and of the review list, which is why both loops above
    // start at 1. The link to the groups appears only when there are groups to show.
    const std::string index = Head(PageTitle(b, title)) + ExamHeader(b) +
                              "<h1>Batch report</h1><p class=\"sub\">" + "job <code>" +
                              Html(BaseName(b.jobPath)) + "</code>, results <code>" +
                              Html(ResultsBaseNames(b)) +
                              "</code></p><nav><a href=\"#summary\">summary</a>"
                              "<a href=\"#items\">questions</a><a href=\"#review\">review</a><a "
                              "href=\"#sheets\">sheets</a>" +
                              (HasGroups(b) ? "<a href=\"#groups\">groups</a>" : "") +
                              "<a href=\"slips.html\">slips to hand out</a></nav>" + Summary(b) +
                              Charts(b) + GroupsSection(b) + Items(b) + AnalysisSection(b) +
                              Lazy(Review(b, reviews.Slice(review, 0), pageOf)) + reviews.Links(0) +
                              SheetList(b, sheets.Slice(order, 0), sheets.Links(0)) +
                              ClassListSection(b) + "</body></html>\n";
    // The index is written only after SyncAll has succeeded. An earlier index was removed with the
    // old report, so an index.html found here has its pages and pictures already synced.
    return page.SyncAll(error) && WriteSynced(dir + "/index.html", index, inputs, error);
}

}  // namespace quil::cli::report

namespace quil::cli {

namespace {

int Report(const ReportOptions& o) {
    marking::Batch b;
    std::string why;
    marking::BatchOptions options;
    options.corrections = o.corrections;
    options.review = {o.doubt, o.reviewBlanks};
    options.formMismatchOk = o.formMismatchOk;
    // Asks for a batch without the whole sheets, to spare memory. EachSheet then reads every sheet
    // again from the results files, which must therefore stay unchanged until the report is done.
    options.keepSheets = false;
    bool good;
    {
        // The block ends this progress display before WriteReport starts its own. The callback
        // holds a reference to it and must not be called after the block.
        Progress progress("reading", "sheets", 0, o.quiet);
        options.progress = [&](std::size_t done) { progress.Step(done); };
        good = marking::LoadBatch(o.job, o.results, options, b, &why);
    }
    // Passed down so that clearing the directory refuses to remove one of these files, and given
    // along with each output that is opened.
    std::vector<std::string> inputs = {o.job, o.corrections};
    inputs.insert(inputs.end(), o.results.begin(), o.results.end());
    // Without a number of jobs the hardware decides, from 1 to 16 threads. A number given by the
    // user is taken as it is, without that upper limit.
    const unsigned threads = o.jobs > 0 ? o.jobs : report::DefaultThreads();
    // WriteReport is not reached when loading failed, so the directory is not touched then. Both
    // steps leave their reason in the same string.
    if (!good || !report::WriteReport(b, o.output, o.force, inputs, &why, o.quiet, threads)) {
        std::fprintf(stderr, "quil: %s\n", why.c_str());
        return kExitFailed;
    }
    // The path of the index goes to standard output and failures go to standard error, so a script
    // can take the output as the file to open.
    std::printf("%s/index.html\n", o.output.c_str());
    return kExitOk;
}

}  // namespace

// Running out of memory is turned into an exit code here. An exception of another type is passed
// on to the caller.
int RunReport(const ReportOptions& o) {
    try {
        return Report(o);
    } catch (const std::bad_alloc&) {
        return OutOfMemory("report");
    }
}

}  // namespace quil::cli
