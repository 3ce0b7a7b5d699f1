/*
 * Builds the pieces of HTML that show a batch by student: the list of sheets, the class list, the
 * groups and the printed slips. A sheet is passed around as its index in `b.scores`; IdOrder makes
 * the list of indices, and SheetList and SlipsBody either take all of it or the part a paged
 * caller gives them. The functions keep no state and only read the batch, returning strings. Text
 * from the batch goes through Html() where it enters markup, while PageTitle and StudentHeading
 * return plain text. A section with nothing to say comes back empty, so a caller can join the
 * results without asking first.
 */
#include "tools/quil/report/student_page.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "tools/quil/report/html.h"

namespace quil::cli::report {

namespace {

using namespace marking;

// CompactAnswers starts a new table after this many answers.
constexpr std::size_t kRowsPerBlock = 25;  // four blocks of 25 fit an A4 page's width

// Turns the deviation over n into the one over n − 1: for scores 1 and 3 the first is 1, and
// 1·√(2/1) gives 1.41. One value has no sample deviation and would divide by zero, so the answer
// is NAN; GroupsSection prints a dash there instead of calling this.
double SampleSd(const std::vector<double>& x) {
    if (x.size() < 2) return NAN;
    const double p = PopulationSd(x);
    return p * std::sqrt(static_cast<double>(x.size()) / static_cast<double>(x.size() - 1));
}

// Sorts by the rows' data attributes, not by the text shown: a header's data-key names the
// attribute, and its class `num` asks for a comparison as numbers. The state is kept in aria-sort,
// so the first click sorts up and the next one down. Rows with an empty value are placed before
// the direction is applied, so they end last both ways. A page must hold the script once: run
// twice, it would give each header two listeners, and a click would sort up and at once down
// again.
const char kSortScript[] = R"(<script>
document.querySelectorAll('table.sortable').forEach(function (table) {
  table.querySelectorAll('th[data-key]').forEach(function (th) {
    th.tabIndex = 0;
    th.title = 'sort';
    var sort = function () {
      var key = th.dataset.key, numeric = th.classList.contains('num');
      var up = th.getAttribute('aria-sort') !== 'ascending';
      table.querySelectorAll('th[data-key]').forEach(function (o) { o.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', up ? 'ascending' : 'descending');
      var body = table.tBodies[0], rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var x = a.dataset[key] || '', y = b.dataset[key] || '';
        if (x === '' || y === '') return x === y ? 0 : x === '' ? 1 : -1;
        var d = numeric ? parseFloat(x) - parseFloat(y) : x.localeCompare(y);
        return up ? d : -d;
      });
      rows.forEach(function (r) { body.appendChild(r); });
    };
    th.addEventListener('click', sort);
    th.addEventListener('keydown', function (e) { if (e.key === 'Enter') sort(); });
  });
});
</script>
)";

}  // namespace

// Answers indices into `b.scores` and leaves the scores where they are, since the indices also
// name the pages. Ids compare as text, so "12" comes before "7". Ids "", "7", "12" give the order
// 2, 1, 0.
std::vector<std::size_t> IdOrder(const Batch& b) {
    std::vector<std::size_t> order(b.scores.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const std::string &a = b.scores[x].id, &c = b.scores[y].id;
        // Sheets without an id go last. Two of them compare equal, and the stable sort then keeps
        // them, like sheets with the same id, in batch order.
        if (a.empty() != c.empty()) return c.empty();
        return a < c;
    });
    return order;
}

// The number is the place in the batch plus one, not the sheet's own number, which may differ:
// index 0 is sheet-1.html. SheetList links by this name, so the pages have to be written under it.
std::string SheetPageName(std::size_t index) {
    return "sheet-" + std::to_string(index + 1) + ".html";
}

// Plain text: no Html() is applied to the exam's title here, unlike in ExamHeader.
std::string PageTitle(const Batch& b, const std::string& what) {
    return b.exam.title.empty() ? what : b.exam.title + " \u2014 " + what;
}

// One filled field of the four is enough for a header, and then the title's element is there even
// when the title is empty; the line and the notes appear only when they have text.
std::string ExamHeader(const Batch& b) {
    const job::Exam& e = b.exam;
    if (e.title.empty() && e.subject.empty() && e.date.empty() && e.notes.empty()) return "";
    std::string line;
    // The dot goes only between two parts, so a date without a subject stands alone.
    for (const std::string* part : {&e.subject, &e.date})
        if (!part->empty()) line += (line.empty() ? "" : " \u00b7 ") + Html(*part);
    return "<header class=\"exam\"><div class=\"exam-title\" id=\"exam-title\">" + Html(e.title) +
           "</div>" + (line.empty() ? "" : "<div class=\"exam-line\">" + line + "</div>") +
           (e.notes.empty() ? "" : "<div class=\"exam-notes\">" + Html(e.notes) + "</div>") +
           "</header>\n";
}

// Plain text that SlipsBody escapes as a whole. The id comes first and the name only when the
// batch knows one; a sheet without an id is named by its number.
std::string StudentHeading(const Batch& b, std::size_t i) {
    const SheetScore& s = b.scores[i];
    if (s.id.empty()) return "Sheet " + std::to_string(s.sheet);
    const std::string name = NameOf(b, i);
    return s.id + (name.empty() ? "" : " \u2014 " + name);
}

// Splits the answers into tables side by side: 60 answers give tables of 25, 25 and 10. A sheet
// without answers gives an empty div.
std::string CompactAnswers(const SheetScore& s) {
    std::string h = "<div class=\"answers\">";
    for (std::size_t start = 0; start < s.answers.size(); start += kRowsPerBlock) {
        h += "<table class=\"compact\"><thead><tr><th>question</th><th>answer</th><th>key</th>"
             "<th class=\"num\">points</th></tr></thead><tbody>";
        for (std::size_t q = start; q < std::min(s.answers.size(), start + kRowsPerBlock); ++q) {
            const Answer& a = s.answers[q];
            // Three cases, repeated for the sign and the points below: right is a tick, unscored
            // has no sign, class or points, and every other outcome is flagged with a cross. A new
            // outcome would therefore show as wrong until it is given a case here.
            const char* mark = a.outcome == Outcome::kRight      ? "ok"
                               : a.outcome == Outcome::kUnscored ? ""
                                                                 : "flag";
            // A blank answer is named in words, so that it is not taken for a missing value.
            const std::string shown = a.outcome == Outcome::kBlank ? "blank"
                                      : a.value.empty()            ? ""
                                                                   : a.value;
            h += "<tr class=\"answer\" data-column=\"" + Html(a.column) + "\"><td>" +
                 Html(a.column) + "</td><td class=\"mono " + mark + "\">" + Html(shown) +
                 (a.corrected ? " <span class=\"flag\">(corrected)</span>" : "") +
                 (a.outcome == Outcome::kRight      ? " \u2713"
                  : a.outcome == Outcome::kUnscored ? ""
                                                    : " \u2717") +
                 "</td><td class=\"mono\">" + Html(a.key) + "</td><td class=\"num\">" +
                 (a.outcome == Outcome::kUnscored ? "" : Number(a.points, 2)) + "</td></tr>";
        }
        h += "</tbody></table>";
    }
    return h + "</div>\n";
}

// The whole batch on one page, with no links to further pages.
std::string SheetList(const Batch& b) { return SheetList(b, IdOrder(b), ""); }

// `sheets` holds the indices to list, in the order to show them. `pages` is put in after the table
// as it stands, so it must already be HTML.
std::string SheetList(const Batch& b, const std::vector<std::size_t>& sheets,
                      const std::string& pages) {
    // The name and group columns are left out when the batch has none. The header and the rows
    // test the same two flags, which keeps their cells in line.
    const bool named = !b.roster.empty(), grouped = HasGroups(b);
    std::string h =
        "<section id=\"sheets\"><h2>Sheets</h2><p class=\"sub noprint\">In id order; click a "
        "column's name to sort by it.</p><table class=\"sortable\"><thead><tr>"
        "<th class=\"num\" data-key=\"sheet\">sheet</th><th data-key=\"id\">id</th>" +
        std::string(named ? "<th data-key=\"name\">name</th>" : "") +
        (grouped ? "<th data-key=\"group\">group</th>" : "") +
        "<th class=\"num\" data-key=\"score\">score</th><th class=\"num\">max</th>"
        "<th class=\"num\">percent</th><th>notes</th></tr></thead><tbody>";
    // The decimals are worked out from every scored sheet of the batch, not only those listed, so
    // that all pages of a paged list show their scores alike.
    std::vector<double> score, max;
    for (const SheetScore& s : b.scores)
        if (s.scored) score.push_back(s.score), max.push_back(s.max);
    const int ds = ColumnDecimals(score, 2), dm = ColumnDecimals(max, 2);
    for (const std::size_t i : sheets) {
        const SheetScore& s = b.scores[i];
        // The notes are joined with "; " only when something stands before: a problem, then the
        // number of corrections, then a missing entry on the class list. That last one is tested
        // only for a sheet with an id and a batch with a class list.
        std::string notes = s.problem;
        if (!s.corrected.empty())
            notes +=
                (notes.empty() ? "" : "; ") + std::to_string(s.corrected.size()) + " corrected";
        if (named && !s.id.empty() && StudentOf(b, i) == nullptr)
            notes += std::string(notes.empty() ? "" : "; ") + "not on the class list";
        const std::string name = NameOf(b, i), group = GroupOf(b, i);
        // These attributes are what the sort script reads; their names must match the data-key of
        // the headers. The score is given here with up to four decimals, finer than the column
        // shows, and left empty for an unscored sheet, which the script then puts last.
        h += "<tr class=\"sheet\" data-sheet=\"" + std::to_string(s.sheet) + "\" data-id=\"" +
             Html(s.id) + "\" data-name=\"" + Html(name) + "\" data-group=\"" + Html(group) +
             "\" data-score=\"" + (s.scored ? Number(s.score, 4) : "") +
             "\"><td class=\"num\"><a href=\"" + SheetPageName(i) + "\">" +
             std::to_string(s.sheet) + "</a></td><td class=\"mono\">" + Html(s.id) + "</td>" +
             (named ? "<td>" + Html(name) + "</td>" : "") +
             (grouped ? "<td>" + Html(group) + "</td>" : "") + "<td class=\"num\">" +
             (s.scored ? Decimals(s.score, ds) : "") + "</td><td class=\"num\">" +
             (s.scored ? Decimals(s.max, dm) : "") + "</td><td class=\"num\">" +
             (s.scored ? Decimals(s.percent, 1) + "%" : "") + "</td><td>" + Html(notes) +
             "</td></tr>\n";
    }
    return h + "</tbody></table>" + pages + "</section>\n" + kSortScript;
}

// `absent` holds indices into the students of the class list, while `unknownIds` holds the ids
// themselves. Both lists are shown even when empty, with the entry "none", so that the reader sees
// the check was made.
std::string ClassListSection(const Batch& b) {
    if (b.roster.empty()) return "";
    std::string h = "<section id=\"class-list\"><h2>Class list</h2><p class=\"sub\">" +
                    std::to_string(b.roster.students.size()) + " students on the list, " +
                    std::to_string(b.absent.size()) + " without a sheet, " +
                    std::to_string(b.unknownIds.size()) + " ids not on the list.</p>";
    h += "<h3>Without a sheet (absent)</h3><ul id=\"absent\">";
    for (const std::size_t k : b.absent) {
        const Student& s = b.roster.students[k];
        h += "<li><code>" + Html(s.id) + "</code> " + Html(s.name) +
             (s.group.empty() ? "" : " (" + Html(s.group) + ")") + "</li>";
    }
    if (b.absent.empty()) h += "<li>none</li>";
    h += "</ul><h3>Ids not on the class list</h3><ul id=\"unknown-ids\">";
    for (const std::string& id : b.unknownIds)
        h += "<li class=\"flag\"><code>" + Html(id) + "</code></li>";
    if (b.unknownIds.empty()) h += "<li>none</li>";
    return h + "</ul></section>\n";
}

std::string GroupsSection(const Batch& b) {
    if (!HasGroups(b)) return "";
    // Points of sheets out of different maxima (versions) are not added up: such a group shows
    // its percents only, each sheet's percent of its own maximum.
    struct Group {
        std::vector<double> points, percents;
        double low = 0, high = 0;  // the smallest and the largest maximum
    };
    // The map keeps the groups in the order of their names, for the table and the charts alike.
    std::map<std::string, Group> groups;
    for (std::size_t i = 0; i < b.scores.size(); ++i) {
        const SheetScore& s = b.scores[i];
        if (!s.scored) continue;
        std::string g = GroupOf(b, i);
        // Scored sheets without a group are gathered under this name and not dropped, so the
        // counts add up to all scored sheets.
        if (g.empty()) g = "(none)";
        Group& group = groups[g];
        // An empty `points` marks the first sheet of the group, so this has to come before the
        // score is added; otherwise `low` would stay at its starting 0. Maxima 40 and 50 end as
        // low 40 and high 50, and the group then shows percents only.
        group.low = group.points.empty() ? s.max : std::min(group.low, s.max);
        group.high = std::max(group.high, s.max);
        group.points.push_back(s.score);
        group.percents.push_back(s.percent);
    }
    // The exam's own name for the groups goes first. Without it the header cell of the class list
    // is used, and `groupCell` must be a valid index there; this relies on the HasGroups test
    // above.
    const std::string by = b.exam.groups.empty()
                               ? b.roster.header[static_cast<std::size_t>(b.roster.groupCell)]
                               : b.exam.groups;
    std::string h = "<section id=\"groups\"><h2>Groups by " + Html(by) +
                    "</h2><table><thead><tr><th>group</th><th class=\"num\">count</th>"
                    "<th class=\"num\">mean</th><th class=\"num\">sd (sample)</th>"
                    "<th class=\"num\">median</th><th class=\"num\">mean percent</th></tr>"
                    "</thead><tbody>";
    std::string charts = "<div class=\"charts groups\">";
    std::vector<double> all;
    for (const auto& entry : groups)
        all.insert(all.end(), entry.second.points.begin(), entry.second.points.end());
    // Taken over all groups, so the median column has one number of decimals. The median gets one
    // more, up to two, because the middle of two scores may need it: 7 and 8 give 7.5.
    const int dm = ColumnDecimals(all, 2);  // medians of whole scores keep the scores' decimals
    bool mixed = false;
    for (const auto& [g, group] : groups) {
        const std::vector<double>& x = group.points;
        // Exact comparison is right here, as both are copies of sheets' maxima and nothing was
        // computed on them.
        const bool same = group.low == group.high;
        mixed = mixed || !same;
        const std::string none = "\u2014";
        // A dash stands for a figure that has no meaning: mean, sd and median when the maxima
        // differ, sd of a single sheet, and the percent when no maximum is above 0. The count is
        // shown in every case.
        h += "<tr class=\"group\" data-group=\"" + Html(g) + "\"><td>" + Html(g) +
             "</td><td class=\"num\">" + std::to_string(x.size()) + "</td><td class=\"num\">" +
             (same ? Decimals(Mean(x), 2) : none) + "</td><td class=\"num\">" +
             (!same || x.size() < 2 ? none : Decimals(SampleSd(x), 2)) + "</td><td class=\"num\">" +
             (same ? Decimals(Median(x), std::min(2, dm + 1)) : none) + "</td><td class=\"num\">" +
             (group.high > 0 ? Decimals(Mean(group.percents), 1) + "%" : none) + "</td></tr>\n";
        // For a group of mixed maxima the chart runs over whole percents from 0 to 100; otherwise
        // it shows the points up to the common maximum.
        std::vector<double> rounded;
        for (const double p : group.percents) rounded.push_back(std::round(p));
        charts +=
            "<div><h3>" + Html(g) + "</h3>" +
            (same ? HistogramSvg(x, group.high) : HistogramSvg(rounded, 100, kScoreAxisPercent)) +
            "</div>";
    }
    h += "</tbody></table>";
    // The note explains the dashes and appears once, however many groups are mixed.
    if (mixed)
        h += "<p class=\"sub\">A group whose sheets are out of different maxima (versions) shows "
             "no points, only each sheet's percent of its own maximum.</p>";
    return h + charts + "</div></section>\n";
}

// The slips of the whole batch, in id order.
std::string SlipsBody(const Batch& b) { return SlipsBody(b, IdOrder(b)); }

// One section for each scored sheet among the indices given, with the exam's header repeated on
// each so that a slip can stand alone once the pages are cut apart.
std::string SlipsBody(const Batch& b, const std::vector<std::size_t>& sheets) {
    std::string h;
    for (const std::size_t i : sheets) {
        const SheetScore& s = b.scores[i];
        // An unscored sheet has no total to hand out and gets no slip, so there may be fewer slips
        // than indices.
        if (!s.scored) continue;
        h += "<section class=\"slip\" data-sheet=\"" + std::to_string(s.sheet) + "\">" +
             ExamHeader(b) + "<h1>" + Html(StudentHeading(b, i)) + "</h1><p class=\"sub\">sheet " +
             std::to_string(s.sheet) + (s.version.empty() ? "" : ", version " + Html(s.version)) +
             (GroupOf(b, i).empty() ? "" : ", " + Html(GroupOf(b, i))) +
             "</p><p class=\"total\">score <b>" + Number(s.score, 2) + "</b> of " +
             Number(s.max, 2) + " (" + Number(s.percent, 1) + "%)</p>" + CompactAnswers(s) +
             "</section>\n";
    }
    // Reached with an empty `h` when no index was given or none of the sheets was scored; the page
    // then says so and is not left bare.
    return h.empty() ? "<p>No scored sheets.</p>" : h;
}

}  // namespace quil::cli::report
