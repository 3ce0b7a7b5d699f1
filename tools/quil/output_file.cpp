/*
 * Keeps a fixed table of pending output paths, words the messages about outputs in English and
 * Chinese, and handles a run's outputs as a set. AddPending and DropPending change the table under
 * a mutex, while PendingSlot reads it without one. OutputSet::Claim opens each file and remembers
 * it, and CommitAll later goes through them in that order.
 */
#include "tools/quil/output_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "tools/quil/output_file_parts.h"
#include "tools/quil/text.h"

namespace quil::cli::output_parts {

namespace {

char g_pending[kMaxPending][kMaxPath];  // read by the stop handler
std::mutex g_pendingLock;               // the picture worker opens outputs beside the reading

}  // namespace

void AddPending(const std::string& path) {
    // The limit leaves room for the closing zero that is copied along; a longer path is not
    // entered in the table.
    if (path.size() >= kMaxPath) return;
    std::lock_guard<std::mutex> hold(g_pendingLock);
    // An empty string marks a free slot, and static storage starts out all zero, so every slot is
    // free at first.
    for (auto& slot : g_pending)
        if (slot[0] == 0) {
            std::memcpy(slot, path.c_str(), path.size() + 1);
            return;
        }
}

void DropPending(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_pendingLock);
    // Clearing the first byte frees the slot; the rest of the old path stays until it is
    // overwritten.
    for (auto& slot : g_pending)
        if (path == slot) slot[0] = 0;
}

// Takes no lock, because a signal handler may have interrupted the very thread that holds it. `i`
// must lie below kMaxPending.
const char* PendingSlot(int i) { return g_pending[i]; }

std::string LockedByMessage(const std::string& path, const std::string& pid) {
    return path + Tr(": another quil run (process ", "：另一个 quil 运行（进程 ") + pid +
           Tr(") is writing it; wait for it to end or name another file",
              "）正在写入它；请等它结束或换一个文件名");
}

std::string LockChangingMessage(const std::string& lockPath) {
    return lockPath + Tr(": the lock file keeps changing", "：锁文件不断变化");
}

std::string InputMessage(const std::string& path) {
    return path + Tr(": this is one of the run's inputs; name another file for the output",
                     "：这是本次运行的输入文件；请为输出另取文件名");
}

std::string NoDirectoryMessage(const std::string& dir) {
    return dir + Tr(": there is no such directory", "：没有这个目录");
}

std::string NotRegularMessage(const std::string& path) {
    return path + Tr(": not a regular file", "：不是普通文件");
}

std::string ExistsMessage(const std::string& path) {
    return path + Tr(": the file exists; quil never replaces results: use --append to "
                     "continue it or --force to replace it",
                     "：文件已存在；quil 不会覆盖结果：用 --append 续写或用 --force 替换");
}

std::string NotOpenMessage(const std::string& path) {
    return path + Tr(": the file is not open", "：文件未打开");
}

std::string AppearedMessage(const std::string& path) {
    return path + Tr(": the file appeared while this run was writing it; it was left as it is",
                     "：本次写入期间出现了同名文件；已保留原文件");
}

}  // namespace quil::cli::output_parts

namespace quil::cli {

bool OutputSet::Claim(OutputFile& file, const std::string& path, Existing existing,
                      const std::vector<std::string>& inputs, std::string& error) {
    std::error_code ec;
    // Spellings such as /x/./a.csv and /x/a.csv become one, even before the file exists. If that
    // fails, the path is compared as given.
    std::string whole = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) whole = path;
    if (std::any_of(claimed.begin(), claimed.end(),
                    [&](const auto& c) { return c.first == whole; })) {
        error = path + Tr(": named for two outputs", "：被指定为两个输出");
        return false;
    }
    // Recorded only once open, so a refused file leaves the set as it was.
    if (!file.Open(path, existing, inputs, error)) return false;
    claimed.emplace_back(whole, &file);
    return true;
}

bool OutputSet::CommitAll(std::string& error) {
    // Files no longer open are passed over. A failure ends the loop, and files committed before it
    // stay in place.
    for (const auto& c : claimed)
        if (c.second->IsOpen() && !c.second->Commit(error)) return false;
    return true;
}

}  // namespace quil::cli
