// Decoding image files with OpenCV's codecs.
#include "scan/pages.h"

#include <algorithm>
#include <cctype>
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

bool Take(const cv::Mat& mat, std::vector<CPage>& pages, std::string& error) {
    if (mat.empty() || mat.depth() != CV_8U || mat.channels() != 3) {
        error = "not a picture quil can read";
        return false;
    }
    if (static_cast<long>(mat.cols) * mat.rows > kMostPixels) {
        error =
            "the page has more than " + std::to_string(kMostPixels / 1000000) + " million pixels";
        return false;
    }
    CPage page;
    page.width = mat.cols;
    page.height = mat.rows;
    page.pixels.resize(static_cast<std::size_t>(mat.cols) * mat.rows * 3);
    for (int y = 0; y < mat.rows; ++y)
        std::memcpy(page.pixels.data() + static_cast<std::size_t>(y) * mat.cols * 3, mat.ptr(y),
                    static_cast<std::size_t>(mat.cols) * 3);
    pages.push_back(std::move(page));
    return true;
}

}  // namespace

bool IsImagePath(const std::string& path) {
    const std::string p = Lower(path);
    for (const char* ext : {".png", ".jpg", ".jpeg", ".tif", ".tiff"}) {
        const std::size_t n = std::strlen(ext);
        if (p.size() > n && p.compare(p.size() - n, n, ext) == 0) return true;
    }
    return false;
}

bool LoadPages(const std::string& path, std::vector<CPage>& pages, std::string& error) {
    pages.clear();
    if (!std::ifstream(path, std::ios::binary).good()) {
        error = path + ": cannot be opened";
        return false;
    }
    std::vector<cv::Mat> mats;
    try {
        const std::string p = Lower(path);
        const bool tiff = p.size() > 4 && (p.compare(p.size() - 4, 4, ".tif") == 0 ||
                                           p.compare(p.size() - 5, 5, ".tiff") == 0);
        if (tiff) {
            if (!cv::imreadmulti(path, mats, cv::IMREAD_COLOR)) mats.clear();
        } else {
            mats.push_back(cv::imread(path, cv::IMREAD_COLOR));
        }
    } catch (const cv::Exception& e) {
        error = path + ": " + e.what();
        return false;
    }
    if (mats.empty()) {
        error = path + ": not a picture quil can read";
        return false;
    }
    for (const cv::Mat& mat : mats) {
        if (!Take(mat, pages, error)) {
            error = path + ": " + error;
            return false;
        }
    }
    return true;
}

}  // namespace quil::scan
