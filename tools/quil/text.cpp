/*
 * Holds the chosen language and the escapes that make arbitrary bytes fit for a terminal, CSV or
 * JSON. SetLang decides what Tr and ErrorText return from then on. The escapes do not depend on
 * the language: EscapeText and IsPrintableText share one test of what is printable, which rests on
 * the strict decoder Utf8Sequence, while the JSON strings are built by a single function with a
 * switch for raw bytes.
 */
#include "tools/quil/text.h"

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "api/errors.h"

namespace quil::cli {

namespace {

Lang g_lang = Lang::kEnglish;

std::string Hex(unsigned char c, const char* prefix) {
    char out[8];
    std::snprintf(out, sizeof out, "%s%02X", prefix, c);
    return out;
}

}  // namespace

void SetLang(Lang lang) { g_lang = lang; }
Lang CurrentLang() { return g_lang; }

const char* Tr(const char* english, const char* chinese) {
    return g_lang == Lang::kChinese ? chinese : english;
}

std::string ErrorText(int code) {
    char buffer[kMessageBufferSize + 16] = {};
    if (g_lang == Lang::kChinese) {
        ErrorMessageChinese(code, buffer);
        // The Chinese catalogue text is GBK and has to be converted; only the bytes before the
        // terminating null are passed.
        return GbkToUtf8(buffer, std::char_traits<char>::length(buffer));
    }
    ErrorMessageEnglish(code, buffer);
    return buffer;
}

std::string EscapeBytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else
            out += Hex(c, "\\x");
    }
    return out;
}

// An ASCII lead gives 0 as well, so callers must deal with bytes below 0x80 first. For E4 BD A0
// the lead leaves 4, then the tails make 0x13D and 0x4F60, and the result is 3. After a 0, `code`
// may hold a partial value.
std::size_t Utf8Sequence(const std::string& s, std::size_t at, unsigned& code) {
    const auto lead = static_cast<unsigned char>(s[at]);
    std::size_t tail = 0;
    unsigned least = 0;
    code = 0;
    // C0 and C1 could only begin overlong forms, and F5 and above only codes beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        tail = 1, code = lead & 0x1Fu, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        tail = 2, code = lead & 0x0Fu, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        tail = 3, code = lead & 0x07u, least = 0x10000;
    else
        return 0;
    if (at + tail >= s.size()) return 0;
    for (std::size_t i = 1; i <= tail; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3Fu);
    }
    // `least` catches the overlong forms the lead byte does not show: E0 80 80 decodes to 0, below
    // 0x800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
    return tail + 1;
}

namespace {

// The length of the printable UTF-8 character at `at`, 0 when there is none.
std::size_t PrintableUtf8(const std::string& s, std::size_t at) {
    unsigned code = 0;
    const std::size_t n = Utf8Sequence(s, at, code);
    const bool control = code < 0xA0;  // C1 controls
    // The mask finds the last two codes of each plane, such as U+FFFE and U+1FFFF.
    const bool nonCharacter = (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
    return n > 0 && !control && !nonCharacter ? n : 0;
}

// A sign is optional, but digits must stand before a point and after it: "-3.5" passes, while
// "-.5", "5." and "1e5" do not.
bool IsNumber(const std::string& t) {
    std::size_t at = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    const std::size_t digits = at;
    while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
    if (at == digits) return false;
    if (at < t.size() && t[at] == '.') {
        const std::size_t point = ++at;
        while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
        if (at == point) return false;
    }
    return at == t.size();
}

}  // namespace

std::string EscapeText(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t n = c >= 0x80 ? PrintableUtf8(text, at) : 0;
        if (n > 0) {
            out.append(text, at, n);
            // The loop adds the last step itself. After a broken sequence only one byte is
            // escaped, and decoding starts again at the next.
            at += n - 1;
        } else {
            out += EscapeBytes(std::string(1, static_cast<char>(c)));
        }
    }
    return out;
}

bool IsPrintableText(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) continue;
        const std::size_t n = c >= 0x80 ? PrintableUtf8(text, at) : 0;
        if (n == 0) return false;
        at += n - 1;
    }
    return true;
}

std::string CsvField(const std::string& text) {
    // "=1+2" gets the apostrophe; "-5" is a number and "-" a single character, so both stay as
    // they are.
    const bool formula = text.size() > 1 &&
                         std::string("=+-@\t\r").find(text[0]) != std::string::npos &&
                         !IsNumber(text);
    std::string out = formula ? "\"'" : "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

std::string Json(const std::string& text, bool bytes) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || (bytes && c >= 0x80)) {
            out += Hex(c, "\\u00");
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string JsonText(const std::string& text) { return Json(text, false); }
std::string JsonBytes(const std::string& bytes) { return Json(bytes, true); }

}  // namespace quil::cli
