// The form-line language: which texts are form lines, the parse operation of each kind of
// line, and the renderings of records back into lines in the library's own format.
//
// Numbers are read from fixed positions as a decimal integer: leading white space, an
// optional sign, digits; no digits give 0. A number beyond the 32-bit range saturates at
// INT32_MAX or INT32_MIN. A position at or past the end of the line reads as the zero that
// ends it, so a short line is never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "form/form_records.h"

namespace quil {

// Longest option text that fits a COptionList (63 characters).
constexpr int kMaxOptionText = kOptionTextSize - 1;
// Longest text a line buffer holds (255 characters).
constexpr int kMaxLineText = kLineBufferSize - 1;

// True when the text is longer than 4 characters, starts with a double quote, contains a
// "/" and has one of the letters "CDEFGHLMTX+*" at position 1. A null text is no form line.
bool IsFormLine(const char* text);

// The same test for a line of which only the first 255 characters are held in `head`;
// `slashAfterHead` tells whether a "/" occurs in the part that was not kept.
bool IsFormLineHead(const char* head, bool slashAfterHead);

// The decimal integer at position `pos` (see above).
int32_t ReadNumber(const char* line, int pos);
// The decimal real at position `pos`: sign, digits with an optional point and exponent.
// Read the same in every locale; nothing readable gives 0. A value beyond the range of a
// double reads as infinity, or as 0 when its exponent is negative.
double ReadReal(const char* line, int pos);

// Parse operations. Each takes the whole line, opening quote included, and answers accepted.
// The T line: letter, markRow and markColumn are stored whether or not it is accepted.
bool ParseTLine(const char* line, char& letter, int32_t& markRow, int32_t& markColumn);
bool ParseTestLine(const char* line, CTestLine& out);
// An option text longer than 63 characters is rejected and leaves `out` untouched.
bool ParseOptionList(const char* line, COptionList& out);
bool ParseField(const char* line, CField& out);
bool ParseLevels(const char* line, CMarkLevels& out);
bool ParseLayout(const char* line, CFormLayout& out);
bool ParseStar(const char* line, CStarParams& out);
void ParseOutputStyle(const char* line, COutputStyle& out);
uint16_t ParseHValue(const char* line);
uint8_t ParseCValue(const char* line);
char ParseDefaultLetter(const char* line);
CLetterSwap ParseLetterSwap(const char* line);

// Renderings, enclosing double quotes included. Each writes at most `size` bytes with the
// terminating zero and answers the length of the line, or -1 (writing an empty text when
// size > 0) when the line does not fit.
int ToLine(const COptionList& list, char* out, size_t size);
int ToLine(const CMarkLevels& levels, char* out, size_t size);
int ToLine(const CFormLayout& layout, char* out, size_t size);
int ToLine(const CTestLine& testLine, char* out, size_t size);
// The library's own T line: letter A and the given format-mark cell.
int DefaultTLine(int32_t markRow, int32_t markColumn, char* out, size_t size);

}  // namespace quil
