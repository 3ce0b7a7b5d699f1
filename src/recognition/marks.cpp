#include "recognition/marks.h"

namespace quil {

namespace {

constexpr int kDoubleWeightLevel = 4;  // a cell this dark weighs into the means once more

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

int FieldsToWeigh(const CField& entry) { return entry.count == 0 ? 1 : entry.count; }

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

}  // namespace

void FieldCells(const CSheetImage& image, const CField& entry, int q, int n, int* cells) {
    ReadCells(image, entry, q, n, cells);
}

void OptionCell(const CField& entry, int q, int k, int& row, int& column) {
    const CStep field = StepOf(entry.fieldStep);
    const CStep option = StepOf(entry.optionStep);
    row = entry.row + q * field.row + k * option.row;
    column = entry.column + q * field.column + k * option.column;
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

}  // namespace quil
