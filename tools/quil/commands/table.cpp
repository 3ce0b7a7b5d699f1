// The table of quil's subcommands. A new subcommand is one file beside these, with its Add
// function declared in command.h, and one row here.
#include <iterator>

#include "tools/quil/commands/command.h"

namespace quil::cli {

namespace {

const Command kCommands[] = {
    {"info", "search for a reader and print what it reports", "查找阅读机并显示其信息", AddInfo},
    {"check", "load a form file without a reader and describe its forms",
     "不连接阅读机，载入格式文件并列出其格式", AddCheck},
    {"print", "draw a form as a printable answer sheet (PDF)", "将格式绘制为可打印的答题卡（PDF）",
     AddPrint},
    {"scan", "read scans or photos of printed sheets as the reader's sheets",
     "像阅读机一样阅读打印答题卡的扫描件或照片", AddScan},
    {"read", "load a form into the reader and read sheets", "向阅读机下载格式并阅读答题卡",
     AddRead},
    {"render", "draw a form, or a sheet raster with its form, as a PNG",
     "将格式或答题卡图像连同格式绘制为 PNG", AddRender},
    {"cmd", "send command strings (OmrS) in order and print each reply (OmrG)",
     "依次发送命令字符串（OmrS）并显示每条回复（OmrG）", AddCmd},
    {"sim", "run the virtual reader (as quil-sim)", "运行虚拟阅读机（同 quil-sim）", AddSim},
    {"score", "score saved results against the job's answer key", "按作业文件的答案评分", AddScore},
    {"report", "write the batch report as static HTML", "生成静态 HTML 批次报告", AddReport},
    {"review", "correct doubtful marks in the browser", "在浏览器中复核并更正可疑标记", AddReview},
};

}  // namespace

CommandTable Commands() { return {std::begin(kCommands), std::end(kCommands)}; }

}  // namespace quil::cli
