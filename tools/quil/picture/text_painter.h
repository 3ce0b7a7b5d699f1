// Text in pictures, drawn by FreeType from a real font (DejaVu Sans by default).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/quil/picture/pixels.h"

namespace quil::cli {

// The font file: $QUIL_FONT when set, else the DejaVu Sans of the fonts-dejavu-core package.
std::string FontPath();

// Each glyph is loaded, hinted and rendered once per pixel size and kept: a label draws from
// the cache. The painter may be used from several threads at once.
class TextPainter {
  public:
    // The program's one painter, opened on first use. Without a usable font it draws nothing
    // (and says so once on standard error).
    static TextPainter& Shared();
    ~TextPainter();
    TextPainter(const TextPainter&) = delete;
    TextPainter& operator=(const TextPainter&) = delete;

    bool Ready() const { return face_ != nullptr; }
    // Width in pixels of the text at `size` pixels.
    int Width(const std::string& text, int size);
    // Draws the text with the left end of its baseline at (x, y).
    void Draw(Pixels& pixels, int x, int y, const std::string& text, int size, Colour colour);
    // Draws the text centred on (cx, cy).
    void DrawCentred(Pixels& pixels, int cx, int cy, const std::string& text, int size,
                     Colour colour);

  private:
    struct Glyph {
        bool loaded = false;  // false: the font has no such glyph; it is skipped
        long advance = 0;     // 26.6 pixels
        int left = 0, top = 0, width = 0, rows = 0;
        std::vector<uint8_t> cover;  // rows x width
    };
    static constexpr int kFirst = 0x20, kGlyphs = 0x7F - 0x20;  // printable ASCII
    using Sized = std::array<std::unique_ptr<Glyph>, kGlyphs>;

    TextPainter();
    // The glyph of `c` at `size` pixels (both as the painter clamps them), loaded on first use.
    const Glyph& Find(int size, char c);
    std::mutex lock_;
    std::vector<std::unique_ptr<Sized>> sizes_;  // by pixel size
    void* library_ = nullptr;                    // FT_Library
    void* face_ = nullptr;                       // FT_Face
};

}  // namespace quil::cli
