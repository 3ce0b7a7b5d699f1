#include "tools/quil/text.h"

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

std::string CsvField(const std::string& text) {
    std::string out = "\"";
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
