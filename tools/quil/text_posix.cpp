/*
 * Converts GBK to UTF-8 through iconv, a small chunk at a time, marking what does not convert and
 * carrying on.
 */
#include <iconv.h>

#include <cerrno>

#include "tools/quil/text.h"

namespace quil::cli {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace

std::string GbkToUtf8(const char* gbk, std::size_t length) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    // Without a converter the bytes are returned unconverted.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(gbk, length);
    char* in = const_cast<char*>(gbk);
    std::size_t inLeft = length;
    while (inLeft > 0) {
        char chunk[64];
        char* to = chunk;
        std::size_t toLeft = sizeof chunk;
        std::size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(chunk, sizeof chunk - toLeft);
        // E2BIG only means the chunk is full; the next pass continues where iconv stopped. Other
        // errors leave `in` at the offending byte, so 41 FF 42 gives A, U+FFFD, B.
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

}  // namespace quil::cli
