// Error codes shared by every room of the library and by the reader. Texts are in the error
// catalogue (api/).
#pragma once

#include <cstdint>

namespace quil::err {

constexpr int32_t kNone = 0;
constexpr int32_t kNoFormat = 1;       // a side without any defined form
constexpr int32_t kHeadAOverflow = 2;  // a 27th form on side A
constexpr int32_t kDoublePage = 3;
constexpr int32_t kFormatMark = 4;      // no single form fits the sheet
constexpr int32_t kTestLine = 5;        // the sheet fails its form's test lines
constexpr int32_t kParameter = 6;       // a malformed or out-of-range form line
constexpr int32_t kRowCount = 7;        // no form has the sheet's row count
constexpr int32_t kCommunication = 8;   // any failed exchange with the reader
constexpr int32_t kHeadBOverflow = 12;  // a 27th form on side B
constexpr int32_t kNoSheet = 16;
constexpr int32_t kCrc = 20;
constexpr int32_t kFormFileOpen = 21;         // a form file that cannot be opened or read
constexpr int32_t kDuplicateOptionList = 23;  // a D line repeating a list number in one form
constexpr int32_t kOptionListOverflow = 24;
constexpr int32_t kFieldOverflow = 25;
constexpr int32_t kTestLineOverflow = 26;

}  // namespace quil::err
