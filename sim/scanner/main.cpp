// quil-scanner: writes synthetic scans of a form's printable sheet, each with its ground truth.
//   quil-scanner FORM DIR [--set clean|photocopy|phone] [--sheets N] [--seed S] [--paper P]
//                [--form L] [--id ID]   (ID: printed as a QR code; "{sheet}" is each page's number)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "scan/drawing.h"
#include "sim/forms.h"
#include "sim/scanner/scanner.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: quil-scanner FORM DIR [--set clean|photocopy|phone] [--sheets N] "
                 "[--seed S] [--paper A4|letter] [--form L] [--id ID]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quil;
    if (argc < 3) return Usage();
    const std::string formPath = argv[1], dir = argv[2];
    std::string set = "clean", letter = "A", id;
    scan::CPrintSettings settings;
    long sheets = 10;
    unsigned long seed = 1;
    // Options come in pairs after FORM and DIR, so the loop stops before a last word without a
    // partner. The parity test below catches that word: three words plus whole pairs make argc
    // odd, and an even argc means a stray one.
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--set")
            set = value;
        else if (key == "--sheets")
            sheets = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "--seed")
            seed = std::strtoul(value.c_str(), nullptr, 10);
        else if (key == "--paper")
            settings.paper = value;
        else if (key == "--form" && value.size() == 1)
            letter = value;
        else if (key == "--id" && !value.empty())
            id = value;
        else
            return Usage();
    }
    // strtol gives 0 for text that is not a number, so "--sheets abc" is refused here as well.
    if (argc % 2 == 0 || sheets < 1 || sheets > 100000) return Usage();
    auto forms = std::make_unique<CFormSet>();
    std::string error;
    if (!sim::LoadForms(formPath, *forms, &error)) {
        std::fprintf(stderr, "quil-scanner: %s\n", error.c_str());
        return 1;
    }
    const CForm* form = sim::FindForm(*forms, letter[0]);
    // Set before LayOut, which takes the settings and so must know whether an ID is to be printed.
    settings.id = !id.empty();
    scan::CSheetLayout layout;
    if (form == nullptr || !scan::LayOut(*form, settings, layout, error)) {
        std::fprintf(stderr, "quil-scanner: %s\n",
                     form == nullptr ? ("no form " + letter).c_str() : error.c_str());
        return 1;
    }
    std::error_code ec;
    // A failure is not reported here; it shows when WritePage cannot write the first page.
    std::filesystem::create_directories(dir, ec);
    // One generator serves all pages in turn, so with the same seed and options a longer run
    // begins with the pages of a shorter one.
    std::mt19937 rng(static_cast<uint32_t>(seed));
    for (long k = 1; k <= sheets; ++k) {
        sim::scanner::Degrade degrade;
        sim::scanner::FillMix mix;
        // Each page gets its own draw from the set. An unknown name is therefore noticed only on
        // the first page, and ends the run with the usage exit code.
        if (!sim::scanner::DrawSet(set, rng, degrade, mix)) {
            std::fprintf(stderr, "quil-scanner: no set %s (clean, photocopy, phone)\n",
                         set.c_str());
            return 64;
        }
        sim::scanner::Page page;
        sim::scanner::ChooseFills(*form, layout, mix, rng, page);
        // The ID must be in the page before Render, which copies it into the texts of the sheet.
        page.id = scan::IdOfCopy(id, static_cast<int>(k));
        sim::scanner::Render(layout, degrade, rng, page);
        char name[64];
        // The extension follows the same test as Render's JPEG step. For PNG pages it also matters
        // to WritePage, because imwrite picks the format from it.
        std::snprintf(name, sizeof name, "scan-%04ld.%s", k, degrade.jpeg > 0 ? "jpg" : "png");
        const std::string path = (std::filesystem::path(dir) / name).string();
        if (!sim::scanner::WritePage(path, page, degrade, error)) {
            std::fprintf(stderr, "quil-scanner: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
