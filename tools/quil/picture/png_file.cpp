#include "tools/quil/picture/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quil::cli {

namespace {

// libpng reports failures by longjmp: nothing with a destructor lives in this frame.
bool WriteRows(std::FILE* file, const Pixels& p) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < p.height; ++y)
        png_write_row(png, &p.rgb[static_cast<std::size_t>(y) * p.width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePngFile(const std::string& path, const Pixels& pixels, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteRows(file, pixels);
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return true;
    if (error) *error = path + ": the PNG could not be written";
    return false;
}

}  // namespace quil::cli
