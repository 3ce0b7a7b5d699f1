// Text in pictures, drawn by FreeType from a real font (DejaVu Sans by default).
#pragma once

#include <string>

#include "tools/quil/picture/pixels.h"

namespace quil::cli {

// The font file: $QUIL_FONT when set, else the DejaVu Sans of the fonts-dejavu-core package.
std::string FontPath();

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
    TextPainter();
    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
};

}  // namespace quil::cli
