// Mark detection: the option cells of a field and the sheet's mean mark intensities.
#pragma once

#include <cstdint>

#include "form/form_records.h"
#include "form/form_walk.h"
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

// The mark string and label string of the field being read, with their write position.
struct CFieldText {
    char marks[kFieldStringSize];
    char labels[kFieldStringSize];
    int count;
};

// Reads the first n (at most kMaxFieldOptions) option cells of field q of the entry into
// `cells`, stepping from the start cell by fieldStep and optionStep; -1 outside the image.
void FieldCells(const CSheetImage& image, const CField& entry, int q, int n, int* cells);
// The cell (row, column) of option k of field q of the entry, on or off the image.
void OptionCell(const CField& entry, int q, int k, int& row, int& column);
CWeight WeighEntry(const CSheetImage& image, const CField& entry, int n, int markLevel);
CSheetMeans MeasureMeans(const CSheetImage& image, const CFieldTable& fields, const CLabel* labels,
                         const CMarkLevels& levels);
// Appends one character per field of the table at buffer[position], at most up to `size`:
// the characters of the field report (field_report.h). labels[i] belongs to entry i.
// Returns true.
bool ReadFields(const CFieldTable& fields, const CLabel* labels, const CSheetImage& image,
                const CMarkLevels& levels, const COutputStyle& style, char* buffer, int size,
                int& position);

}  // namespace quil
