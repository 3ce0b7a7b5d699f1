/*
 * Checks the error texts in GBK Chinese and in English, and holds them against the UTF-8 texts of
 * the extension. The first tests pass a caller's buffer to ErrorMessageChinese and
 * ErrorMessageEnglish and compare the text left there and the returned length, which is -1 for a
 * code without a text. The last test runs a range of codes through both functions and MessageUtf8,
 * with GbkToUtf8 bringing the GBK bytes into comparable form. The tests share no state, so their
 * order does not matter.
 */
#include "api/errors.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cstring>
#include <string>

#include "api/ext.h"

namespace quil {
namespace {

struct MessageCase {
    int code;
    const char* english;
};

TEST(ErrorCatalogue, EnglishTextsAndLengths) {
    const MessageCase cases[] = {
        {1, "No format!"},
        {3, "Double page"},
        {6, "command parameters error!"},
        {7, "Head-A page blocked or sync-mark error!"},
        {8, "Communication error!"},
        {9, "Head-A Sync-mark overcount!"},
        {17, "Head-B page blocked or sync-mark error!"},
        {19, "Head-B sync-mark overcount!"},
        {20, "CRC error!"},
        {44, "No start-bit or stop-bit!"},
    };
    for (const auto& c : cases) {
        char buffer[kMessageBufferSize];
        EXPECT_EQ(ErrorMessageEnglish(c.code, buffer), static_cast<int>(std::strlen(c.english)))
            << c.code;
        EXPECT_STREQ(buffer, c.english) << c.code;
    }
}

TEST(ErrorCatalogue, ChineseIsGbk) {
    char buffer[kMessageBufferSize];
    // The length counts bytes, not characters: six two-byte characters and the three ASCII signs
    // "(", ")" and "!" make 15.
    ASSERT_EQ(ErrorMessageChinese(8, buffer), 15);
    EXPECT_EQ(std::string(buffer), "\xCD\xA8\xD1\xB6\xB4\xED(\xCE\xB4\xC1\xAA\xBB\xFA)!");
    EXPECT_EQ(ErrorMessageChinese(23, buffer), 26);  // the longest Chinese text
    EXPECT_EQ(ErrorMessageChinese(11, buffer), 21);
    EXPECT_EQ(std::string(buffer, 3), "A\xA1\xA2");  // the GBK enumeration comma
}

TEST(ErrorCatalogue, UnknownCodes) {
    // The smallest int is written as a subtraction because 2147483648 does not fit an int. Its
    // text is the longest here: 19 characters plus 11 for the number.
    const struct {
        int code;
        const char* english;
    } cases[] = {{10, "Unknown error code:10"},
                 {0, "Unknown error code:0"},
                 {-5, "Unknown error code:-5"},
                 {45, "Unknown error code:45"},
                 {-2147483647 - 1, "Unknown error code:-2147483648"}};
    for (const auto& c : cases) {
        char buffer[kMessageBufferSize];
        // The -1 marks the code as unknown, yet the buffer still receives a readable text with the
        // number in it.
        EXPECT_EQ(ErrorMessageEnglish(c.code, buffer), -1);
        EXPECT_STREQ(buffer, c.english);
    }
    char buffer[kMessageBufferSize];
    EXPECT_EQ(ErrorMessageChinese(45, buffer), -1);
    EXPECT_EQ(std::string(buffer), "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3\xB4\xFA\xC2\xEB:45");
}

TEST(ErrorCatalogue, EveryTextFitsTheBuffer) {
    for (int code = -1; code < 100; ++code) {
        char zh[kMessageBufferSize + 8];
        char en[kMessageBufferSize + 8];
        // With no zero byte in the fill, strlen stops only at a terminator the function wrote. The
        // eight spare bytes catch a slight overrun, which then fails the length check below.
        std::memset(zh, 0x7F, sizeof zh);
        std::memset(en, 0x7F, sizeof en);
        ErrorMessageChinese(code, zh);
        ErrorMessageEnglish(code, en);
        EXPECT_LT(std::strlen(zh), static_cast<size_t>(kMessageBufferSize));
        EXPECT_LT(std::strlen(en), static_cast<size_t>(kMessageBufferSize));
    }
}

TEST(ErrorCatalogue, NullBufferGetsNothing) {
    for (int code : {8, 10, -2147483647 - 1}) {
        EXPECT_EQ(ErrorMessageChinese(code, nullptr), -1) << code;
        EXPECT_EQ(ErrorMessageEnglish(code, nullptr), -1) << code;
    }
}

}  // namespace
}  // namespace quil

namespace quil {
namespace {

// GBK bytes as UTF-8, through the system's converter.
std::string GbkToUtf8(const char* gbk) {
#ifdef _WIN32
    wchar_t wide[kMessageBufferSize];
    // A length of -1 converts up to and including the terminator, so both results end in a zero.
    const int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk, -1, wide, kMessageBufferSize);
    if (n <= 0) return "(not GBK)";
    char out[4 * kMessageBufferSize];
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, sizeof out, nullptr, nullptr) <= 0)
        return "(no UTF-8)";
    return std::string(out);
#else
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "(no GBK converter)";
    // iconv takes a pointer to non-const input and moves it along, hence the local copy.
    char in[kMessageBufferSize];
    std::strncpy(in, gbk, sizeof in - 1);
    in[sizeof in - 1] = '\0';
    // iconv writes no terminator. The zero fill, with room one byte short of the array, keeps one
    // after the text.
    char out[4 * kMessageBufferSize] = {};
    char* from = in;
    char* to = out;
    std::size_t left = std::strlen(in), room = sizeof out - 1;
    const std::size_t done = iconv(cd, &from, &left, &to, &room);
    iconv_close(cd);
    return done == static_cast<std::size_t>(-1) ? "(not GBK)" : std::string(out);
#endif
}

// The GBK catalogue of the exports and the extension's UTF-8 texts say the same, row by row:
// the same codes have a text, in both languages.
TEST(ErrorCatalogue, GbkAndUtf8TextsAgreeRowByRow) {
    int rows = 0;
    for (int code = -300; code <= 300; ++code) {
        char chinese[kMessageBufferSize], english[kMessageBufferSize];
        const bool known = ErrorMessageChinese(code, chinese) >= 0;
        EXPECT_EQ(ErrorMessageEnglish(code, english) >= 0, known) << code;
        const char* utf8Chinese = MessageUtf8(code, true);
        const char* utf8English = MessageUtf8(code, false);
        EXPECT_EQ(utf8Chinese != nullptr, known) << code;
        EXPECT_EQ(utf8English != nullptr, known) << code;
        if (!known || utf8Chinese == nullptr || utf8English == nullptr) continue;
        ++rows;
        EXPECT_EQ(GbkToUtf8(chinese), utf8Chinese) << code;
        EXPECT_STREQ(english, utf8English) << code;
    }
    // If no code had a text, the loop would pass without comparing anything; this count rules that
    // out.
    EXPECT_GT(rows, 20);
}

}  // namespace
}  // namespace quil
