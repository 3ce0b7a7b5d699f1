// The grading of a sheet, field by field: what every option read, the field's verdict, how
// far its closest option is from flipping, and its result character. The result text is
// built from the same grading, so the report and the text cannot disagree.
#pragma once

#include <cstdint>

#include "form/form_records.h"
#include "form/form_walk.h"
#include "recognition/marks.h"
#include "recognition/sheet_image.h"

namespace quil {

enum class CVerdict : uint8_t { Blank = 0, Single = 1, Multiple = 2 };

struct COptionGrade {
    int row;  // the option's cell, from 1
    int column;
    int intensity;  // 0..15; -1 outside the image
    char label;     // ' ' for a blank label, which is never marked
    bool marked;
    int member;    // the joined field's member it belongs to, from 0; 0 in a block
    double bound;  // the intensity its member's options had to reach to be marked
};

// One field of the result text. Options beyond a field's room (kMaxFieldOptions) are neither
// graded nor reported.
struct CFieldReport {
    int number;   // from 1: the position of its character in the result text
    int entry;    // its (first) entry in the form's field table, from 0
    int members;  // 1 in a block; the entries of a joined field
    char kind;    // of the closing entry for a joined field
    char character;
    CVerdict verdict;
    bool faint;     // some option is marked only by being near the field's peak
    double margin;  // smallest |intensity - bound| over options with a label; +inf without one
    int optionCount;
    COptionGrade options[kMaxFieldOptions];
};

// What the grading of every field of one sheet shares: the sheet means, measured once.
struct CSheetGrading {
    const CSheetImage* image;
    const CFieldTable* fields;
    const CLabel* labels;  // labels[i] belongs to entry i
    CMarkLevels levels;
    COutputStyle style;
    CSheetMeans means;
};

// Measures the sheet means and keeps what the fields' grading needs; the tables, labels and
// image must outlive the result.
CSheetGrading GradeSheet(const CFieldTable& fields, const CLabel* labels, const CSheetImage& image,
                         const CMarkLevels& levels, const COutputStyle& style);
// Builds the result text from the grading: one character per field, at most `size` of them
// into `buffer`; returns how many were written. Measures nothing again.
int GradeText(const CSheetGrading& grading, char* buffer, int size);
// How many sheets this process has graded (GradeSheet calls), for the tests that check a sheet
// is graded once.
uint64_t GradingCount();
// Grades field `number` (from 1) into `report`; false when the table has no such field.
bool ReportField(const CSheetGrading& grading, int number, CFieldReport& report);
// Grades fields 1.. in order, at most `limit` of them, handing each report to `visit`;
// returns how many were visited. One report is reused: `visit` must copy what it keeps.
int ReportFields(const CSheetGrading& grading, int limit,
                 void (*visit)(const CFieldReport& report, void* context), void* context);

}  // namespace quil
