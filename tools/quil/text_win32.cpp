#include <windows.h>

#include "tools/quil/text.h"

namespace quil::cli {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr UINT kGbkCodePage = 936;

// Appends one GBK character of `n` bytes in UTF-8; false when it is no GBK character.
bool AppendChar(const char* gbk, int n, std::string& out) {
    wchar_t wide[2];
    const int w = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk, n, wide, 2);
    if (w <= 0) return false;
    char utf8[8];
    const int u = WideCharToMultiByte(CP_UTF8, 0, wide, w, utf8, sizeof utf8, nullptr, nullptr);
    if (u <= 0) return false;
    out.append(utf8, static_cast<std::size_t>(u));
    return true;
}

}  // namespace

// Character by character, so that an invalid or cut-off sequence is marked and the text goes
// on after its first byte, as on Linux.
std::string GbkToUtf8(const char* gbk, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length;) {
        const unsigned char c = static_cast<unsigned char>(gbk[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x81 && c <= 0xFE && i + 1 < length && AppendChar(gbk + i, 2, out)) {
            i += 2;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

}  // namespace quil::cli
