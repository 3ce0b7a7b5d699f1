/*
 * Keeps one line of a stream up to date. Step drops calls that come too soon, has Line compose the
 * text and pads it over the previous one; Done wipes the line. A null stream is the single switch
 * for silence, set at construction or by Done.
 */
#include "tools/quil/progress.h"

#include <cmath>
#include <utility>

#include "tools/quil/platform.h"

namespace quil::cli {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(200);

// Rounds first, so 59.6 gives "1 min 0 s"; from an hour on the seconds are dropped: 3725 gives "1
// h 2 min".
std::string Duration(double seconds) {
    const long s = std::lround(seconds);
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

}  // namespace

Progress::Progress(std::string w, std::string u, std::size_t total, bool quiet)
    : Progress(std::move(w), std::move(u), total, quiet || !StderrIsTerminal() ? nullptr : stderr) {
}

Progress::Progress(std::string w, std::string u, std::size_t total, std::FILE* f)
    : what(std::move(w)),
      unit(std::move(u)),
      all(total),
      out(f),
      start(Clock::now()),
      shown(start) {}

std::string Progress::Line(const std::string& what, const std::string& unit, std::size_t done,
                           std::size_t total, double seconds) {
    std::string line = what + " " + std::to_string(done);
    if (total > 0) line += " of " + std::to_string(total);
    line += " " + unit;
    // There is no rate without elapsed time and finished units; this also keeps zero out of the
    // divisions below.
    if (seconds <= 0 || done == 0) return line;
    const double rate = done / seconds;
    line += ", " + std::to_string(std::lround(rate)) + "/s";
    // The counts are unsigned, so a done beyond total must not reach the subtraction.
    if (total > done) line += ", " + Duration((total - done) / rate) + " left";
    return line;
}

void Progress::Step(std::size_t done) {
    if (out == nullptr) return;
    const Clock::time_point now = Clock::now();
    // The step that reaches the total is drawn however soon it comes.
    if (now - shown < kRedraw && done != all) return;
    shown = now;
    const std::string line =
        Line(what, unit, done, all, std::chrono::duration<double>(now - start).count());
    // Blank out what a longer line before left.
    const std::size_t pad = width > line.size() ? width - line.size() : 0;
    std::fprintf(out, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
    std::fflush(out);
    width = line.size();
}

void Progress::Done() {
    if (out == nullptr) return;
    if (width > 0) {
        std::fprintf(out, "\r%*s\r", static_cast<int>(width), "");
        std::fflush(out);
    }
    // Makes a second call, such as the destructor's, do nothing.
    out = nullptr;
}

}  // namespace quil::cli
