/*
 * Draws text into a picture from FreeType glyphs, which are rendered at first use and kept by size
 * and character. The shared painter opens the library and the font once; if it is not ready, Width
 * gives 0 and the drawing methods do nothing. Width and Draw clamp the size before calling Find,
 * and both add up advances in FreeType's units of 1/64 pixel.
 */
#include "tools/quil/picture/text_painter.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/quil/platform.h"

namespace quil::cli {

namespace {

constexpr int kMinSize = 4, kMaxSize = 96;

FT_Face Face(void* face) { return static_cast<FT_Face>(face); }

// Bytes outside printable ASCII are drawn as '?': labels are bytes, not text of a known code.
FT_ULong GlyphOf(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F ? u : '?';
}

int Clamp(int size) { return size < kMinSize ? kMinSize : (size > kMaxSize ? kMaxSize : size); }

}  // namespace

std::string FontPath() {
    const char* chosen = std::getenv("QUIL_FONT");
    return chosen != nullptr && *chosen != '\0' ? chosen : DefaultFontPath();
}

TextPainter& TextPainter::Shared() {
    static TextPainter painter;
    return painter;
}

TextPainter::TextPainter() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return;
    // Stored before the font is opened, so the destructor releases the library even when the font
    // fails.
    library_ = library;
    FT_Face face = nullptr;
    const std::string path = FontPath();
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "quil: no usable font at %s; pictures are drawn without text\n",
                     path.c_str());
        return;
    }
    face_ = face;
}

TextPainter::~TextPainter() {
    // The face goes first, because closing the library also destroys the faces opened from it.
    if (face_ != nullptr) FT_Done_Face(Face(face_));
    if (library_ != nullptr) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

// The size indexes the table directly, so it must already be clamped to kMaxSize. The lock covers
// the table and the one face, whose glyph slot is overwritten by each load. The returned reference
// outlives the lock because each glyph has its own allocation and is not changed once filled.
const TextPainter::Glyph& TextPainter::Find(int size, char c) {
    std::lock_guard<std::mutex> hold(lock_);
    if (sizes_.empty()) sizes_.resize(kMaxSize + 1);
    std::unique_ptr<Sized>& sized = sizes_[static_cast<std::size_t>(size)];
    if (!sized) sized = std::make_unique<Sized>();
    std::unique_ptr<Glyph>& glyph = (*sized)[GlyphOf(c) - kFirst];
    if (glyph) return *glyph;
    // Stored before loading, so a character that fails is remembered as not loaded and is not
    // tried again.
    glyph = std::make_unique<Glyph>();
    FT_Face face = Face(face_);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    if (FT_Load_Char(face, GlyphOf(c), FT_LOAD_RENDER) != 0) return *glyph;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& b = g->bitmap;
    glyph->loaded = true;
    glyph->advance = g->advance.x;
    glyph->left = g->bitmap_left;
    glyph->top = g->bitmap_top;
    // The advance is already set here, so a space, which has no bitmap, still moves the pen.
    if (b.pitch < 0 || b.buffer == nullptr) return *glyph;  // no coverage we can read
    glyph->width = static_cast<int>(b.width);
    glyph->rows = static_cast<int>(b.rows);
    glyph->cover.resize(static_cast<std::size_t>(b.width) * b.rows);
    // Copied row by row because the bitmap's pitch may exceed its width, while the cover is
    // packed.
    for (unsigned row = 0; row < b.rows; ++row)
        std::memcpy(&glyph->cover[static_cast<std::size_t>(row) * b.width],
                    b.buffer + static_cast<std::size_t>(row) * static_cast<unsigned>(b.pitch),
                    b.width);
    return *glyph;
}

int TextPainter::Width(const std::string& text, int size) {
    if (!Ready()) return 0;
    size = Clamp(size);
    long width = 0;
    for (char c : text) {
        const Glyph& g = Find(size, c);
        if (g.loaded) width += g.advance;
    }
    // Divided only after summing, to keep the fractions: three advances of 416 units give 19
    // pixels, where cutting each one first would give 18.
    return static_cast<int>(width / 64);
}

void TextPainter::Draw(Pixels& pixels, int x, int y, const std::string& text, int size,
                       Colour colour) {
    if (!Ready()) return;
    size = Clamp(size);
    long pen = static_cast<long>(x) * 64;
    for (char c : text) {
        const Glyph& g = Find(size, c);
        if (!g.loaded) continue;
        const int left = static_cast<int>(pen / 64) + g.left, top = y - g.top;
        for (int row = 0; row < g.rows; ++row)
            for (int col = 0; col < g.width; ++col) {
                const unsigned char cover =
                    g.cover[static_cast<std::size_t>(row) * static_cast<std::size_t>(g.width) +
                            static_cast<std::size_t>(col)];
                if (cover != 0) pixels.Blend(left + col, top + row, colour, cover / 255.0);
            }
        pen += g.advance;
    }
}

void TextPainter::DrawCentred(Pixels& pixels, int cx, int cy, const std::string& text, int size,
                              Colour colour) {
    if (!Ready()) return;
    // Digits and capitals stand about 0.73 of the pixel size above the baseline.
    const int ascent = static_cast<int>(Clamp(size) * 0.73 + 0.5);
    // At size 12 the ascent is 9, so the baseline lies 4 pixels below cy.
    Draw(pixels, cx - Width(text, size) / 2, cy + ascent / 2, text, size, colour);
}

}  // namespace quil::cli
