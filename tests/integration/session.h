// A session of an application with a reader: the virtual reader served on a pseudo-terminal in
// a thread of this process, and the built shared library loaded with dlopen and driven only
// through its exported names. The library under test never sees the simulator's own copy of
// the core; the test reaches the reader's state through the simulator's C++ interface.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library.h"
#include "quil/quil.h"
#include "quil/quil_ext.h"
#include "sim/deck.h"
#include "sim/forms.h"
#include "sim/pty_transport.h"
#include "sim/reader_model.h"

namespace quil::test {

// Every export, typed from the public header and bound by name.
struct Api {
#define QUIL_EXPORT(name) decltype(&::name) name = nullptr;
#include "exports.inc"
#undef QUIL_EXPORT

    bool Bind(const Library& lib) {
        bool all = true;
#define QUIL_EXPORT(name)                     \
    name = lib.Get<decltype(&::name)>(#name); \
    all = all && name != nullptr;
#include "exports.inc"
#undef QUIL_EXPORT
        return all;
    }
};

// The extension's functions of the sheet, bound by name.
struct ExtApi {
    decltype(&::quil_sheet_info) sheetInfo = nullptr;
    decltype(&::quil_field_report) fieldReport = nullptr;
    decltype(&::quil_raster) raster = nullptr;
    decltype(&::quil_result) result = nullptr;
    decltype(&::quil_load_report_get) loadReport = nullptr;
    decltype(&::quil_error_message) errorMessage = nullptr;

    bool Bind(const Library& lib) {
        sheetInfo = lib.Get<decltype(sheetInfo)>("quil_sheet_info");
        fieldReport = lib.Get<decltype(fieldReport)>("quil_field_report");
        raster = lib.Get<decltype(raster)>("quil_raster");
        result = lib.Get<decltype(result)>("quil_result");
        loadReport = lib.Get<decltype(loadReport)>("quil_load_report_get");
        errorMessage = lib.Get<decltype(errorMessage)>("quil_error_message");
        return sheetInfo && fieldReport && raster && result && loadReport && errorMessage;
    }
};

inline std::string SourcePath(const std::string& relative) {
    return std::string(QUIL_SOURCE_DIR) + "/" + relative;
}

inline int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

// The virtual reader on its pseudo-terminal, with every request traced to a temporary file so
// a test can count what the library sent.
class VirtualLine {
  public:
    explicit VirtualLine(int baud = 0) {
        std::string pattern = ::testing::TempDir() + "quil-trace-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkstemp(name.data());
        if (fd >= 0) {
            tracePath = name.data();
            ::close(fd);
            // Appending: the serving thread's lines always go to the end, whatever a reader of
            // the file does meanwhile.
            trace = std::fopen(tracePath.c_str(), "a");
        }
        sim::TransportOptions options;
        options.baud = baud;
        options.trace = trace != nullptr;
        options.traceOut = trace;
        line = std::make_unique<sim::PtyTransport>(reader, options);
        line->SetReopenHandler([this](const std::string& path) {
            std::lock_guard<std::mutex> guard(pathLock);
            reopenedAt = path;
        });
    }
    ~VirtualLine() {
        Stop();
        if (trace) std::fclose(trace);
        if (!tracePath.empty()) std::remove(tracePath.c_str());
    }
    VirtualLine(const VirtualLine&) = delete;
    VirtualLine& operator=(const VirtualLine&) = delete;

    bool Start(std::string* error) {
        if (!line->Open(error) || !line->Start(error)) return false;
        PointLibraryHere();
        return true;
    }
    void Stop() { line->Stop(); }

    // The search of the library tries only the devices QUIL_SERIAL_PORTS names.
    void PointLibraryHere() { setenv("QUIL_SERIAL_PORTS", line->SlavePath().c_str(), 1); }
    std::string Path() const { return line->SlavePath(); }
    int Reopens() const { return line->Reopens(); }

    // How many requests with this code the reader has taken so far, from the trace.
    int Requests(uint8_t code) {
        std::FILE* in = trace ? std::fopen(tracePath.c_str(), "r") : nullptr;
        if (!in) return -1;
        char want[16];
        std::snprintf(want, sizeof want, "-> FA %02X", code);
        int count = 0;
        char text[1024];
        while (std::fgets(text, sizeof text, in))
            if (std::string(text).rfind(want, 0) == 0) ++count;
        std::fclose(in);
        return count;
    }

    sim::VirtualReader reader;

  private:
    std::string tracePath;
    std::FILE* trace = nullptr;
    std::unique_ptr<sim::PtyTransport> line;
    std::mutex pathLock;
    std::string reopenedAt;
};

// The forms of a file as the simulator paints them, and sheets painted from answer strings.
class Painter {
  public:
    bool Load(const std::string& path, std::string* error) {
        return sim::LoadForms(path, forms, error);
    }
    const CForm* Form(char letter) const { return sim::FindForm(forms, letter); }
    // The other defined forms of the set: their format marks stay light on a sheet of `letter`.
    std::vector<const CForm*> Others(char letter) const {
        std::vector<const CForm*> others;
        for (char l = 'A'; l <= 'Z'; ++l)
            if (l != letter && Form(l) != nullptr) others.push_back(Form(l));
        return others;
    }
    bool Paint(char letter, const std::string& answers, sim::SheetStyle style,
               sim::DeckSheet& sheet, std::string* error) const {
        const CForm* form = Form(letter);
        if (form == nullptr) {
            if (error) *error = std::string("no form ") + letter;
            return false;
        }
        style.others = Others(letter);
        sheet = sim::DeckSheet();
        sheet.label = answers;
        return sim::SynthesizeSheet(*form, answers, style, sheet.block1, error);
    }

    CFormSet forms;
};

// A session: the reader started, the library loaded and connected to it.
class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        line = std::make_unique<VirtualLine>(Baud());
        ASSERT_TRUE(line->Start(&error)) << error;
        lib = std::make_unique<Library>();
        ASSERT_TRUE(lib->Loaded()) << dlerror();
        ASSERT_TRUE(api.Bind(*lib));
        handle = api.KQ_Installed(0);
        ASSERT_NE(handle, 0) << "no reader found on " << line->Path();
    }
    // The library goes first: unloading it sends the clear exchange to a reader still there.
    void TearDown() override {
        Unload();
        if (line) line->Stop();
    }
    void Unload() {
        lib.reset();
        api = Api();
    }
    virtual int Baud() const { return 0; }

    // Loads a form file into the library and into the painter.
    void LoadForms(const std::string& relative) {
        std::string path = SourcePath(relative);
        std::string error;
        ASSERT_TRUE(painter.Load(path, &error)) << error;
        std::vector<char> text(path.begin(), path.end());
        text.push_back('\0');
        char empty[1] = {0};
        ASSERT_EQ(api.KQ_LoadForm(text.data(), empty), 0) << "error " << api.KQ_GetLastError();
    }

    // Paints and feeds the sheets of a deck file; returns them in feed order.
    std::vector<sim::DeckEntry> FeedDeck(const std::string& relative) {
        std::string path = SourcePath(relative);
        sim::Deck deck;
        std::string error;
        std::vector<sim::DeckSheet> sheets;
        EXPECT_TRUE(sim::LoadDeckFile(path, deck, &error)) << error;
        EXPECT_TRUE(sim::BuildSheets(deck, painter.forms, sim::DirectoryOf(path), sheets, &error))
            << error;
        sim::ApplyDeck(deck, sheets, line->reader);
        return deck.entries;
    }

    void Feed(char letter, const std::string& answers, sim::SheetStyle style = {}) {
        sim::DeckSheet sheet;
        std::string error;
        ASSERT_TRUE(painter.Paint(letter, answers, style, sheet, &error)) << error;
        line->reader.AddSheet(sheet);
    }

    // The result text of the last sheet, as many bytes as KQ_GetResult reports.
    std::string Result(int type) {
        std::vector<char> buffer(8192 + 3, '\x55');
        int n = api.KQ_GetResult(buffer.data(), type);
        if (n < 0) return "<failed " + std::to_string(api.KQ_GetLastError()) + ">";
        EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0') << "no terminating zero";
        return std::string(buffer.data(), static_cast<size_t>(n));
    }

    std::unique_ptr<VirtualLine> line;
    std::unique_ptr<Library> lib;
    Api api;
    Painter painter;
    int handle = 0;
};

// Printable form of a result text or answer string, with control bytes as \xHH.
inline std::string Visible(const std::string& text) {
    std::string out;
    char b[8];
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

}  // namespace quil::test
