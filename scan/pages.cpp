// Decoding image files with OpenCV's codecs.
#include "scan/pages.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace quil::scan {

namespace {

// Turns a picture file or a PDF into CPage buffers of packed blue, green and red bytes. CountPages
// and LoadPage first probe that the file opens, then choose by its name: a .pdf goes to poppler,
// the rest to OpenCV once LimitDecoding has set the pixel limit. Both routes of LoadPage end in
// Take, which checks the decoded matrix and copies it, so the page outlives the decoder's buffers.
// No open document is kept between calls, so each page load opens the file again.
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
    // Widened before multiplying, since two int sides can pass int's range. A picture of exactly
    // kMostPixels is still taken.
    if (static_cast<long>(mat.cols) * mat.rows > kMostPixels) {
        error =
            "the page has more than " + std::to_string(kMostPixels / 1000000) + " million pixels";
        return false;
    }
    page.width = mat.cols;
    page.height = mat.rows;
    page.pixels.resize(static_cast<std::size_t>(mat.cols) * mat.rows * 3);
    // Copied row by row because a Mat's rows may be padded, while CPage::View gives a stride of
    // exactly 3 * width.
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

// A PDF's pages are rendered at this resolution: a scanner's PDF is a picture of each page.
constexpr double kPdfDpi = 200;

// A locked document still loads, so the null check alone would let it through; it is refused
// separately with its own reason.
std::unique_ptr<poppler::document> OpenPdf(const std::string& path, std::string& error) {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc) {
        error = path + ": not a PDF quil can read";
        return nullptr;
    }
    if (doc->is_locked()) {
        error = path + ": the PDF is locked with a password";
        return nullptr;
    }
    return doc;
}

bool RenderPdfPage(const std::string& path, int index, CPage& page, std::string& error) {
    const std::unique_ptr<poppler::document> doc = OpenPdf(path, error);
    if (!doc) return false;
    // Both an index past the end and a page poppler cannot create leave p null. The message counts
    // from 1, so index 0 is reported as page 1.
    const std::unique_ptr<poppler::page> p(index < doc->pages() ? doc->create_page(index)
                                                                : nullptr);
    if (!p) {
        error = path + ": no page " + std::to_string(index + 1);
        return false;
    }
    const poppler::rectf box = p->page_rect();
    // The page box is in points, 72 to the inch, so the size is known before any pixel is
    // allocated: A4, about 595 x 842 points, becomes about 1653 x 2339 pixels, or 3.9 million.
    if (box.width() / 72 * kPdfDpi * box.height() / 72 * kPdfDpi > kMostPixels) {
        error = path + ": the page is too large to render";
        return false;
    }
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    const poppler::image img = renderer.render_page(p.get(), kPdfDpi, kPdfDpi);
    if (!img.is_valid() || img.format() != poppler::image::format_argb32) {
        error = path + ": page " + std::to_string(index + 1) + " cannot be rendered";
        return false;
    }
    // An argb32 pixel is one 32-bit word, which a little-endian machine stores as blue, green,
    // red, alpha; hence BGRA below. The Mat only borrows img's bytes, so img must live until
    // cvtColor has filled bgr.
    const cv::Mat argb(img.height(), img.width(), CV_8UC4, const_cast<char*>(img.const_data()),
                       static_cast<std::size_t>(img.bytes_per_row()));
    cv::Mat bgr;
    cv::cvtColor(argb, bgr, cv::COLOR_BGRA2BGR);
    return Take(bgr, page, error);
}

bool Readable(const std::string& path, std::string& error) {
    if (std::ifstream(path, std::ios::binary).good()) return true;
    error = path + ": cannot be opened";
    return false;
}

}  // namespace

bool IsPdf(const std::string& path) {
    const std::string p = Lower(path);
    // The length test keeps size() - 4 from wrapping round on a short path.
    return p.size() > 4 && p.compare(p.size() - 4, 4, ".pdf") == 0;
}

bool IsTiff(const std::string& path) {
    const std::string p = Lower(path);
    return (p.size() > 4 && p.compare(p.size() - 4, 4, ".tif") == 0) ||
           (p.size() > 5 && p.compare(p.size() - 5, 5, ".tiff") == 0);
}

bool IsImagePath(const std::string& path) {
    const std::string p = Lower(path);
    for (const char* ext : {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".pdf"}) {
        const std::size_t n = std::strlen(ext);
        if (p.size() > n && p.compare(p.size() - n, n, ext) == 0) return true;
    }
    return false;
}

int CountPages(const std::string& path, std::string& error) {
    if (!Readable(path, error)) return 0;
    if (IsPdf(path)) {
        const std::unique_ptr<poppler::document> doc = OpenPdf(path, error);
        // A longer PDF is cut to its first kMostPages pages, not refused.
        return doc ? std::min(doc->pages(), kMostPages) : 0;
    }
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
    if (IsPdf(path)) return RenderPdfPage(path, index, page, error);
    LimitDecoding();
    std::vector<cv::Mat> mats;
    try {
        // imread reports failure with an empty Mat, which Take refuses below; imreadmulti is asked
        // for just the one page at index.
        if (index == 0 && !IsTiff(path))
            mats.push_back(cv::imread(path, cv::IMREAD_COLOR));
        else if (!cv::imreadmulti(path, mats, index, 1, cv::IMREAD_COLOR))
            mats.clear();
    } catch (const cv::Exception& e) {
        mats.clear();
    }
    if (mats.size() != 1 || !Take(mats[0], page, error)) {
        // Take's reasons do not name the file, so the path is put in front here.
        error = path + ": " + (error.empty() ? "not a picture quil can read" : error);
        return false;
    }
    return true;
}

}  // namespace quil::scan
