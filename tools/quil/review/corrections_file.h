// The corrections file of a review: the CSV `quil score --corrections` reads, with the audit
// columns after sheet,column,value. Only appended to, a whole line at a time, each line on the
// disk before Append returns; the file is locked for the run so a second review cannot write
// into it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace quil::cli::review {

constexpr char kCorrectionsHeader[] = "sheet,column,value,read,field,time,operator,action";
constexpr std::size_t kMaxCorrectionsBytes = 64u << 20;

class CorrectionsFile {
  public:
    CorrectionsFile() = default;
    CorrectionsFile(const CorrectionsFile&) = delete;
    CorrectionsFile& operator=(const CorrectionsFile&) = delete;
    ~CorrectionsFile() { Close(); }

    // Opens or creates the file, takes its lock and hands back its text so far; a new or
    // empty file gets the header line.
    bool Open(const std::string& path, std::string& text, std::string* error);
    // Writes the cells as one CSV line and waits until it is on the disk.
    bool Append(const std::vector<std::string>& cells, std::string* error);
    void Close();
    const std::string& Path() const { return path_; }

  private:
    bool WriteAll(const std::string& bytes, std::string* error);

    std::mutex mutex_;
    int fd_ = -1;
    bool newlineOwed_ = false;  // the text so far does not end with a newline
    std::string path_;
};

// A CSV cell: as it is when it holds no comma, quote or line break, else quoted.
std::string CsvCell(const std::string& text);

}  // namespace quil::cli::review
