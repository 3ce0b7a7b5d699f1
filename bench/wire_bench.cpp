// Sheets over a paced line: the built library, loaded with dlopen, reads 50 sheets of the exam
// form from the virtual reader paced at 115200 baud. Each sheet's measured time is set against
// the true least time of a sheet: the pauses the library must take before the last byte of its
// last request (3 ms after FA, 3 ms after 24, the 10 ms before the status reply, 3 ms after the
// FA of FA 26: the status reply arrives within them), then that last byte and the whole frame
// on the line at 10 bits a byte. Everything else overlaps these.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "integration/library.h"
#include "quil/quil.h"
#include "sim/forms.h"
#include "sim/pty_transport.h"
#include "sim/sheet_frame.h"
#include "sim/synthesis.h"

namespace {

constexpr int kBaud = 115200;
constexpr int kBitsPerByte = 10;
constexpr int kSheets = 50;
// FA [3] 24 [3] [10] FA [3] 26: the pauses before the last request byte.
constexpr double kPausesBeforeLastByteMs = 3.0 + 3.0 + 10.0 + 3.0;
constexpr double kGoal = 1.002;

using Clock = std::chrono::steady_clock;

double WireMs(int bytes) { return bytes * kBitsPerByte * 1000.0 / kBaud; }

// Random answers that every field of the form can report.
std::string RandomAnswers(const quil::CForm& form, std::mt19937& rng) {
    std::string text;
    for (const quil::sim::ResultField& field : quil::sim::ResultFields(form)) {
        std::string chars;
        for (int c = 1; c < 256; ++c) {
            std::vector<bool> marks;
            if (quil::sim::MarksFor(field, form.outputStyle, static_cast<char>(c), marks, nullptr))
                chars += static_cast<char>(c);
        }
        text += chars[rng() % chars.size()];
    }
    return text;
}

template <typename F>
F Bind(const quil::test::Library& lib, const char* name) {
    F f = lib.Get<F>(name);
    if (!f) std::fprintf(stderr, "wire_bench: %s is not exported\n", name);
    return f;
}

}  // namespace

int main() {
    const std::string formPath = std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt";
    quil::CFormSet forms;
    std::string error;
    if (!quil::sim::LoadForms(formPath, forms, &error)) {
        std::fprintf(stderr, "wire_bench: %s\n", error.c_str());
        return 1;
    }
    const quil::CForm* form = quil::sim::FindForm(forms, 'A');

    quil::sim::VirtualReader reader;
    std::mt19937 rng(20240);
    std::vector<int> frameBytes;
    for (int k = 0; k < kSheets; ++k) {
        quil::sim::DeckSheet sheet;
        quil::sim::SheetStyle style;
        style.seed = static_cast<uint32_t>(rng());
        if (!quil::sim::SynthesizeSheet(*form, RandomAnswers(*form, rng), style, sheet.block1,
                                        &error)) {
            std::fprintf(stderr, "wire_bench: sheet %d: %s\n", k + 1, error.c_str());
            return 1;
        }
        frameBytes.push_back(
            static_cast<int>(quil::sim::EncodeSheetFrame(sheet.block1, sheet.block2).size()));
        reader.AddSheet(sheet);
    }

    quil::sim::TransportOptions options;
    options.baud = kBaud;
    quil::sim::PtyTransport line(reader, options);
    if (!line.Open(&error) || !line.Start(&error)) {
        std::fprintf(stderr, "wire_bench: %s\n", error.c_str());
        return 1;
    }
    setenv("QUIL_SERIAL_PORTS", line.SlavePath().c_str(), 1);

    int status = 0;
    {
        quil::test::Library lib;
        auto installed = Bind<decltype(&KQ_Installed)>(lib, "KQ_Installed");
        auto load = Bind<decltype(&KQ_LoadForm)>(lib, "KQ_LoadForm");
        auto read = Bind<decltype(&KQ_Read)>(lib, "KQ_Read");
        auto lastError = Bind<decltype(&KQ_GetLastError)>(lib, "KQ_GetLastError");
        if (!installed || !load || !read || !lastError || installed(0) == 0) {
            std::fprintf(stderr, "wire_bench: the library does not find the reader\n");
            return 1;
        }
        std::vector<char> path(formPath.begin(), formPath.end());
        path.push_back('\0');
        char none[1] = {0};
        if (load(path.data(), none) != 0) {
            std::fprintf(stderr, "wire_bench: the form does not load (%d)\n", lastError());
            return 1;
        }

        std::printf("%-6s %8s %10s %12s %7s\n", "sheet", "frame", "measured", "true bound",
                    "ratio");
        double measuredSum = 0, minimumSum = 0;
        std::vector<double> ratios;
        for (int k = 0; k < kSheets; ++k) {
            const auto start = Clock::now();
            const int r = read();
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (r != 0) {
                std::fprintf(stderr, "wire_bench: sheet %d fails with %d\n", k + 1, lastError());
                status = 1;
                break;
            }
            const int bytes = frameBytes[k];
            const double minimum = kPausesBeforeLastByteMs + WireMs(bytes + 1);
            measuredSum += ms;
            minimumSum += minimum;
            ratios.push_back(ms / minimum);
            std::printf("%-6d %8d %8.2f ms %9.2f ms %7.4f\n", k + 1, bytes, ms, minimum,
                        ms / minimum);
        }
        if (status == 0) {
            const double ratio = measuredSum / minimumSum;
            std::sort(ratios.begin(), ratios.end());
            std::printf("%-6s %8s %8.2f ms %9.2f ms %7.4f  (goal <= %.3f)\n", "mean", "",
                        measuredSum / kSheets, minimumSum / kSheets, ratio, kGoal);
            std::printf("ratio min %.4f  median %.4f  max %.4f\n", ratios.front(),
                        ratios[ratios.size() / 2], ratios.back());
            double load[3] = {0, 0, 0};
            if (getloadavg(load, 3) == 3)
                std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
            if (ratio > kGoal) std::printf("wire_bench: above the goal\n");
        }
    }
    line.Stop();
    return status;
}
