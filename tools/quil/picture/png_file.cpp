#include "tools/quil/picture/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quil::cli {

namespace {

// The pictures are flat colour in squares of a dozen pixels: each row mostly repeats the one
// above, which the Up filter turns into zeros, and a fast zlib level then loses little size
// (a sheet of the exam form: 45 KB in 5.4 ms against 37 KB in 19 ms at the default level
// with adaptive filters).
constexpr int kZlibLevel = 3;
constexpr std::size_t kPaletteSize = 256;
constexpr std::size_t kSlots = 1024;  // open addressing, at most a quarter used

// The picture as it will be stored: grey when every pixel is, indexed when it has at most
// 256 colours, else RGB. Either way it comes back out pixel for pixel.
struct Encoding {
    int colourType = PNG_COLOR_TYPE_RGB;
    std::vector<png_color> palette;
    std::vector<uint8_t> rows;      // one byte a pixel for grey and indexed pictures
    const uint8_t* rgba = nullptr;  // four bytes a pixel, for pictures with transparency
};

uint32_t Key(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

// The index of the colour, added when it is new; -1 once a 257th colour appears.
class Palette {
  public:
    Palette() : keys_(kSlots, kEmpty), index_(kSlots, 0) {}
    int IndexOf(uint32_t key, std::vector<png_color>& colours) {
        std::size_t at = (key * 2654435761u) % kSlots;
        while (keys_[at] != kEmpty && keys_[at] != key) at = (at + 1) % kSlots;
        if (keys_[at] == key) return index_[at];
        if (colours.size() == kPaletteSize) return -1;
        keys_[at] = key;
        index_[at] = static_cast<uint8_t>(colours.size());
        colours.push_back(png_color{static_cast<png_byte>(key >> 16),
                                    static_cast<png_byte>(key >> 8), static_cast<png_byte>(key)});
        return index_[at];
    }

  private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<uint32_t> keys_;
    std::vector<uint8_t> index_;
};

Encoding Choose(const Pixels& p) {
    Encoding e;
    const std::size_t count = static_cast<std::size_t>(p.width) * p.height;
    bool grey = true;
    for (std::size_t i = 0; i < count && grey; ++i)
        grey = p.rgb[i * 3] == p.rgb[i * 3 + 1] && p.rgb[i * 3] == p.rgb[i * 3 + 2];
    e.rows.resize(count);
    if (grey) {
        e.colourType = PNG_COLOR_TYPE_GRAY;
        for (std::size_t i = 0; i < count; ++i) e.rows[i] = p.rgb[i * 3];
        return e;
    }
    Palette palette;
    uint32_t last = 0xFFFFFFFFu;
    int lastIndex = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t key = Key(&p.rgb[i * 3]);
        if (key != last) {
            lastIndex = palette.IndexOf(key, e.palette);
            if (lastIndex < 0) {
                e.rows.clear();
                e.palette.clear();
                return e;
            }
            last = key;
        }
        e.rows[i] = static_cast<uint8_t>(lastIndex);
    }
    e.colourType = PNG_COLOR_TYPE_PALETTE;
    return e;
}

// libpng reports failures by longjmp: nothing with a destructor lives in this frame.
bool WriteRows(std::FILE* file, const Pixels& p, const Encoding& e) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height),
                 8, e.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (e.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, e.palette.data(), static_cast<int>(e.palette.size()));
    png_set_compression_level(png, kZlibLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    const bool packed = e.colourType != PNG_COLOR_TYPE_RGB;
    for (int y = 0; y < p.height; ++y)
        png_write_row(png, e.rgba != nullptr ? &e.rgba[static_cast<std::size_t>(y) * p.width * 4]
                           : packed          ? &e.rows[static_cast<std::size_t>(y) * p.width]
                                             : &p.rgb[static_cast<std::size_t>(y) * p.width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WriteEncoded(const std::string& path, const Pixels& pixels, const Encoding& encoding,
                  std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteRows(file, pixels, encoding);
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return true;
    if (error) *error = path + ": the PNG could not be written";
    return false;
}

}  // namespace

bool WritePngFile(const std::string& path, const Pixels& pixels, std::string* error) {
    return WriteEncoded(path, pixels, Choose(pixels), error);
}

bool WriteRgbaPngFile(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& rgba, std::string* error) {
    if (width < 1 || height < 1 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
        if (error) *error = path + ": the picture has no pixels";
        return false;
    }
    Encoding e;
    e.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    e.rgba = rgba.data();
    return WriteEncoded(path, Pixels{width, height, nullptr}, e, error);
}

}  // namespace quil::cli
