// The reading station with and without pictures: the quil program reads 40 sheets of the exam
// form from the virtual reader paced at 115200 baud, once with --csv alone and once with
// --images as well, each twice in turn. Its sheets per hour are set against the wire's: the
// least time of a sheet on the line (the pauses before the last request byte, that byte and
// the whole frame at 10 bits a byte). The goal: pictures cost at most 2 % of the throughput.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "recognition/sheet_result.h"
#include "sim/forms.h"
#include "sim/pty_transport.h"
#include "sim/sheet_frame.h"
#include "sim/synthesis.h"
#include "tools/quil/picture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBaud = 115200;
constexpr int kBitsPerByte = 10;
constexpr int kSheets = 40;
constexpr int kRounds = 2;
constexpr double kPausesBeforeLastByteMs = 3.0 + 3.0 + 10.0 + 3.0;  // FA [3] 24 [3] [10] FA [3] 26
constexpr double kGoal = 0.02;

double WireMs(int bytes) { return bytes * kBitsPerByte * 1000.0 / kBaud; }

std::string Answers(int k) {
    std::string a = "012345678942";
    for (int q = 0; q < 50; ++q) a += "ABCD-"[(q * 7 + k) % 5];
    return a + "AEFKO";
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Deck {
    std::vector<quil::sim::DeckSheet> sheets;
    double boundMs = 0;  // the wire's least time of all of them
};

bool MakeDeck(const quil::CForm& form, Deck& deck) {
    std::string error;
    for (int k = 0; k < kSheets; ++k) {
        quil::sim::DeckSheet sheet;
        quil::sim::SheetStyle style;
        style.seed = static_cast<uint32_t>(k + 1);
        if (!quil::sim::SynthesizeSheet(form, Answers(k), style, sheet.block1, &error)) {
            std::fprintf(stderr, "station_bench: sheet %d: %s\n", k + 1, error.c_str());
            return false;
        }
        const int bytes =
            static_cast<int>(quil::sim::EncodeSheetFrame(sheet.block1, sheet.block2).size());
        deck.boundMs += kPausesBeforeLastByteMs + WireMs(bytes + 1);
        deck.sheets.push_back(sheet);
    }
    return true;
}

// One run of quil read over a fresh virtual reader; its sheets per hour, or 0.
double Run(const Deck& deck, const fs::path& dir, bool images) {
    quil::sim::VirtualReader reader;
    for (const quil::sim::DeckSheet& s : deck.sheets) reader.AddSheet(s);
    quil::sim::TransportOptions options;
    options.baud = kBaud;
    quil::sim::PtyTransport line(reader, options);
    std::string error;
    if (!line.Open(&error) || !line.Start(&error)) {
        std::fprintf(stderr, "station_bench: %s\n", error.c_str());
        return 0;
    }
    fs::remove_all(dir / "img");
    fs::remove(dir / "r.csv");
    const std::string form = std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt";
    const std::string command = "QUIL_SERIAL_PORTS=" + line.SlavePath() + " " + QUIL_PROGRAM +
                                " read " + form + " --csv " + (dir / "r.csv").string() +
                                (images ? " --images " + (dir / "img").string() : "") + " > " +
                                (dir / "out").string() + " 2>&1";
    const int status = std::system(command.c_str());
    line.Stop();
    const std::string out = Slurp(dir / "out");
    const std::size_t at = out.find("sheets per hour: ");
    if (status != 0 || at == std::string::npos ||
        out.find("sheets: " + std::to_string(kSheets)) == std::string::npos) {
        std::fprintf(stderr, "station_bench: the run failed:\n%s", out.c_str());
        return 0;
    }
    if (images &&
        std::distance(fs::directory_iterator(dir / "img"), fs::directory_iterator()) != kSheets) {
        std::fprintf(stderr, "station_bench: not every picture was written\n");
        return 0;
    }
    return std::atof(out.c_str() + at + 17);
}

// The picture of each sheet as the station makes it: copied from the sheet on the reading
// thread, then drawn and written (on the worker). The mean time of each part and the bytes.
bool TimePictures(const quil::CForm& form, const Deck& deck, const fs::path& dir) {
    using Clock = std::chrono::steady_clock;
    auto image = std::make_unique<quil::CSheetImage>();
    auto sheet = std::make_unique<quil::CSheetResult>();
    double copyMs = 0, writeMs = 0, bytes = 0;
    for (const quil::sim::DeckSheet& s : deck.sheets) {
        std::copy(s.block1.cells.begin(), s.block1.cells.end(), image->cells);
        image->rows = s.block1.rows;
        image->columns = s.block1.columns;
        sheet->Make(&form, form.letter, 0, *image);
        const fs::path path = dir / "one.png";
        std::string error;
        const auto start = Clock::now();
        const quil::cli::SheetDrawing drawing = quil::cli::DrawingOf(*sheet);
        const auto copied = Clock::now();
        if (!quil::cli::WriteSheetPicture(path.string(), drawing, &error)) {
            std::fprintf(stderr, "station_bench: %s\n", error.c_str());
            return false;
        }
        copyMs += std::chrono::duration<double, std::milli>(copied - start).count();
        writeMs += std::chrono::duration<double, std::milli>(Clock::now() - copied).count();
        bytes += static_cast<double>(fs::file_size(path));
    }
    std::printf(
        "one picture: %.3f ms copying the sheet (reading thread), %.2f ms drawing and "
        "writing (worker), %.1f KB\n",
        copyMs / kSheets, writeMs / kSheets, bytes / kSheets / 1024);
    return true;
}

}  // namespace

int main() {
    quil::CFormSet forms;
    std::string error;
    const std::string formPath = std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt";
    if (!quil::sim::LoadForms(formPath, forms, &error)) {
        std::fprintf(stderr, "station_bench: %s\n", error.c_str());
        return 1;
    }
    Deck deck;
    if (!MakeDeck(*quil::sim::FindForm(forms, 'A'), deck)) return 1;
    char pattern[] = "/tmp/quil-station-bench-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    if (!TimePictures(*quil::sim::FindForm(forms, 'A'), deck, dir)) return 1;

    double plain = 0, pictures = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double a = Run(deck, dir, false), b = Run(deck, dir, true);
        if (a <= 0 || b <= 0) {
            fs::remove_all(dir);
            return 1;
        }
        plain += a / kRounds;
        pictures += b / kRounds;
    }
    fs::remove_all(dir);
    const double wire = 3600.0 * 1000.0 * kSheets / deck.boundMs;
    const double cost = 1.0 - pictures / plain;
    std::printf("%-22s %10s %12s\n", "station, 115200 baud", "sheets/h", "of the wire");
    std::printf("%-22s %10.0f %11.1f%%\n", "the wire's bound", wire, 100.0);
    std::printf("%-22s %10.0f %11.1f%%\n", "--csv", plain, 100.0 * plain / wire);
    std::printf("%-22s %10.0f %11.1f%%\n", "--csv --images", pictures, 100.0 * pictures / wire);
    std::printf("pictures cost %.2f %% of the throughput (goal <= %.0f %%)\n", 100.0 * cost,
                100.0 * kGoal);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (cost > kGoal) std::printf("station_bench: above the goal\n");
    return 0;
}
