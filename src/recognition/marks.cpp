#include "recognition/marks.h"

#include <cstring>

#include "recognition/coding.h"

namespace quil {

namespace {

constexpr int kDoubleWeightLevel = 4;  // a cell this dark weighs into the means once more
constexpr double kMeanShare = 0.75;
constexpr char kMarked = '1';
constexpr char kNotMarked = '_';

enum class MeanClass { Single, Multi, None };

MeanClass MeanClassOf(char kind) {
    switch (kind) {
        case 'S': return MeanClass::Single;
        case 's':
        case 'M':
        case 'm':
        case 'B': return MeanClass::Multi;
        default: return MeanClass::None;
    }
}

bool GradedAsSingle(char kind) { return kind == 'S' || kind == 's'; }

void Move(char direction, int times, int& row, int& column) {
    switch (direction) {
        case 'R': row += times; break;
        case 'L': row -= times; break;
        case 'U': column += times; break;
        case 'D': column -= times; break;
        default: break;
    }
}

int FieldsToWeigh(const CField& entry) { return entry.count == 0 ? 1 : entry.count; }

void ClearText(CFieldText& text) {
    std::memset(&text, 0, sizeof text);
}

// The entry that closes the joined field opened at `first`: the first later entry with a
// count; without one, the last used entry of the table (or `first` itself).
int ClosingEntry(const CFieldTable& fields, int first) {
    for (int i = first + 1; i < kFieldsPerForm; ++i)
        if (fields.entries[i].count != 0) return i;
    int last = first;
    for (int i = first + 1; i < kFieldsPerForm; ++i)
        if (fields.entries[i].used) last = i;
    return last;
}

// Grades the joined field of entries first..last; options beyond the string's room are left
// out of the peak and the grading.
void ReadJoined(const CGrading& grading, const CFieldTable& fields, const CLabel* labels,
                int first, int last, const COutputStyle& style, char* buffer, int& position) {
    CFieldText text;
    ClearText(text);
    double peak = 0;
    for (int i = first; i <= last; ++i) {
        const CField& member = fields.entries[i];
        int n = labels[i].length;
        if (n > kMaxFieldOptions - text.count) n = kMaxFieldOptions - text.count;
        std::memcpy(text.labels + text.count, labels[i].text, static_cast<size_t>(n));
        PeakOf(*grading.image, member, n, 0, peak);
        ClassifyOptions(grading, member, labels[i], n, 0, peak, text);
    }
    EncodeField(style, text.labels, text.marks, fields.entries[last].kind, buffer, position);
}

}  // namespace

int OptionCell(const CSheetImage& image, const CField& entry, int q, int k) {
    int row = entry.row;
    int column = entry.column;
    Move(entry.fieldStep, q, row, column);
    Move(entry.optionStep, k, row, column);
    return image.CellAt(row, column);
}

CWeight WeighEntry(const CSheetImage& image, const CField& entry, int n, int markLevel) {
    CWeight w{0, 0};
    for (int q = 0; q < FieldsToWeigh(entry); ++q) {
        for (int k = 0; k < n; ++k) {
            int v = OptionCell(image, entry, q, k);
            if (v >= markLevel) w.sum += v, ++w.weight;
            if (v >= kDoubleWeightLevel) w.sum += v, ++w.weight;
        }
    }
    return w;
}

CSheetMeans MeasureMeans(const CSheetImage& image, const CFieldTable& fields,
                         const CLabel* labels, const CMarkLevels& levels) {
    CWeight single{0, 0};
    CWeight multi{0, 0};
    for (int i = 0; i < kFieldsPerForm; ++i) {
        const CField& entry = fields.entries[i];
        if (!entry.used) continue;
        MeanClass c = MeanClassOf(entry.kind);
        if (c == MeanClass::None) continue;
        CWeight w = WeighEntry(image, entry, labels[i].length, levels.markLevel);
        CWeight& to = c == MeanClass::Single ? single : multi;
        to.sum += w.sum;
        to.weight += w.weight;
    }
    CSheetMeans means{0, 0};
    if (single.weight > 0) means.singleMean = static_cast<double>(single.sum) / single.weight;
    if (multi.weight > 0) means.multiMean = static_cast<double>(multi.sum) / multi.weight;
    return means;
}

void PeakOf(const CSheetImage& image, const CField& entry, int n, int q, double& peak) {
    for (int k = 0; k < n; ++k) {
        int v = OptionCell(image, entry, q, k);
        if (v > peak) peak = v;
    }
}

void ClassifyOptions(const CGrading& grading, const CField& entry, const CLabel& label, int n,
                     int q, double peak, CFieldText& text) {
    const bool single = GradedAsSingle(entry.kind);
    const double mean = single ? grading.means.singleMean : grading.means.multiMean;
    const int tolerance = single ? grading.levels.singleTolerance : grading.levels.multiTolerance;
    for (int k = 0; k < n && text.count < kMaxFieldOptions; ++k) {
        int v = OptionCell(*grading.image, entry, q, k);
        bool marked = v >= grading.levels.markLevel &&
                      (v >= kMeanShare * mean || peak - v < tolerance);
        if (label.text[k] == ' ') marked = false;
        text.marks[text.count++] = marked ? kMarked : kNotMarked;
    }
}

void ReadBlock(const CGrading& grading, const CField& entry, const CLabel& label,
               const COutputStyle& style, char* buffer, int size, int& position) {
    const int n = label.length < kMaxFieldOptions ? label.length : kMaxFieldOptions;
    CFieldText text;
    for (int q = 0; q < entry.count && position < size; ++q) {
        ClearText(text);
        std::memcpy(text.labels, label.text, static_cast<size_t>(n));
        double peak = 0;
        PeakOf(*grading.image, entry, n, q, peak);
        ClassifyOptions(grading, entry, label, n, q, peak, text);
        EncodeField(style, text.labels, text.marks, entry.kind, buffer, position);
    }
}

bool ReadFields(const CFieldTable& fields, const CLabel* labels, const CSheetImage& image,
                const CMarkLevels& levels, const COutputStyle& style, char* buffer, int size,
                int& position) {
    CGrading grading{&image, levels, MeasureMeans(image, fields, labels, levels)};
    for (int i = 0; i < kFieldsPerForm && position < size; ++i) {
        const CField& entry = fields.entries[i];
        if (!entry.used) continue;
        if (entry.count > 0) {
            ReadBlock(grading, entry, labels[i], style, buffer, size, position);
            continue;
        }
        int last = ClosingEntry(fields, i);
        ReadJoined(grading, fields, labels, i, last, style, buffer, position);
        i = last;
    }
    return true;
}

}  // namespace quil
