// Scans of printable sheets, measured: the synthetic scanner's clean, photocopy and phone sets
// read through the scan library and the library's own grading, field by field against the
// ground truth; the time of registration, sampling and recognition on one core, decoding by
// format, memory, and a folder's worth on several cores.
//   quil_scan_bench [SHEETS_PER_SET]   (default 150: over 10,000 fields a set)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/reader.h"
#include "form/form_file.h"
#include "recognition/field_report.h"
#include "recognition/result.h"
#include "scan/pages.h"
#include "scan/scanner.h"
#include "sim/forms.h"
#include "sim/scanner/scanner.h"

namespace {

using namespace quil;
using Clock = std::chrono::steady_clock;

constexpr double kDoubt = 1.0;  // quil score's and quil report's review margin

// One Tally per worker collects counts, and RunSet sums them afterwards. Each graded field lands
// in exactly one of right, wrongReviewed or wrongSilent, while a refused sheet puts its whole
// field count into wrongRefused. reviewed cuts across these, since a correctly read field can be
// on the review list too.
struct Tally {
    long sheets = 0, refused = 0, fields = 0, right = 0, wrongReviewed = 0, wrongSilent = 0,
         wrongRefused = 0, reviewed = 0;
    long light = 0, lightRead = 0, erasures = 0, erasuresRead = 0, erasuresSilent = 0;
    double scanMs = 0;
    std::map<std::string, int> reasons;  // what refused the refused sheets
    // A counter added to the struct must be added here as well, or the workers' share of it is
    // lost when RunSet merges. Reasons merge by their text; one not yet in the map starts from
    // zero.
    void Add(const Tally& t) {
        for (const auto& [reason, n] : t.reasons) reasons[reason] += n;
        sheets += t.sheets, refused += t.refused, fields += t.fields, right += t.right;
        wrongReviewed += t.wrongReviewed, wrongSilent += t.wrongSilent;
        wrongRefused += t.wrongRefused, reviewed += t.reviewed;
        light += t.light, lightRead += t.lightRead, erasures += t.erasures;
        erasuresRead += t.erasuresRead, erasuresSilent += t.erasuresSilent, scanMs += t.scanMs;
    }
};

// The margin test is strict: a margin of exactly 1.0 is not in doubt. The verdict counts for kinds
// 'S' and 's' alone; a field of kind 'M' with margin 1.5 that is not faint stays off the list
// whatever its verdict.
bool OnReview(const CFieldReport& f) {
    const bool single = f.kind == 'S' || f.kind == 's';
    return f.faint || f.margin < kDoubt || (single && f.verdict != CVerdict::Single);
}

// The workers share one Bench by const reference and only read it. form is looked up in the set
// that forms owns, so the set has to live as long as form is used.
struct Bench {
    std::unique_ptr<CFormSet> forms = std::make_unique<CFormSet>();
    const CForm* form = nullptr;
    scan::CSheetLayout layout;
    std::string formPath;
};

// One sheet: drawn, rendered, scanned, read, compared field by field.
void OneSheet(const Bench& b, const std::string& set, uint32_t seed, CReader& reader, Tally& t) {
    // One generator feeds DrawSet, ChooseFills and Render in turn, so the seed fixes the whole
    // sheet; reordering these calls, or adding a draw between them, changes every sheet of the
    // benchmark.
    std::mt19937 rng(seed);
    sim::scanner::Degrade d;
    sim::scanner::FillMix mix;
    sim::scanner::DrawSet(set, rng, d, mix);
    sim::scanner::Page page;
    sim::scanner::ChooseFills(*b.form, b.layout, mix, rng, page);
    sim::scanner::Render(b.layout, d, rng, page);
    // The clock starts after rendering and stops before grading, so scanMs holds scanning and
    // ReadRaster alone.
    const auto start = Clock::now();
    scan::CScanResult result;
    scan::ScanPage(scan::CImageView{page.pixels.data(), page.width, page.height, 3 * page.width, 3},
                   b.layout, result);
    // -1 stands for a page the scan could not read; ReadRaster is then not called, and the refusal
    // below takes its reason from result instead of a library code.
    const int code =
        result.read ? reader.ReadRaster(result.grid.data(), b.layout.rows, b.layout.columns) : -1;
    t.scanMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ++t.sheets;
    const long fields = static_cast<long>(page.truth.size());
    // Counted before the refusal check, so the fields of refused sheets weigh on the percentage of
    // right ones.
    t.fields += fields;
    if (code != 0) {
        ++t.reasons[result.read ? "the library's code " + std::to_string(code) : result.reason];
        ++t.refused;
        t.wrongRefused += fields;
        return;
    }
    // Each worker has its own grading and report, reused from sheet to sheet, so threads never
    // write into each other's.
    thread_local CFormGrading grading;
    thread_local CFieldReport report;
    // The grading works from reader.image, so it has to follow a successful ReadRaster on this
    // same reader.
    GradeForm(*b.form, reader.image, grading);
    // Field numbers start at 1, while page.truth and page.fills start at 0; hence the n - 1 below.
    for (long n = 1; n <= fields; ++n) {
        if (!ReportField(grading.sheet, static_cast<int>(n), report)) break;
        const bool review = OnReview(report);
        t.reviewed += review ? 1 : 0;
        const bool right = report.character == page.truth[static_cast<std::size_t>(n) - 1];
        if (right)
            ++t.right;
        else if (review)
            ++t.wrongReviewed;
        else
            ++t.wrongSilent;
        // QUIL_SCAN_BENCH_WHY: every wrong field with its options' intensities, bounds and fills.
        if (!right && std::getenv("QUIL_SCAN_BENCH_WHY")) {
            std::string why = set + " seed " + std::to_string(seed) + " field " +
                              std::to_string(n) + (review ? " (reviewed)" : " (silent)") +
                              " read '" + std::string(1, report.character) + "' truth '" +
                              page.truth[static_cast<std::size_t>(n) - 1] + "':";
            const std::vector<sim::scanner::Fill>& fills =
                page.fills[static_cast<std::size_t>(n) - 1];
            std::size_t k = 0;
            for (int i = 0; i < report.optionCount; ++i) {
                const COptionGrade& o = report.options[i];
                // The bound is cut, not rounded, to one decimal and then trimmed to four
                // characters: 7.38 becomes 73, then 7.3, and prints as 7.30.
                why += " " + std::to_string(o.intensity) + (o.marked ? "*" : "") + "/" +
                       std::to_string(static_cast<int>(o.bound * 10) / 10.0).substr(0, 4);
                // k moves on only for options that have a place on the sheet; one with a blank
                // label or a row or column below 1 has no entry in fills, and counting it would
                // shift all later names.
                if (o.label != ' ' && o.row >= 1 && o.column >= 1 && k < fills.size())
                    why += std::string("(") + sim::scanner::FillName(fills[k++]) + ")";
            }
            std::fprintf(stderr, "%s\n", why.c_str());
        }
        // The fills of the field, option by option as the layout lists them.
        const std::vector<sim::scanner::Fill>& fills = page.fills[static_cast<std::size_t>(n) - 1];
        std::size_t k = 0;
        for (int i = 0; i < report.optionCount && k < fills.size(); ++i) {
            const COptionGrade& o = report.options[i];
            if (o.label == ' ' || o.row < 1 || o.column < 1) continue;
            const sim::scanner::Fill fill = fills[k++];
            // Light marks are meant to be read and erasures are not, so a high lightRead is good
            // and a high erasuresRead is bad. An erasure is silent when it was read as a mark and
            // its field as a whole is not on the review list.
            if (fill == sim::scanner::Fill::kLight) {
                ++t.light;
                t.lightRead += o.marked ? 1 : 0;
            } else if (fill == sim::scanner::Fill::kErasure) {
                ++t.erasures;
                t.erasuresRead += o.marked ? 1 : 0;
                t.erasuresSilent += o.marked && !review ? 1 : 0;
            }
        }
    }
}

Tally RunSet(const Bench& b, const std::string& set, int sheets, int threads) {
    // Sized before the threads start, so the elements never move and each worker can write to its
    // own slot without a lock.
    std::vector<Tally> tallies(static_cast<std::size_t>(threads));
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; ++w)
        pool.emplace_back([&, w] {
            // Reading changes the reader, so every worker owns one and loads the form file into it
            // before taking sheets.
            auto reader = std::make_unique<CReader>();
            LoadFormFile(reader->formSet, 0, b.formPath.c_str(), reader->loadReport);
            // Each index is handed out once; with 150 sheets and 4 threads next ends at 154, as
            // each worker draws one index too many and stops. The seed comes from the index and
            // the length of the set's name (index 0 of "clean" gives 1000008), so the results do
            // not depend on which thread takes a sheet.
            for (int k; (k = next++) < sheets;)
                OneSheet(b, set, 1000003u * static_cast<uint32_t>(k + 1) + set.size(), *reader,
                         tallies[static_cast<std::size_t>(w)]);
        });
    // The tallies may be summed only after every worker has finished.
    for (auto& t : pool) t.join();
    Tally all;
    for (const Tally& t : tallies) all.Add(t);
    return all;
}

void PrintSet(const std::string& set, const Tally& t) {
    // Everything not right, the fields of refused sheets included. The review percentage instead
    // leaves those out: 150 sheets of 67 fields with one refused give 10050 - 67 = 9983, and max
    // keeps the divisor above zero when all are refused.
    const double wrong = static_cast<double>(t.fields - t.right);
    std::printf(
        "%-10s sheets %5ld refused %3ld | fields %6ld right %6ld (%.3f %%) wrong %4.0f: "
        "reviewed %ld, silent %ld, on refused sheets %ld | review list %.2f %% | light "
        "pencil read %ld/%ld | erasures read %ld/%ld (silent %ld)\n",
        set.c_str(), t.sheets, t.refused, t.fields, t.right, 100.0 * t.right / t.fields, wrong,
        t.wrongReviewed, t.wrongSilent, t.wrongRefused,
        100.0 * t.reviewed / std::max(1L, t.fields - t.wrongRefused), t.lightRead, t.light,
        t.erasuresRead, t.erasures, t.erasuresSilent);
    for (const auto& [reason, n] : t.reasons)
        std::printf("           refused %d: %s\n", n, reason.c_str());
}

// Registration, sampling and recognition of one clean 300-dpi page, on this core alone.
void Speed(const Bench& b) {
    // A fixed seed, so successive runs time the same page.
    std::mt19937 rng(7);
    sim::scanner::Degrade d;
    sim::scanner::FillMix mix;
    sim::scanner::DrawSet("clean", rng, d, mix);
    sim::scanner::Page page;
    sim::scanner::ChooseFills(*b.form, b.layout, mix, rng, page);
    sim::scanner::Render(b.layout, d, rng, page);
    auto reader = std::make_unique<CReader>();
    LoadFormFile(reader->formSet, 0, b.formPath.c_str(), reader->loadReport);
    std::vector<double> ms;
    for (int k = 0; k < 30; ++k) {
        const auto start = Clock::now();
        scan::CScanResult result;
        scan::ScanPage(
            scan::CImageView{page.pixels.data(), page.width, page.height, 3 * page.width, 3},
            b.layout, result);
        reader->ReadRaster(result.grid.data(), b.layout.rows, b.layout.columns);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Sorted for the median: of 30 times, index 15 is the upper of the two middle ones.
    std::sort(ms.begin(), ms.end());
    std::printf(
        "one core, 300 dpi A4 (%d x %d px): registration + sampling + recognition: median "
        "%.1f ms, fastest %.1f ms\n",
        page.width, page.height, ms[ms.size() / 2], ms.front());
    // Decoding apart, by format.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quil-scan-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The Mat only wraps the page's pixels without copying them, so page must outlive it.
    const cv::Mat img(page.height, page.width, CV_8UC3, page.pixels.data());
    for (const char* ext : {"png", "jpg", "tif"}) {
        const std::string path = (dir / (std::string("page.") + ext)).string();
        // imwrite picks the format from the file's extension.
        cv::imwrite(path, img);
        std::vector<double> dms;
        for (int k = 0; k < 5; ++k) {
            scan::CPage decoded;
            std::string error;
            const auto start = Clock::now();
            scan::LoadPage(path, 0, decoded, error);
            dms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(dms.begin(), dms.end());
        std::printf("decoding %s (%.1f MB): median %.1f ms\n", ext,
                    std::filesystem::file_size(path) / 1e6, dms[dms.size() / 2]);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max raises that to one sheet.
    const int sheets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150;
    Bench b;
    b.formPath = std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt";
    std::string error;
    if (!sim::LoadForms(b.formPath, *b.forms, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    b.form = sim::FindForm(*b.forms, 'A');
    // The same layout serves drawing and scanning, so both agree on where each option lies.
    if (!scan::LayOut(*b.form, scan::CPrintSettings(), b.layout, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Runs before any worker exists, so nothing else in this process competes for the core.
    Speed(b);
    // hardware_concurrency may return 0 when the count is unknown; max then leaves one thread.
    const int threads =
        std::max(1, std::min(4, static_cast<int>(std::thread::hardware_concurrency())));
    std::printf("sets of %d sheets of examples/forms/exam.txt (67 fields each), %d threads:\n",
                sheets, threads);
    for (const char* set : {"clean", "photocopy", "phone"}) {
        const auto start = Clock::now();
        const Tally t = RunSet(b, set, sheets, threads);
        PrintSet(set, t);
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf(
            "           scanning and reading %.1f ms a sheet on one core; the whole set "
            "(rendering included) %.1f s on %d threads\n",
            t.scanMs / std::max(1L, t.sheets), s, threads);
    }
    // The peak covers the whole process up to here, Speed included. Linux gives ru_maxrss in
    // kilobytes, hence the division by 1024.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (resident): %.0f MB for %d threads, each holding one page\n",
                usage.ru_maxrss / 1024.0, threads);
    return 0;
}
