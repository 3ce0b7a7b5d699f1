// What both platforms' output files share (output_file.cpp): the list of temporary files not
// yet in place, which the stop handlers remove, and the messages of a refused output.
#pragma once

#include <cstddef>
#include <string>

namespace quil::cli::output_parts {

constexpr int kMaxPending = 16;
constexpr std::size_t kMaxPath = 4096;

// Fixed storage read by the stop handler: slot `i` holds a path, or is empty ("").
void AddPending(const std::string& path);
void DropPending(const std::string& path);
const char* PendingSlot(int i);

#ifndef _WIN32
// Writes all `size` bytes to the descriptor, through interruptions; false with errno set
// (ENOSPC when the system took nothing).
bool WriteAll(int fd, const char* data, std::size_t size);
#endif

std::string LockedByMessage(const std::string& path, const std::string& pid);
std::string LockChangingMessage(const std::string& lockPath);
std::string InputMessage(const std::string& path);
std::string NoDirectoryMessage(const std::string& dir);
std::string NotRegularMessage(const std::string& path);
std::string ExistsMessage(const std::string& path);
std::string NotOpenMessage(const std::string& path);
std::string AppearedMessage(const std::string& path);

}  // namespace quil::cli::output_parts
