#include "recognition/field_report.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "recognition/coding.h"

namespace quil {

namespace {

std::atomic<uint64_t> g_gradings{0};

constexpr double kMeanShare = 0.75;
constexpr char kMarked = '1';
constexpr char kNotMarked = '_';

bool GradedAsSingle(char kind) { return kind == 'S' || kind == 's'; }

// The bound of one member, with the sheet mean A, the tolerance T and the running peak P
// fixed. An option is marked when it reaches the mark level and either 0.75 x A or comes
// within T of P. For whole intensities that is one threshold: v >= 0.75 x A exactly when v
// reaches that product rounded up (darkFrom), P - v < T exactly when v reaches P - T + 1, so
// v is marked from max(markLevel, min(darkFrom, P - T + 1)). The figure reported is
// max(markLevel, min(0.75 x A, P - T)), the same line drawn through the real numbers.
struct CBound {
    int64_t markedFrom;
    int64_t darkFrom;  // marked from here without the peak's help
    double figure;
};

inline CBound BoundOf(const CSheetGrading& grading, char kind, int peak) {
    const bool single = GradedAsSingle(kind);
    const double share = kMeanShare * (single ? grading.means.singleMean : grading.means.multiMean);
    const int64_t whole = static_cast<int64_t>(share);           // the mean lies in -1..255
    const int64_t darkFrom = whole < share ? whole + 1 : whole;  // share rounded up
    const int64_t tolerance =
        single ? grading.levels.singleTolerance : grading.levels.multiTolerance;
    const int64_t nearFrom = static_cast<int64_t>(peak) - tolerance + 1;
    const int64_t markLevel = grading.levels.markLevel;
    const int64_t either = darkFrom < nearFrom ? darkFrom : nearFrom;
    const double near = static_cast<double>(peak) - static_cast<double>(tolerance);
    const double lower = share < near ? share : near;
    const double level = static_cast<double>(markLevel);
    return CBound{markLevel > either ? markLevel : either, darkFrom, level > lower ? level : lower};
}

// One field of the result text: entries first..last (a block's field q when they are one).
struct CSpan {
    int first, last, q;
};

// The one walk over the fields in result order: a block field by field, then entries of
// count 0 joined with the following ones up to the closing entry. Hands fields from..limit
// (numbers from 1) to visit(span, number) and returns the number after the last visited.
template <class Visit>
int Walk(const CFieldTable& fields, int from, int limit, Visit&& visit) {
    int number = 1;
    for (int i = 0; i < kFieldsPerForm && number <= limit; ++i) {
        const CField& entry = fields.entries[i];
        if (!entry.used) continue;
        if (entry.count > 0) {
            if (number + entry.count <= from) {
                number += entry.count;
                continue;
            }
            for (int q = 0; q < entry.count && number <= limit; ++q, ++number)
                if (number >= from) visit(CSpan{i, i, q}, number);
            continue;
        }
        const int last = ClosingEntry(fields, i);
        if (number >= from) visit(CSpan{i, last, 0}, number);
        ++number;
        i = last;
    }
    return number;
}

// Appends up to n label characters behind those of earlier members; returns how many fit.
int AppendLabels(CFieldText& text, const CLabel& label, int n) {
    if (n > kMaxFieldOptions - text.count) n = kMaxFieldOptions - text.count;
    std::memcpy(text.labels + text.count, label.text, static_cast<size_t>(n));
    text.labels[text.count + n] = '\0';
    return n;
}

// The one grader: grades the field of `span` into text.marks (and, when kReport, its
// options, bounds and margin into `report`) and returns its result character. The peak
// carries from member to member of a joined field.
template <bool kReport>
char GradeField(const CSheetGrading& grading, const CSpan& span, CFieldText& text,
                CFieldReport* report) {
    text.count = 0;
    text.marks[0] = text.labels[0] = '\0';
    int peak = 0;
    int markedCount = 0;
    for (int i = span.first; i <= span.last; ++i) {
        const CField& member = grading.fields->entries[i];
        const CLabel& label = grading.labels[i];
        const int n = AppendLabels(text, label, label.length);
        int cells[kMaxFieldOptions];
        FieldCells(*grading.image, member, span.q, n, cells);
        for (int k = 0; k < n; ++k) peak = cells[k] > peak ? cells[k] : peak;
        const CBound bound = BoundOf(grading, member.kind, peak);
        char* marks = text.marks + text.count;
        for (int k = 0; k < n; ++k) {
            // No branch on the verdicts: they follow no pattern a branch could learn.
            const int marked = (cells[k] >= bound.markedFrom) & (label.text[k] != ' ');
            marks[k] = static_cast<char>(kNotMarked - (kNotMarked - kMarked) * marked);
        }
        if constexpr (kReport) {
            for (int k = 0; k < n; ++k) {
                COptionGrade& o = report->options[text.count + k];
                OptionCell(member, span.q, k, o.row, o.column);
                o.intensity = cells[k];
                o.label = label.text[k];
                o.marked = marks[k] == kMarked;
                o.member = i - span.first;
                o.bound = bound.figure;
                markedCount += o.marked ? 1 : 0;
                if (o.marked && cells[k] < bound.darkFrom) report->faint = true;
                const double distance = std::fabs(cells[k] - bound.figure);
                if (o.label != ' ' && distance < report->margin) report->margin = distance;
            }
        }
        text.count += n;
        text.marks[text.count] = '\0';
    }
    const char kind = grading.fields->entries[span.last].kind;
    char character = 0;
    int position = 0;
    EncodeField(grading.style, text.labels, text.marks, kind, &character, position);
    if constexpr (kReport) {
        report->entry = span.first;
        report->members = span.last - span.first + 1;
        report->kind = kind;
        report->character = character;
        report->optionCount = text.count;
        report->verdict = markedCount == 0   ? CVerdict::Blank
                          : markedCount == 1 ? CVerdict::Single
                                             : CVerdict::Multiple;
    }
    return character;
}

void ClearReport(CFieldReport& report, int number) {
    report.number = number;
    report.faint = false;
    report.margin = HUGE_VAL;
    report.optionCount = 0;
}

}  // namespace

CSheetGrading GradeSheet(const CFieldTable& fields, const CLabel* labels, const CSheetImage& image,
                         const CMarkLevels& levels, const COutputStyle& style) {
    g_gradings.fetch_add(1, std::memory_order_relaxed);
    return CSheetGrading{&image, &fields, labels,
                         levels, style,   MeasureMeans(image, fields, labels, levels)};
}

bool ReportField(const CSheetGrading& grading, int number, CFieldReport& report) {
    if (number < 1) return false;
    bool found = false;
    CFieldText text;
    Walk(*grading.fields, number, number, [&](const CSpan& span, int n) {
        ClearReport(report, n);
        GradeField<true>(grading, span, text, &report);
        found = true;
    });
    return found;
}

int ReportFields(const CSheetGrading& grading, int limit,
                 void (*visit)(const CFieldReport& report, void* context), void* context) {
    CFieldReport report;
    CFieldText text;
    int count = 0;
    Walk(*grading.fields, 1, limit, [&](const CSpan& span, int number) {
        ClearReport(report, number);
        GradeField<true>(grading, span, text, &report);
        visit(report, context);
        ++count;
    });
    return count;
}

uint64_t GradingCount() { return g_gradings.load(std::memory_order_relaxed); }

int GradeText(const CSheetGrading& grading, char* buffer, int size) {
    int position = 0;
    CFieldText text;
    Walk(*grading.fields, 1, size, [&](const CSpan& span, int) {
        buffer[position++] = GradeField<false>(grading, span, text, nullptr);
    });
    return position;
}

bool ReadFields(const CFieldTable& fields, const CLabel* labels, const CSheetImage& image,
                const CMarkLevels& levels, const COutputStyle& style, char* buffer, int size,
                int& position) {
    if (position >= size) return true;
    const CSheetGrading grading = GradeSheet(fields, labels, image, levels, style);
    position += GradeText(grading, buffer + position, size - position);
    return true;
}

}  // namespace quil
