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
        case 'S':
            return MeanClass::Single;
        case 's':
        case 'M':
        case 'm':
        case 'B':
            return MeanClass::Multi;
        default:
            return MeanClass::None;
    }
}

bool GradedAsSingle(char kind) { return kind == 'S' || kind == 's'; }

struct CStep {
    int row, column;
};

// The move of every direction letter; any other letter does not move.
struct CStepTable {
    CStep step[256];
    constexpr CStepTable() : step{} {
        step[static_cast<uint8_t>('R')] = CStep{1, 0};
        step[static_cast<uint8_t>('L')] = CStep{-1, 0};
        step[static_cast<uint8_t>('U')] = CStep{0, 1};
        step[static_cast<uint8_t>('D')] = CStep{0, -1};
    }
};
constexpr CStepTable kSteps;

inline CStep StepOf(char direction) { return kSteps.step[static_cast<uint8_t>(direction)]; }

int FieldsToWeigh(const CField& entry) { return entry.count == 0 ? 1 : entry.count; }

void ClearText(CFieldText& text) {
    text.count = 0;
    text.marks[0] = text.labels[0] = '\0';
}

// Appends up to n label characters behind those of earlier members; returns how many fit.
int AppendLabels(CFieldText& text, const CLabel& label, int n) {
    if (n > kMaxFieldOptions - text.count) n = kMaxFieldOptions - text.count;
    std::memcpy(text.labels + text.count, label.text, static_cast<size_t>(n));
    text.labels[text.count + n] = '\0';
    return n;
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

inline void ReadCells(const CSheetImage& image, const CField& entry, int q, int n, int* cells) {
    if (n <= 0) return;
    const CStep field = StepOf(entry.fieldStep);
    const CStep option = StepOf(entry.optionStep);
    int row = entry.row + q * field.row;
    int column = entry.column + q * field.column;
    const int lastRow = row + (n - 1) * option.row;
    const int lastColumn = column + (n - 1) * option.column;
    if (image.CellAt(row, column) >= 0 && image.CellAt(lastRow, lastColumn) >= 0) {
        // A straight run with both ends inside lies wholly inside: step through storage.
        int index = (image.rows - row) * image.columns + column - 1;
        const int stride = option.column - option.row * image.columns;
        for (int k = 0; k < n; ++k, index += stride) cells[k] = image.cells[index];
        return;
    }
    for (int k = 0; k < n; ++k, row += option.row, column += option.column)
        cells[k] = image.CellAt(row, column);
}

// The option cells of fields 0..fields-1 of an entry, n to a field, when all of them lie
// inside the image: then cell k of field q is image.cells[index + q * fieldStride + k *
// optionStride]. Rows and columns move linearly with q and k, so the four corner cells
// decide it.
struct CBlockRun {
    bool inside;
    int index;
    int fieldStride;
    int optionStride;
};

inline CBlockRun BlockRunOf(const CSheetImage& image, const CField& entry, int fields, int n) {
    CBlockRun run{false, 0, 0, 0};
    if (fields <= 0 || n <= 0) return run;
    const CStep field = StepOf(entry.fieldStep);
    const CStep option = StepOf(entry.optionStep);
    const int row = entry.row, column = entry.column;
    const int rowQ = (fields - 1) * field.row, columnQ = (fields - 1) * field.column;
    const int rowK = (n - 1) * option.row, columnK = (n - 1) * option.column;
    run.inside = image.CellAt(row, column) >= 0 &&
                 image.CellAt(row + rowK, column + columnK) >= 0 &&
                 image.CellAt(row + rowQ, column + columnQ) >= 0 &&
                 image.CellAt(row + rowQ + rowK, column + columnQ + columnK) >= 0;
    run.index = (image.rows - row) * image.columns + column - 1;
    run.fieldStride = field.column - field.row * image.columns;
    run.optionStride = option.column - option.row * image.columns;
    return run;
}

// The n option cells of field q (straight from storage when the run lies inside), and the
// darkest of them (0 when none is darker).
inline int CellsOf(const CSheetImage& image, const CBlockRun& run, const CField& entry, int q,
                   int n, int* cells) {
    int peak = 0;
    if (!run.inside) {
        ReadCells(image, entry, q, n, cells);
        for (int k = 0; k < n; ++k) peak = cells[k] > peak ? cells[k] : peak;
        return peak;
    }
    const uint8_t* at = image.cells + run.index + q * run.fieldStride;
    for (int k = 0; k < n; ++k) {
        const int v = at[k * run.optionStride];
        cells[k] = v;
        peak = v > peak ? v : peak;
    }
    return peak;
}

// What a cell of each value adds to its class's sum and weight: the value once for reaching
// the mark level and once more for reaching kDoubleWeightLevel. Indexed by value + 1, for
// every value a cell can read (-1 outside the image, 0..255 in storage).
struct CWeightTable {
    struct CAdd {
        int sum;
        int weight;
    };
    CAdd add[257];
    explicit CWeightTable(int markLevel) {
        for (int v = -1; v <= 255; ++v) {
            const int times = (v >= markLevel ? 1 : 0) + (v >= kDoubleWeightLevel ? 1 : 0);
            add[v + 1] = CAdd{times * v, times};
        }
    }
};

inline CWeight Weigh(const CSheetImage& image, const CField& entry, int n,
                     const CWeightTable& table) {
    int64_t sum = 0;
    int64_t weight = 0;
    int cells[kMaxFieldOptions];
    if (n > kMaxFieldOptions) n = kMaxFieldOptions;
    const int fields = FieldsToWeigh(entry);
    const CBlockRun run = BlockRunOf(image, entry, fields, n);
    for (int q = 0; q < fields; ++q) {
        int fieldSum = 0;  // at most 2 x 255 x 119 per field
        int fieldWeight = 0;
        if (run.inside) {
            const uint8_t* at = image.cells + run.index + q * run.fieldStride;
            for (int k = 0; k < n; ++k) {
                const CWeightTable::CAdd& add = table.add[at[k * run.optionStride] + 1];
                fieldSum += add.sum;
                fieldWeight += add.weight;
            }
        } else {
            ReadCells(image, entry, q, n, cells);
            for (int k = 0; k < n; ++k) {
                const CWeightTable::CAdd& add = table.add[cells[k] + 1];
                fieldSum += add.sum;
                fieldWeight += add.weight;
            }
        }
        sum += fieldSum;
        weight += fieldWeight;
    }
    return CWeight{sum, weight};
}

// The darkest of the n cells, starting from `peak`.
inline int PeakOfCells(const int* cells, int n, int peak) {
    for (int k = 0; k < n; ++k) peak = cells[k] > peak ? cells[k] : peak;
    return peak;
}

// Grading of one field with an integer peak (the darkest of its cells so far). For whole
// numbers the three tests come down to one bound: v >= 0.75 x mean exactly when v reaches
// that product rounded up (darkFrom), peak - v < tolerance exactly when v reaches
// peak - tolerance + 1, and v is marked when it reaches the mark level and either of the two,
// that is the larger of the mark level and the smaller of the two. The verdicts are those of
// ClassifyOptions.
inline void Classify(const CGrading& grading, char kind, const CLabel& label, const int* cells,
                     int n, int peak, CFieldText& text) {
    const bool single = GradedAsSingle(kind);
    const double share = kMeanShare * (single ? grading.means.singleMean : grading.means.multiMean);
    const int64_t whole = static_cast<int64_t>(share);           // the mean lies in -1..255
    const int64_t darkFrom = whole < share ? whole + 1 : whole;  // share rounded up
    const int64_t tolerance =
        single ? grading.levels.singleTolerance : grading.levels.multiTolerance;
    const int64_t nearFrom = static_cast<int64_t>(peak) - tolerance + 1;
    const int64_t markLevel = grading.levels.markLevel;
    const int64_t either = darkFrom < nearFrom ? darkFrom : nearFrom;
    const int64_t bound = markLevel > either ? markLevel : either;
    if (n > kMaxFieldOptions - text.count) n = kMaxFieldOptions - text.count;
    char* marks = text.marks + text.count;
    for (int k = 0; k < n; ++k) {
        // No branch on the verdicts: they follow no pattern a branch could learn.
        const int marked = (cells[k] >= bound) & (label.text[k] != ' ');
        marks[k] = static_cast<char>(kNotMarked - (kNotMarked - kMarked) * marked);
    }
    text.count += n > 0 ? n : 0;
    text.marks[text.count] = '\0';
}

// Grades the joined field of entries first..last; options beyond the string's room are left
// out of the peak and the grading.
void ReadJoined(const CGrading& grading, const CFieldTable& fields, const CLabel* labels, int first,
                int last, const COutputStyle& style, char* buffer, int& position) {
    CFieldText text;
    ClearText(text);
    int peak = 0;  // the darkest cell so far, carried from member to member
    for (int i = first; i <= last; ++i) {
        const CField& member = fields.entries[i];
        const int n = AppendLabels(text, labels[i], labels[i].length);
        int cells[kMaxFieldOptions];
        ReadCells(*grading.image, member, 0, n, cells);
        peak = PeakOfCells(cells, n, peak);
        Classify(grading, member.kind, labels[i], cells, n, peak, text);
    }
    EncodeField(style, text.labels, text.marks, fields.entries[last].kind, buffer, position);
}

}  // namespace

void FieldCells(const CSheetImage& image, const CField& entry, int q, int n, int* cells) {
    ReadCells(image, entry, q, n, cells);
}

CWeight WeighEntry(const CSheetImage& image, const CField& entry, int n, int markLevel) {
    return Weigh(image, entry, n, CWeightTable(markLevel));
}

CSheetMeans MeasureMeans(const CSheetImage& image, const CFieldTable& fields, const CLabel* labels,
                         const CMarkLevels& levels) {
    int64_t singleSum = 0, singleWeight = 0;
    int64_t multiSum = 0, multiWeight = 0;
    const CWeightTable table(levels.markLevel);
    for (int i = 0; i < kFieldsPerForm; ++i) {
        const CField& entry = fields.entries[i];
        if (!entry.used) continue;
        MeanClass c = MeanClassOf(entry.kind);
        if (c == MeanClass::None) continue;
        CWeight w = Weigh(image, entry, labels[i].length, table);
        if (c == MeanClass::Single) {
            singleSum += w.sum;
            singleWeight += w.weight;
        } else {
            multiSum += w.sum;
            multiWeight += w.weight;
        }
    }
    CSheetMeans means{0, 0};
    if (singleWeight > 0) means.singleMean = static_cast<double>(singleSum) / singleWeight;
    if (multiWeight > 0) means.multiMean = static_cast<double>(multiSum) / multiWeight;
    return means;
}

void PeakOf(const int* cells, int n, double& peak) {
    for (int k = 0; k < n; ++k)
        if (cells[k] > peak) peak = cells[k];
}

void ClassifyOptions(const CGrading& grading, char kind, const CLabel& label, const int* cells,
                     int n, double peak, CFieldText& text) {
    const bool single = GradedAsSingle(kind);
    const double mean = single ? grading.means.singleMean : grading.means.multiMean;
    const int tolerance = single ? grading.levels.singleTolerance : grading.levels.multiTolerance;
    for (int k = 0; k < n && text.count < kMaxFieldOptions; ++k) {
        const int v = cells[k];
        bool marked =
            v >= grading.levels.markLevel && (v >= kMeanShare * mean || peak - v < tolerance);
        if (label.text[k] == ' ') marked = false;
        text.marks[text.count++] = marked ? kMarked : kNotMarked;
    }
    text.marks[text.count] = '\0';
}

void ReadBlock(const CGrading& grading, const CField& entry, const CLabel& label,
               const COutputStyle& style, char* buffer, int size, int& position) {
    const int n = label.length < kMaxFieldOptions ? label.length : kMaxFieldOptions;
    // Every field of the block has the same labels: the label string is set up once.
    CFieldText text;
    ClearText(text);
    AppendLabels(text, label, n);
    const CBlockRun run = BlockRunOf(*grading.image, entry, entry.count, n);
    for (int q = 0; q < entry.count && position < size; ++q) {
        text.count = 0;
        int cells[kMaxFieldOptions];
        const int peak = CellsOf(*grading.image, run, entry, q, n, cells);
        Classify(grading, entry.kind, label, cells, n, peak, text);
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
