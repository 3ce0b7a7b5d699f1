// The results reader alone: ReadResults over a file of synthetic sheets (bench/results_gen.py,
// seed 32, the shape quil read --jsonl writes: fields, options and the raster), and
// ParseRecord over the same lines held in memory. Prints MB/s and records/s, the best of
// five passes. The goal: several hundred MB/s, so that a sheet's JSON is no longer what
// quil score spends its time on.
//   quil_results_bench [RESULTS.jsonl | SHEETS]   (default: 2000 generated sheets)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/quil/marking/results.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quil::cli::marking::Record;

constexpr int kPasses = 5;

// The generated file, made once in the temporary directory.
std::string Generate(long sheets) {
    const fs::path dir = fs::temp_directory_path() / "quil-results-bench";
    fs::create_directories(dir);
    const fs::path file = dir / ("results-" + std::to_string(sheets) + ".jsonl");
    if (fs::exists(file)) return file.string();
    const std::string command = std::string(QUIL_PYTHON) + " " + QUIL_SOURCE_DIR +
                                "/bench/results_gen.py " + std::to_string(sheets) + " " +
                                file.string() + ".part --seed 32";
    if (std::system(command.c_str()) != 0) return "";
    fs::rename(file.string() + ".part", file);
    return file.string();
}

void Show(const char* what, double seconds, double bytes, long records) {
    std::printf("%-34s %8.1f MB/s %10.0f records/s\n", what, bytes / seconds / 1e6,
                records / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string arg = argc > 1 ? argv[1] : "2000";
    const bool count = arg.find_first_not_of("0123456789") == std::string::npos;
    const std::string path = count ? Generate(std::atol(arg.c_str())) : arg;
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        std::fprintf(stderr, "no results file %s\n", path.c_str());
        return 1;
    }
    std::vector<std::string> lines;
    double bytes = 0;
    for (std::string line; std::getline(in, line);) {
        bytes += static_cast<double>(line.size()) + 1;
        lines.push_back(std::move(line));
    }
    std::printf("%s: %zu records, %.1f KB a record\n", path.c_str(), lines.size(),
                bytes / 1e3 / static_cast<double>(lines.size()));

    double best = 1e9;
    long read = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto start = Clock::now();
        long n = 0;
        std::string error;
        const bool good = quil::cli::marking::ReadResults(
            {path}, [&](Record&, const std::string&, int, std::string*) { return ++n > 0; },
            &error);
        if (!good) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        read = n;
    }
    Show("ReadResults (file, blocks)", best, bytes, read);

    best = 1e9;
    Record r;
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto start = Clock::now();
        std::string error;
        for (const std::string& line : lines)
            if (!quil::cli::marking::ParseRecord(line, r, &error, true)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    Show("ParseRecord (lines in memory)", best, bytes, static_cast<long>(lines.size()));
    return 0;
}
