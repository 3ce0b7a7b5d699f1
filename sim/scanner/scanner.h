// The synthetic scanner: the printable sheet of a form rendered at a chosen resolution, its
// bubbles filled in known styles, then degraded as print-and-scan and phone photos degrade a
// page. Every page comes with its ground truth: the characters the reader would give for the
// same marks, field by field.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "scan/layout.h"

namespace quil::sim::scanner {

// How one option is filled.
enum class Fill : uint8_t {
    kNone,
    kDark,     // filled in dark pencil
    kCross,    // a cross over the bubble
    kTick,     // a tick
    kLight,    // filled in light pencil
    kFaint,    // filled very lightly: read, perhaps only by being near the field's peak
    kErasure,  // a mark rubbed out: residue that must never read as a mark
    kStray,    // a stray dot: not a mark
};
const char* FillName(Fill fill);
// Whether the reader should count the fill as a mark.
bool IsMark(Fill fill);

// Which fills a set of sheets uses and how often, in percent of the marks (the rest dark).
struct FillMix {
    int cross = 10, tick = 10, light = 10, faint = 0;
    int erasures = 10;  // percent of fields with residue on an unmarked option
    int strays = 5;     // percent of fields with a stray dot on an unmarked option
    int blanks = 15;    // percent of fields left blank
    int doubles = 3;    // percent of fields with two marks, both in the same fill
};

// How the page is degraded.
struct Degrade {
    double dpi = 300;
    double rotate = 0;              // degrees
    double scale = 1, stretch = 1;  // stretch: of the height against the width
    double shiftX = 0, shiftY = 0;  // mm
    double tiltX = 0, tiltY = 0;    // degrees of a camera tilted away from the page
    bool upsideDown = false;
    double blur = 0;           // Gaussian sigma, pixels
    double noise = 0;          // Gaussian sigma, 0..255
    double contrast = 1;       // 1 keeps it; 0.5 halves the span from paper to black
    double light = 0;          // uneven lighting: the darkest corner loses this share
    double exposure = 1;       // the whole picture's brightness, 1 as it is
    int jpeg = 0;              // 0: PNG; else the JPEG quality
    bool grey = false;         // a grey scan (no red channel to drop the print out)
    uint8_t background = 255;  // what lies around the page
};

// The sets of the benchmark and the tests: "clean", "photocopy", "phone"; a random draw of
// degradations within each set's ranges. False for an unknown name.
bool DrawSet(const std::string& name, std::mt19937& rng, Degrade& degrade, FillMix& mix);

struct Page {
    std::vector<uint8_t> pixels;  // blue, green, red
    int width = 0, height = 0;
    std::string truth;                     // the result characters the marks give, one per field
    std::vector<uint8_t> encoded;          // the JPEG file, when the page was degraded through one
    std::vector<std::vector<Fill>> fills;  // per field, per option of the layout's field
    std::string id;  // the ID printed as a QR code, when the layout has room for one
};

// Chooses the fills of every field at random (`mix`), and the truth the library's own grading
// gives for ideal marks of them.
void ChooseFills(const CForm& form, const scan::CSheetLayout& layout, const FillMix& mix,
                 std::mt19937& rng, Page& page);
// Renders the sheet with the page's fills and degrades it.
void Render(const scan::CSheetLayout& layout, const Degrade& degrade, std::mt19937& rng,
            Page& page);

// Writes the page as PNG or JPEG and its ground truth as TEXT beside it (PATH.truth).
bool WritePage(const std::string& path, const Page& page, const Degrade& degrade,
               std::string& error);

}  // namespace quil::sim::scanner
