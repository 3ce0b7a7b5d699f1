// The program's texts: its own messages in English or Chinese, the library's error catalogue
// in UTF-8, and the escapes that keep sheet answers printable in every output.
#pragma once

#include <cstddef>
#include <string>

namespace quil::cli {

enum class Lang { kEnglish, kChinese };

void SetLang(Lang lang);
Lang CurrentLang();

// One of the program's own texts in the chosen language (both given in UTF-8).
const char* Tr(const char* english, const char* chinese);

// GBK bytes as UTF-8, by iconv; a byte that does not convert becomes U+FFFD.
std::string GbkToUtf8(const char* gbk, std::size_t length);

// The catalogue message of an error code in the chosen language, in UTF-8.
std::string ErrorText(int code);

// Printable ASCII stays (a backslash doubles); every other byte becomes \xHH.
std::string EscapeBytes(const std::string& bytes);
// A CSV field: always quoted, quotes doubled.
std::string CsvField(const std::string& text);
// Outside text (a name from a class list) for a CSV cell a spreadsheet opens: a leading =, +,
// -, @, tab or carriage return gets a ' in front, so the cell is never taken for a formula.
std::string SpreadsheetText(const std::string& text);
// A JSON string of UTF-8 text: quotes, backslashes and control bytes escaped.
std::string JsonText(const std::string& text);
// A JSON string of raw bytes: as JsonText, and every byte from 0x80 up as \u00HH, so the
// string's code points are the bytes themselves.
std::string JsonBytes(const std::string& bytes);

}  // namespace quil::cli
