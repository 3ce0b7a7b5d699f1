// An RGB picture in memory, 3 bytes a pixel, row by row from the top.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quil::cli {

struct Colour {
    uint8_t r, g, b;
};

struct Pixels {
    int width = 0, height = 0;
    uint8_t* rgb = nullptr;  // width * height * 3 bytes, not owned

    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // Mixes `colour` into the pixel by `share` (0..1); outside the picture nothing happens.
    void Blend(int x, int y, Colour colour, double share) {
        if (!Inside(x, y)) return;
        uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        const uint8_t c[3] = {colour.r, colour.g, colour.b};
        for (int i = 0; i < 3; ++i)
            p[i] = static_cast<uint8_t>(p[i] * (1 - share) + c[i] * share + 0.5);
    }
    void FillRect(int x0, int y0, int w, int h, Colour colour, double share = 1.0) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) Blend(x, y, colour, share);
    }
    void FrameRect(int x0, int y0, int w, int h, int thickness, Colour colour) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                const int edge =
                    std::min(std::min(x - x0, y - y0), std::min(x0 + w - 1 - x, y0 + h - 1 - y));
                if (edge < thickness) Blend(x, y, colour, 1.0);
            }
    }
};

// A picture that owns its pixels, white to begin with.
struct OwnedPixels {
    std::vector<uint8_t> data;
    Pixels view;
    OwnedPixels(int width, int height) : data(static_cast<std::size_t>(width) * height * 3, 255) {
        view.width = width;
        view.height = height;
        view.rgb = data.data();
    }
};

}  // namespace quil::cli
