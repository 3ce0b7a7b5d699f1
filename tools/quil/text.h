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

// Printable ASCII stays (a backslash doubles); every other byte becomes \xHH. For the bytes a
// reader sends and a form file holds, which are no text of a known encoding.
std::string EscapeBytes(const std::string& bytes);
// The same for UTF-8 text (names, paths, messages): every printable character stays as it is,
// in any script; control characters, noncharacters and bytes that are not UTF-8 become \xHH.
// What it gives is valid in XML and in a terminal.
std::string EscapeText(const std::string& text);
// True when EscapeText changes nothing but backslashes.
bool IsPrintableText(const std::string& text);
// The length of the well-formed UTF-8 sequence at `at` (lead byte included) with its code point
// in `code`; 0 for a broken or overlong sequence, a surrogate or a code beyond U+10FFFF.
std::size_t Utf8Sequence(const std::string& s, std::size_t at, unsigned& code);
// A CSV field: always quoted, quotes doubled. A field a spreadsheet would take for a formula
// (two characters or more, starting with = + - @ tab or CR, and no number) gets a ' in front,
// so that spreadsheets show it as text; a single character and a number stay as they are.
std::string CsvField(const std::string& text);
// A JSON string of UTF-8 text: quotes, backslashes and control bytes escaped.
std::string JsonText(const std::string& text);
// A JSON string of raw bytes: as JsonText, and every byte from 0x80 up as \u00HH, so the
// string's code points are the bytes themselves.
std::string JsonBytes(const std::string& bytes);

}  // namespace quil::cli
