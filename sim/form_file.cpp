/*
 * Reads a form file into side A of a form set, then completes and validates it. Each line that
 * passes the form-line test goes to the set's parser, and the first rejected line ends the load.
 * Nothing is rolled back on failure, so the set may then hold part of the file.
 */
#include "sim/form_file.h"

#include <cstring>
#include <fstream>

namespace quil::sim {
namespace {

constexpr int kSideA = 0;
constexpr char kFormLetters[] = "CDEFGHLMTX+*";

// The form-line test: longer than 4, a double quote first, a '/' somewhere, a form letter.
bool LooksLikeFormLine(const std::string& line) {
    // strchr also matches the terminating zero, so a zero second character is ruled out first.
    return line.size() > 4 && line[0] == '"' && line.find('/') != std::string::npos &&
           line[1] != '\0' && std::strchr(kFormLetters, line[1]) != nullptr;
}

}  // namespace

bool LoadFormFile(const std::string& path, CFormSet& set, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open the form file " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The file is opened in binary and getline strips only the newline, so CRLF files would
        // otherwise pass a trailing '\r' to the parser.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!LooksLikeFormLine(line)) continue;
        // Leaves room for the terminating zero within kLineBufferSize.
        if (line.size() >= kLineBufferSize) {
            if (error) *error = path + ":" + std::to_string(number) + ": form line too long";
            return false;
        }
        set.AddLine(kSideA, line.c_str());
        if (set.error > 0) {
            if (error)
                *error = path + ":" + std::to_string(number) + ": form line rejected with code " +
                         std::to_string(set.error);
            return false;
        }
    }
    // Completion waits until all lines are in, and Validate comes last so that it judges the
    // completed set.
    set.ResolveDefaultForm(kSideA);
    set.AddDefaultTLine(kSideA);
    set.InheritOptionLists(kSideA);
    set.InheritLevels(kSideA);
    set.InheritLayout(kSideA);
    set.InheritTestLines(kSideA);
    if (!set.Validate(kSideA)) {
        if (error) *error = path + ": no usable form (code " + std::to_string(set.error) + ")";
        return false;
    }
    return true;
}

const CForm* FindForm(const CFormSet& set, char letter) {
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& f = set.Form(kSideA, slot);
        if (f.defined && f.letter == letter) return &f;
    }
    return nullptr;
}

}  // namespace quil::sim
