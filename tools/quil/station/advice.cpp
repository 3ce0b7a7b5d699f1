/*
 * Turns a reader code into a sentence that tells the operator what happened and what to do. One
 * table holds the English and the Chinese text side by side, and the language is chosen at each
 * lookup, not when the table is built. AdviceFor searches the table and falls back to a general
 * refusal text; OperatorMessage puts the catalogue's error text in front of that advice.
 */
#include "tools/quil/station/advice.h"

#include "tools/quil/text.h"

namespace quil::cli::station {

// Built at the first call and kept until the program ends, so callers may hold the reference and
// the pointers inside it.
const std::vector<Advice>& AdviceTable() {
    // The codes have gaps, for example 10, 14 and 18. A code left out here still gets an answer
    // through AdviceFor's general text.
    static const std::vector<Advice> table = {
        {1, "no form is loaded in the reader; start the run again with the job or form file",
         "阅读机中没有格式；请用作业文件或格式文件重新开始"},
        {2, "the form file defines too many forms; check it with quil check",
         "格式文件定义的格式太多；请用 quil check 检查"},
        {3, "two sheets went through together; take the sheet out and feed it again",
         "两张答题卡一起通过；请取出该卡重新送入"},
        {4,
         "the sheet matches no form of this job: it may be of another form than the job's (check "
         "the job's form), or upside down or reversed; check the sheet and feed it again",
         "答题卡与本作业的格式不符：可能不是本作业格式的答题卡（请检查作业的格式），或放倒、反面；"
         "请检查后重新送入"},
        {5,
         "the sheet's test line was not seen (skewed, folded or badly printed); straighten the "
         "sheet and feed it again",
         "未检测到答题卡的检测线（歪斜、折叠或印刷不良）；请整理后重新送入"},
        {6, "the form file has a wrong line; check it with quil check",
         "格式文件有错误的行；请用 quil check 检查"},
        {7,
         "the sheet jammed or its timing marks were not read, or it is not of the job's form "
         "(check the job's form); clear the paper path, straighten the sheet and feed it again",
         "卡纸或未读到同步标记，或答题卡不属于本作业的格式（请检查作业的格式）；请清理走纸通道，整"
         "理答题卡后重新送入"},
        {8,
         "the reader did not answer; check the cable and the power, then start the run again "
         "with --append",
         "阅读机没有应答；请检查连线和电源，然后用 --append 重新开始"},
        {9, "the sheet has more timing marks than its form; check the sheet and feed it again",
         "答题卡的同步标记多于其格式；请检查后重新送入"},
        {11, "the two sides of the sheet did not match; feed the sheet again",
         "答题卡两面不匹配；请重新送入"},
        {12, "head B's data overflowed; feed the sheet again", "B 面数据溢出；请重新送入"},
        {13, "head B did not find the format mark; check the sheet and feed it again",
         "B 面未找到格式标志；请检查后重新送入"},
        {15, "head B did not see the test line; straighten the sheet and feed it again",
         "B 面未检测到检测线；请整理后重新送入"},
        {16, "the feeder is empty; put the sheets in the feeder",
         "送纸器中没有答题卡；请放入答题卡"},
        {17,
         "the sheet jammed at head B or its timing marks were not read; clear the paper path "
         "and feed it again",
         "B 面卡纸或未读到同步标记；请清理走纸通道后重新送入"},
        {19, "head B counted too many timing marks; check the sheet and feed it again",
         "B 面同步标记计数超界；请检查后重新送入"},
        {20,
         "the sheet's data were damaged on the line; feed the sheet again, and check the cable "
         "if it happens again",
         "答题卡数据在传输中损坏；请重新送入，如再次发生请检查连线"},
        {41, "the sheet has no barcode; check the sheet and feed it again",
         "答题卡没有条码；请检查后重新送入"},
        {42, "the barcode is distorted; check the sheet and feed it again",
         "条码失真；请检查后重新送入"},
        {43, "the barcode's check failed; check the sheet and feed it again",
         "条码校验错误；请检查后重新送入"},
        {44, "the barcode has no start or stop bit; check the sheet and feed it again",
         "条码缺少起始位或停止位；请检查后重新送入"},
    };
    return table;
}

std::string AdviceFor(int code) {
    // A linear search compares codes, so a code is never used as an index and a negative or very
    // large one is harmless. If a code stood twice, the first entry would win.
    for (const Advice& a : AdviceTable())
        if (a.code == code) return Tr(a.english, a.chinese);
    return Tr("the reader refused the sheet; take it out and feed it again",
              "阅读机拒绝了该答题卡；请取出重新送入");
}

std::string OperatorMessage(int code) {
    // The catalogue text may end in exclamation marks. They are all stripped, because a colon and
    // the advice follow: "Double page!" becomes "Double page: two sheets went through together;
    // ...".
    std::string message = ErrorText(code);
    while (!message.empty() && message.back() == '!') message.pop_back();
    return message + Tr(": ", "：") + AdviceFor(code);
}

}  // namespace quil::cli::station
