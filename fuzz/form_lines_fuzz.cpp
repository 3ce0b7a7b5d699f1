// Form files and single form lines through the form set, completion and validation.
//
// The first byte picks the path: 0 loads the rest as a form file (through a memory file, by
// path, as KQ_LoadForm does), 1 hands each line to AddFormLine, 2 to TakeFormLine (the path of
// OmrS), 3 to the form set's AddLine directly and then completes the side like a file load.
// No port is in use, so every download fails with code 8 and sends nothing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "api/reader.h"
#include "form/form_file.h"
#include "form/form_line.h"
#include "fuzz_forms.h"
#include "protocol/commands.h"

using namespace quil;

namespace {

void LoadAsFile(CReader& reader, const uint8_t* data, size_t size) {
    static int fd = memfd_create("quil-form", 0);
    if (fd < 0) fuzz::Broken("memfd_create");
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        fuzz::Broken("memory file");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const bool loaded = reader.LoadForm(path.c_str());
    // Without a port a load can only fail: at a line, at validation, or at the download.
    if (loaded) fuzz::Broken("a load without a port reported success");
    if (!fuzz::Terminated(reader.loadReport.stopText, sizeof reader.loadReport.stopText))
        fuzz::Broken("stop text not terminated");
    if (reader.loadReport.error == 0 && reader.lastError != 8)
        fuzz::Broken("validated load without a port did not fail with code 8");
}

template <typename F>
void EachLine(const uint8_t* data, size_t size, F&& f) {
    std::string line;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            f(line.c_str());
            line.clear();
        } else {
            line.push_back(static_cast<char>(data[i]));
        }
    }
}

void Render(const CFormSet& set) {
    char out[64];
    for (const CForm& f : set.forms) {
        for (const COptionList& o : f.optionLists.entries)
            if (o.used) ToLine(o, out, sizeof out);
        for (const CTestLine& t : f.testLines.entries)
            if (t.used) ToLine(t, out, sizeof out);
        ToLine(f.levels, out, sizeof out);
        ToLine(f.layout, out, sizeof out);
    }
    uint8_t block[proto::kFormBlockSize];
    if (proto::FrameFormDownload(set.block.Payload(), block) != proto::kFormBlockSize)
        fuzz::Broken("block size");
    if (block[0] != 0xFA || block[1] != 0x21) fuzz::Broken("block head");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::CFreshReader reader;
    const uint8_t mode = data[0] % 4;
    ++data, --size;
    switch (mode) {
        case 0:
            LoadAsFile(*reader, data, size);
            break;
        case 1:
            EachLine(data, size, [&](const char* l) { reader->AddFormLine(l); });
            break;
        case 2:
            EachLine(data, size, [&](const char* l) { reader->TakeFormLine(l); });
            break;
        default:
            EachLine(data, size, [&](const char* l) {
                // AddLine holds the line in a 256-byte buffer's worth; longer lines never get
                // here from the loaders.
                if (std::strlen(l) <= static_cast<size_t>(kMaxLineText) && IsFormLine(l))
                    reader->formSet.AddLine(fuzz::kSideA, l);
            });
            CompleteSide(reader->formSet, fuzz::kSideA);
            reader->formSet.Validate(fuzz::kSideA);
            break;
    }
    fuzz::CheckFormSet(reader->formSet);
    Render(reader->formSet);
    return 0;
}
