// Sheet data frames through decoding, matching and the result text of a loaded sample form.
//
// Byte 0: bit 0 picks the sample form (exam.txt or two-forms.txt); bit 1 asks for the CRC to
// be set right over the payload the head announces, so that the fuzzer gets past the check
// and into the run expansion, the unpacking and the recognition behind it; bit 2 says that a
// form file of its own comes first, up to a zero byte, instead of the sample form (odd field
// geometry: joined fields without an end, fields beyond the text buffer). The rest is the
// frame: decoded on its own (an exact-size copy, so a read past its end is reported), then
// sent as the reply to a read transaction, after which the result text is fetched in every
// result type and the raster is copied out by system command 25.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/reader.h"
#include "fuzz_forms.h"
#include "protocol/crc16.h"

using namespace quil;

namespace {

// Answers the status request with "sheet read", then delivers the frame as it is asked for.
class CFramePort : public CPort {
  public:
    explicit CFramePort(const std::vector<uint8_t>& frame) : frame_(frame) {}
    int32_t Open() override { return handle = 1; }
    int DoClose() override { return handle = 0, 1; }
    int DoPurge() override { return 1; }
    int DoWrite(const uint8_t*, int count) override { return count; }
    int DoGetInCount() override { return 0; }
    int DoRead(uint8_t* buffer, int count, int) override {
        if (++reads_ > 64) fuzz::Broken("endless read loop on a silent reader");
        if (!statusSent_) {
            static const uint8_t kStatus[] = {0xFB, 0x24, 0x00, 0x00};
            statusSent_ = true;
            const int n = count < 4 ? count : 4;
            std::memcpy(buffer, kStatus, static_cast<size_t>(n));
            return n;
        }
        int n = 0;
        while (n < count && pos_ < frame_.size()) buffer[n++] = frame_[pos_++];
        return n;
    }

  private:
    const std::vector<uint8_t>& frame_;
    size_t pos_ = 0;
    bool statusSent_ = false;
    int reads_ = 0;
};

void FixCrc(std::vector<uint8_t>& f) {
    if (f.size() < 10) return;
    const size_t length = (f[4] | (f[5] << 8)) + (f[8] | (f[9] << 8));
    if (10 + length + 2 > f.size() || length > 0xFFFF) return;
    const uint16_t crc = Crc16(f.data() + 10, static_cast<uint16_t>(length), 0);
    f[10 + length] = static_cast<uint8_t>(crc);
    f[11 + length] = static_cast<uint8_t>(crc >> 8);
}

// Loads a form file given as bytes, through a memory file, as a file load does before its
// download. False when the side does not validate.
bool LoadOwnForm(CReader& reader, const uint8_t* data, size_t size) {
    static int fd = memfd_create("quil-sheet-form", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        fuzz::Broken("memory file");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return LoadFormFile(reader.formSet, fuzz::kSideA, path.c_str(), reader.loadReport);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data, --size;
    fuzz::CFreshReader reader;
    if (mode & 4) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
        if (end == nullptr) return 0;
        if (!LoadOwnForm(*reader, data, static_cast<size_t>(end - data))) return 0;
        size -= static_cast<size_t>(end - data) + 1;
        data = end + 1;
    } else {
        fuzz::LoadSampleForm(*reader, (mode & 1) ? "two-forms.txt" : "exam.txt");
    }
    std::vector<uint8_t> frame(data, data + size);
    if (mode & 2) FixCrc(frame);

    {
        auto exact = std::make_unique<uint8_t[]>(frame.size() + 1);
        if (!frame.empty()) std::memcpy(exact.get(), frame.data(), frame.size());
        reader->image.Decode(exact.get(), static_cast<int>(frame.size()));
        for (int row = -1; row <= reader->image.rows + 1; row += 7)
            for (int column = -1; column <= reader->image.columns + 1; column += 5) {
                const int v = reader->image.CellAt(row, column);
                if (v < -1 || v > 15) fuzz::Broken("cell intensity");
            }
    }

    CFramePort port(frame);
    reader->portHandle = port.Open();
    reader->port = &port;
    const bool read = reader->ReadSheet();
    if (read && reader->lastError != 0) fuzz::Broken("a read that succeeded left an error code");

    std::vector<char> text(CReader::kWorkSize + 3);
    for (int type = 0; type <= 3; ++type) {
        const int n = reader->GetResult(text.data(), type);
        if (n > CReader::kWorkSize + 2) fuzz::Broken("result text longer than its buffer");
        if (n >= 0 && text[static_cast<size_t>(n)] != '\0') fuzz::Broken("result not ended");
    }
    const CSheetImage& image = reader->image;
    if (image.rows < 0 || image.columns < 0 ||
        image.rows * image.columns > CSheetImage::kCellCapacity) {
        // An image that claims more cells than it holds must not be dumped.
        std::vector<uint8_t> raster(2 + CSheetImage::kCellCapacity);
        if (reader->SysCmd(25, raster.data())) fuzz::Broken("raster larger than the image");
    } else {
        std::vector<uint8_t> raster(static_cast<size_t>(2 + image.rows * image.columns));
        reader->SysCmd(25, raster.data());
    }
    reader->port = nullptr;
    return 0;
}
