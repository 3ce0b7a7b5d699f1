// Mark detection: the sheet's mean mark intensities and the grading of every option cell.
#pragma once

#include <cstdint>

#include "form/form_records.h"
#include "recognition/sheet_image.h"

namespace quil {

constexpr int kFieldStringSize = 120;                   // mark and label string of one field
constexpr int kMaxFieldOptions = kFieldStringSize - 1;  // options a field can hold

// The option labels of one field entry: its option list's text and length (0 when none).
struct CLabel {
    const char* text;
    int length;
};

// Sum and weight of the cells one entry adds to its class of the sheet means.
struct CWeight {
    int64_t sum;
    int64_t weight;
};

struct CSheetMeans {
    double singleMean;
    double multiMean;
};

// What the grading of one sheet needs.
struct CGrading {
    const CSheetImage* image;
    CMarkLevels levels;
    CSheetMeans means;
};

// The mark string and label string of the field being read, with their write position.
struct CFieldText {
    char marks[kFieldStringSize];
    char labels[kFieldStringSize];
    int count;
};

// Reads the first n (at most kMaxFieldOptions) option cells of field q of the entry into
// `cells`, stepping from the start cell by fieldStep and optionStep; -1 outside the image.
void FieldCells(const CSheetImage& image, const CField& entry, int q, int n, int* cells);
CWeight WeighEntry(const CSheetImage& image, const CField& entry, int n, int markLevel);
CSheetMeans MeasureMeans(const CSheetImage& image, const CFieldTable& fields, const CLabel* labels,
                         const CMarkLevels& levels);
// Raises `peak` over the field's n option cells.
void PeakOf(const int* cells, int n, double& peak);
// Grades the field's n option cells against `peak` by the kind's class, appending to
// text.marks; a blank label is never marked.
void ClassifyOptions(const CGrading& grading, char kind, const CLabel& label, const int* cells,
                     int n, double peak, CFieldText& text);
// Reads the `count` fields of a block entry, one character each while the buffer has room.
void ReadBlock(const CGrading& grading, const CField& entry, const CLabel& label,
               const COutputStyle& style, char* buffer, int size, int& position);
// Appends one character per field of the table at buffer[position], at most up to `size`.
// labels[i] belongs to entry i. Returns true.
bool ReadFields(const CFieldTable& fields, const CLabel* labels, const CSheetImage& image,
                const CMarkLevels& levels, const COutputStyle& style, char* buffer, int size,
                int& position);

}  // namespace quil
