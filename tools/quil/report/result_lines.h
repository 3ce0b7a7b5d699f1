// The record lines of results files, in order, for threads that parse them: what the results
// reader (marking/results.h) reads, numbered as it numbers them, with its limit on a line.
// Lines of white space alone hold no record and are passed over.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quil::cli::report {

class ResultLines {
  public:
    explicit ResultLines(const std::vector<std::string>& paths) : paths_(paths), block_(kBlock) {}
    ~ResultLines();
    ResultLines(const ResultLines&) = delete;
    ResultLines& operator=(const ResultLines&) = delete;

    // The next record line with its file and line number; false at the end of the last file,
    // or on a failure with the reason in `error` ("FILE:LINE: the line is longer than ...").
    bool Next(std::string& line, const std::string*& path, int& number, std::string* error);

  private:
    static constexpr std::size_t kBlock = 1u << 20;
    // The next line of the open file; false at its end.
    bool Line(std::string& line, bool& tooLong);
    const std::vector<std::string>& paths_;
    std::size_t file_ = 0;
    std::FILE* open_ = nullptr;
    int number_ = 0;
    std::vector<char> block_;
    std::size_t at_ = 0, filled_ = 0;
};

}  // namespace quil::cli::report
