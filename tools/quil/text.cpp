#include "tools/quil/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "api/errors.h"

namespace quil::cli {

namespace {

Lang g_lang = Lang::kEnglish;
constexpr char kReplacement[] = "\xEF\xBF\xBD";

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

std::string GbkToUtf8(const char* gbk, std::size_t length) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(gbk, length);
    char* in = const_cast<char*>(gbk);
    std::size_t inLeft = length;
    while (inLeft > 0) {
        char chunk[64];
        char* to = chunk;
        std::size_t toLeft = sizeof chunk;
        std::size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(chunk, sizeof chunk - toLeft);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An invalid or cut-off sequence: mark it and go on after its first byte.
            out += kReplacement;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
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

std::string SpreadsheetText(const std::string& text) {
    if (!text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos)
        return "'" + text;
    return text;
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
