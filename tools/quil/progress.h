// Progress of a long run on one self-rewriting line of the terminal: done of all, the rate and
// the time left. Nothing is written when standard error is no terminal or the run is quiet.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace quil::cli {

class Progress {
  public:
    // `what` names the work ("scoring"), `unit` what is counted ("sheets"); `total` 0 when
    // the run does not know it.
    Progress(std::string what, std::string unit, std::size_t total, bool quiet);
    // The same, writing to `out` whatever it is (the tests' way in).
    Progress(std::string what, std::string unit, std::size_t total, std::FILE* out);
    ~Progress() { Done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` units are finished; the line is rewritten at most a few times a second.
    void Step(std::size_t done);
    void SetTotal(std::size_t total) { all = total; }
    // Clears the line; later steps show nothing.
    void Done();

    // The line as it shows `done` of `total` after `seconds` ("scoring 500 of 2000 sheets,
    // 250/s, 6 s left").
    static std::string Line(const std::string& what, const std::string& unit, std::size_t done,
                            std::size_t total, double seconds);

  private:
    using Clock = std::chrono::steady_clock;
    std::string what, unit;
    std::size_t all;
    std::FILE* out;  // null: nothing shown
    Clock::time_point start, shown;
    std::size_t width = 0;  // of the line on the terminal, to blank it out
};

}  // namespace quil::cli
