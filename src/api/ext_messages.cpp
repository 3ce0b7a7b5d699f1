// The error catalogue's texts in UTF-8, for the extension API.
#include <cstdint>

#include "api/ext.h"

namespace quil {

namespace {
// One row of the table that MessageUtf8 searches. Both texts point to string literals, which live
// as long as the program, so the pointer handed out needs no freeing and stays valid. The rows
// have gaps in their codes, 10 and 14 for example, so a code cannot serve as an index into the
// table.
struct CText {
    int32_t code;
    const char* chinese;
    const char* english;
};

// The same texts as the GBK catalogue of KQ_GetErrMsg, in UTF-8.
constexpr CText kTexts[] = {
    {1, "无格式错!", "No format!"},
    {2, "A传感器数据溢出!", "Head-A data overflow!"},
    {3, "双张错!", "Double page"},
    {4, "A传感器阅读格式标志错!", "Head-A format-mark error!"},
    {5, "A传感器阅读检测点线错!", "Head-A test line or point error!"},
    {6, "命令参数错!", "command parameters error!"},
    {7, "A传感器卡纸(同步信号)错!", "Head-A page blocked or sync-mark error!"},
    {8, "通讯错(未联机)!", "Communication error!"},
    {9, "A传感器同步框计数值超界!", "Head-A Sync-mark overcount!"},
    {11, "A、B传感器匹配阅读错!", "Head-A/B not matching!"},
    {12, "B传感器溢出!", "Head-B data overflow!"},
    {13, "B传感器格式标志错!", "Head-B format-mark error!"},
    {15, "B传感器检测点线错!", "Head-B test line or point error!"},
    {16, "无纸!", "No sheet!"},
    {17, "B传感器卡纸(同步信号错)!", "Head-B page blocked or sync-mark error!"},
    {19, "B传感器同步框计数值超界!", "Head-B sync-mark overcount!"},
    {20, "CRC校验错!", "CRC error!"},
    {21, "A面格式文件打开错误!", "Format file A open error!"},
    {22, "B面格式文件打开错误!", "Format file B open error!"},
    {23, "D命令在一套格式中重复定义!", "Redefined D command in same form!"},
    {24, "D命令溢出!", "D command overflow!"},
    {25, "F命令溢出!", "F command overflow!"},
    {26, "M命令溢出!", "M command overflow!"},
    {41, "无条码!", "No barcode!"},
    {42, "条码失真!", "Barcode distortion!"},
    {43, "条码校验错!", "Barcode verify error!"},
    {44, "无起始位或停止位!", "No start-bit or stop-bit!"},
};
}  // namespace

const char* MessageUtf8(int code, bool chinese) {
    // The scan compares codes row by row and stops at the first match, so a second row with the
    // same code would never be reached. Code 16 in English gives "No sheet!"; code 10 runs through
    // to the null below, which quil_error_message turns into "Unknown error code:10".
    for (const CText& t : kTexts)
        if (t.code == code) return chinese ? t.chinese : t.english;
    return nullptr;
}

}  // namespace quil
