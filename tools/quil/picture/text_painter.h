// Text in pictures, drawn by FreeType from a real font (DejaVu Sans by default).
#pragma once

#include <string>

#include "tools/quil/picture/pixels.h"

namespace quil::cli {

// The font file: $QUIL_FONT when set, else the DejaVu Sans of the fonts-dejavu-core package.
std::string FontPath();

class CTextPainter {
  public:
    // The program's one painter, opened on first use. Without a usable font it draws nothing
    // (and says so once on standard error).
    static CTextPainter& Shared();
    ~CTextPainter();
    CTextPainter(const CTextPainter&) = delete;
    CTextPainter& operator=(const CTextPainter&) = delete;

    bool Ready() const { return face_ != nullptr; }
    // Width in pixels of the text at `size` pixels.
    int Width(const std::string& text, int size);
    // Draws the text with the left end of its baseline at (x, y).
    void Draw(CPixels& pixels, int x, int y, const std::string& text, int size, CColour colour);
    // Draws the text centred on (cx, cy).
    void DrawCentred(CPixels& pixels, int cx, int cy, const std::string& text, int size,
                     CColour colour);

  private:
    CTextPainter();
    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
};

}  // namespace quil::cli
