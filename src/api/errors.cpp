// The error catalogue: every code with its Chinese (GBK) and English text.
#include "api/errors.h"

#include <cstdio>
#include <cstring>

namespace quil {

namespace {
struct Entry {
    int32_t code;
    const char* chinese;  // GBK bytes
    const char* english;
};

// Chinese texts are stored as their GBK bytes so the file stays plain UTF-8 source.
constexpr Entry kCatalogue[] = {
    {1, "\xCE\xDE\xB8\xF1\xCA\xBD\xB4\xED!", "No format!"},  // 无格式错!
    {2, "A\xB4\xAB\xB8\xD0\xC6\xF7\xCA\xFD\xBE\xDD\xD2\xE7\xB3\xF6!",
     "Head-A data overflow!"},                        // A传感器数据溢出!
    {3, "\xCB\xAB\xD5\xC5\xB4\xED!", "Double page"},  // 双张错!
    {4, "A\xB4\xAB\xB8\xD0\xC6\xF7\xD4\xC4\xB6\xC1\xB8\xF1\xCA\xBD\xB1\xEA\xD6\xBE\xB4\xED!",
     "Head-A format-mark error!"},  // A传感器阅读格式标志错!
    {5, "A\xB4\xAB\xB8\xD0\xC6\xF7\xD4\xC4\xB6\xC1\xBC\xEC\xB2\xE2\xB5\xE3\xCF\xDF\xB4\xED!",
     "Head-A test line or point error!"},  // A传感器阅读检测点线错!
    {6, "\xC3\xFC\xC1\xEE\xB2\xCE\xCA\xFD\xB4\xED!", "command parameters error!"},  // 命令参数错!
    {7, "A\xB4\xAB\xB8\xD0\xC6\xF7\xBF\xA8\xD6\xBD(\xCD\xAC\xB2\xBD\xD0\xC5\xBA\xC5)\xB4\xED!",
     "Head-A page blocked or sync-mark error!"},  // A传感器卡纸(同步信号)错!
    {8, "\xCD\xA8\xD1\xB6\xB4\xED(\xCE\xB4\xC1\xAA\xBB\xFA)!",
     "Communication error!"},  // 通讯错(未联机)!
    {9,
     "A\xB4\xAB\xB8\xD0\xC6\xF7\xCD\xAC\xB2\xBD\xBF\xF2\xBC\xC6\xCA\xFD\xD6\xB5\xB3\xAC\xBD\xE7!",
     "Head-A Sync-mark overcount!"},  // A传感器同步框计数值超界!
    {11,
     "A\xA1\xA2"
     "B\xB4\xAB\xB8\xD0\xC6\xF7\xC6\xA5\xC5\xE4\xD4\xC4\xB6\xC1\xB4\xED!",
     "Head-A/B not matching!"},  // A、B传感器匹配阅读错!
    {12, "B\xB4\xAB\xB8\xD0\xC6\xF7\xD2\xE7\xB3\xF6!", "Head-B data overflow!"},  // B传感器溢出!
    {13, "B\xB4\xAB\xB8\xD0\xC6\xF7\xB8\xF1\xCA\xBD\xB1\xEA\xD6\xBE\xB4\xED!",
     "Head-B format-mark error!"},  // B传感器格式标志错!
    {15, "B\xB4\xAB\xB8\xD0\xC6\xF7\xBC\xEC\xB2\xE2\xB5\xE3\xCF\xDF\xB4\xED!",
     "Head-B test line or point error!"},    // B传感器检测点线错!
    {16, "\xCE\xDE\xD6\xBD!", "No sheet!"},  // 无纸!
    {17, "B\xB4\xAB\xB8\xD0\xC6\xF7\xBF\xA8\xD6\xBD(\xCD\xAC\xB2\xBD\xD0\xC5\xBA\xC5\xB4\xED)!",
     "Head-B page blocked or sync-mark error!"},  // B传感器卡纸(同步信号错)!
    {19,
     "B\xB4\xAB\xB8\xD0\xC6\xF7\xCD\xAC\xB2\xBD\xBF\xF2\xBC\xC6\xCA\xFD\xD6\xB5\xB3\xAC\xBD\xE7!",
     "Head-B sync-mark overcount!"},                     // B传感器同步框计数值超界!
    {20, "CRC\xD0\xA3\xD1\xE9\xB4\xED!", "CRC error!"},  // CRC校验错!
    {21, "A\xC3\xE6\xB8\xF1\xCA\xBD\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xB4\xED\xCE\xF3!",
     "Format file A open error!"},  // A面格式文件打开错误!
    {22, "B\xC3\xE6\xB8\xF1\xCA\xBD\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xB4\xED\xCE\xF3!",
     "Format file B open error!"},  // B面格式文件打开错误!
    {23,
     "D\xC3\xFC\xC1\xEE\xD4\xDA\xD2\xBB\xCC\xD7\xB8\xF1\xCA\xBD\xD6\xD0\xD6\xD8\xB8\xB4\xB6\xA8\xD2"
     "\xE5!",
     "Redefined D command in same form!"},  // D命令在一套格式中重复定义!
    {24, "D\xC3\xFC\xC1\xEE\xD2\xE7\xB3\xF6!", "D command overflow!"},           // D命令溢出!
    {25, "F\xC3\xFC\xC1\xEE\xD2\xE7\xB3\xF6!", "F command overflow!"},           // F命令溢出!
    {26, "M\xC3\xFC\xC1\xEE\xD2\xE7\xB3\xF6!", "M command overflow!"},           // M命令溢出!
    {41, "\xCE\xDE\xCC\xF5\xC2\xEB!", "No barcode!"},                            // 无条码!
    {42, "\xCC\xF5\xC2\xEB\xCA\xA7\xD5\xE6!", "Barcode distortion!"},            // 条码失真!
    {43, "\xCC\xF5\xC2\xEB\xD0\xA3\xD1\xE9\xB4\xED!", "Barcode verify error!"},  // 条码校验错!
    {44, "\xCE\xDE\xC6\xF0\xCA\xBC\xCE\xBB\xBB\xF2\xCD\xA3\xD6\xB9\xCE\xBB!",
     "No start-bit or stop-bit!"},  // 无起始位或停止位!
};

// "未知错误代码:" in GBK.
constexpr char kUnknownChinese[] = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3\xB4\xFA\xC2\xEB:";
constexpr char kUnknownEnglish[] = "Unknown error code:";

const Entry* Find(int32_t code) {
    for (const Entry& e : kCatalogue)
        if (e.code == code) return &e;
    return nullptr;
}

int Message(int32_t code, char* buffer, bool chinese) {
    // Without a buffer there is nowhere to put a text: nothing is written.
    if (buffer == nullptr) return -1;
    if (const Entry* e = Find(code)) {
        const char* text = chinese ? e->chinese : e->english;
        size_t n = std::strlen(text);
        std::memcpy(buffer, text, n + 1);
        return static_cast<int>(n);
    }
    // Longest: 19 characters of prefix and 11 of "-2147483648", well inside 40 bytes.
    std::snprintf(buffer, kMessageBufferSize, "%s%d", chinese ? kUnknownChinese : kUnknownEnglish,
                  static_cast<int>(code));
    return -1;
}
}  // namespace

// "ZORVANTIQUIL系列" in GBK: 16 bytes.
const char kDeviceName[] = "ZORVANTIQUIL\xCF\xB5\xC1\xD0";

int ErrorMessageChinese(int32_t code, char* buffer) { return Message(code, buffer, true); }
int ErrorMessageEnglish(int32_t code, char* buffer) { return Message(code, buffer, false); }

}  // namespace quil
