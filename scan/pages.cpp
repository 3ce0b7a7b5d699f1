// Decoding image files with OpenCV's codecs.
#include "scan/pages.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace quil::scan {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool Take(const cv::Mat& mat, CPage& page, std::string& error) {
    if (mat.empty() || mat.depth() != CV_8U || mat.channels() != 3) {
        error = "not a picture quil can read";
        return false;
    }
    if (static_cast<long>(mat.cols) * mat.rows > kMostPixels) {
        error =
            "the page has more than " + std::to_string(kMostPixels / 1000000) + " million pixels";
        return false;
    }
    page.width = mat.cols;
    page.height = mat.rows;
    page.pixels.resize(static_cast<std::size_t>(mat.cols) * mat.rows * 3);
    for (int y = 0; y < mat.rows; ++y)
        std::memcpy(page.pixels.data() + static_cast<std::size_t>(y) * mat.cols * 3, mat.ptr(y),
                    static_cast<std::size_t>(mat.cols) * 3);
    return true;
}

// OpenCV's decoders refuse a picture whose header claims more pixels than this, before they
// allocate for it; it reads the limit once, at its first decode.
void LimitDecoding() {
    static const bool set = [] {
        setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(kMostPixels).c_str(), 1);
        return true;
    }();
    (void)set;
}

bool Readable(const std::string& path, std::string& error) {
    if (std::ifstream(path, std::ios::binary).good()) return true;
    error = path + ": cannot be opened";
    return false;
}

}  // namespace

bool IsTiff(const std::string& path) {
    const std::string p = Lower(path);
    return (p.size() > 4 && p.compare(p.size() - 4, 4, ".tif") == 0) ||
           (p.size() > 5 && p.compare(p.size() - 5, 5, ".tiff") == 0);
}

bool IsImagePath(const std::string& path) {
    const std::string p = Lower(path);
    for (const char* ext : {".png", ".jpg", ".jpeg", ".tif", ".tiff"}) {
        const std::size_t n = std::strlen(ext);
        if (p.size() > n && p.compare(p.size() - n, n, ext) == 0) return true;
    }
    return false;
}

int CountPages(const std::string& path, std::string& error) {
    if (!Readable(path, error)) return 0;
    LimitDecoding();
    std::size_t n = 0;
    try {
        n = cv::imcount(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        n = 0;
    }
    if (n == 0) {
        error = path + ": not a picture quil can read";
        return 0;
    }
    return static_cast<int>(std::min<std::size_t>(n, kMostPages));
}

bool LoadPage(const std::string& path, int index, CPage& page, std::string& error) {
    if (!Readable(path, error)) return false;
    LimitDecoding();
    std::vector<cv::Mat> mats;
    try {
        if (index == 0 && !IsTiff(path))
            mats.push_back(cv::imread(path, cv::IMREAD_COLOR));
        else if (!cv::imreadmulti(path, mats, index, 1, cv::IMREAD_COLOR))
            mats.clear();
    } catch (const cv::Exception& e) {
        mats.clear();
    }
    if (mats.size() != 1 || !Take(mats[0], page, error)) {
        error = path + ": " + (error.empty() ? "not a picture quil can read" : error);
        return false;
    }
    return true;
}

}  // namespace quil::scan
