// The records that form lines fill, and the form download block.
#pragma once

#include <cstdint>

namespace quil {

constexpr int kSides = 2;
constexpr int kFormsPerSide = 26;
// The side the library fills and reads; side B is kept, never filled or read.
constexpr int kSideA = 0;
constexpr int kTestLinesPerForm = 6;
constexpr int kOptionListsPerForm = 120;
constexpr int kFieldsPerForm = 300;
constexpr int kOptionTextSize = 64;   // up to 63 option characters and a terminating zero
constexpr int kLineBufferSize = 256;  // a form line: at most 255 characters and a zero

// A run of cells in one row that must be dark on every sheet of the form.
struct CTestLine {
    uint8_t used;
    int32_t row;
    int32_t firstColumn;
    int32_t lastColumn;
};

// The characters that label the options of a field, in cell order; a blank is no option.
struct COptionList {
    uint8_t used;
    uint8_t number;
    char options[kOptionTextSize];
};

// One F line: a block of `count` fields, or (count 0) a member of a joined field.
struct CField {
    uint8_t used;
    uint8_t row;
    uint8_t column;
    char optionStep;  // direction letter R, L, U or D
    char kind;        // S, M, B, s, m or b
    uint8_t optionList;
    uint8_t count;
    char fieldStep;
};

struct CMarkLevels {
    int32_t testLineLevel;
    int32_t markLevel;
    int32_t singleTolerance;
    int32_t multiTolerance;
};

// The L line. rowCount is what matching compares with the sheet's rows; the other two go to
// the reader in the download block only: their meaning is not known, and they are named after
// their place on the line.
struct CFormLayout {
    int32_t rowCount;
    int32_t layoutValue2;
    int32_t layoutValue3;
};

// Values for the reader only (the * line), in the download block: their meaning is not known,
// and they are named after their place on the line.
struct CStarParams {
    uint8_t valid;
    int32_t value1;
    double value2;
    int32_t value3;
};

struct COutputStyle {
    int32_t mode;  // 1 to 4: how a field of kind M codes its marks
    char blankChar;
    char multiChar;
};

struct CLetterSwap {
    char from;
    char to;
};

struct CTestLineTable {
    CTestLine entries[kTestLinesPerForm];
    int32_t error;
};

struct COptionListTable {
    COptionList entries[kOptionListsPerForm];
    int32_t error;
};

struct CFieldTable {
    CField entries[kFieldsPerForm];
    int32_t usedCount;
    int32_t error;
};

// The payload of the form download: five bracketed groups, 25 bytes, always ready. The
// protocol room puts the request head in front of it.
class CFormBlock {
  public:
    static constexpr int kPayloadSize = 25;
    CFormBlock();
    void SetLayoutGroup(int32_t rowCount, int32_t value2, int32_t value3);
    void SetStarGroup(int32_t value1, double value2, int32_t value3);
    void SetHGroup(uint16_t value);
    void SetCGroup(uint8_t value);
    const uint8_t* Payload() const { return payload; }

  private:
    uint8_t payload[kPayloadSize];
};

}  // namespace quil
