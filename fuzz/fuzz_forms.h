// Shared pieces of the fuzz targets: the sample forms and the checks every form set must pass.
#pragma once

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "api/reader.h"
#include "form/form_file.h"

namespace quil::fuzz {

constexpr int kSideA = 0;

inline std::string SampleFormPath(const char* name) {
    return std::string(QUIL_SOURCE_DIR) + "/examples/forms/" + name;
}

// Loads a sample form into the reader's form set, as KQ_LoadForm does before its download.
inline void LoadSampleForm(CReader& reader, const char* name) {
    const std::string path = SampleFormPath(name);
    if (!LoadFormFile(reader.formSet, kSideA, path.c_str(), reader.loadReport)) {
        std::fprintf(stderr, "fuzz: sample form %s does not load\n", path.c_str());
        std::abort();
    }
}

[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "fuzz: form set broken: %s\n", what);
    std::abort();
}

inline bool Terminated(const char* text, size_t size) { return std::memchr(text, 0, size); }

// What must hold of a form set whatever lines reached it.
inline void CheckFormSet(const CFormSet& set) {
    if (set.currentSlot < 0 || set.currentSlot >= kFormsPerSide) Broken("current slot");
    if (set.currentSide != 0) Broken("current side");
    switch (set.error) {
        case 0:
        case 1:
        case 2:
        case 6:
        case 12:
        case 23:
        case 24:
        case 25:
        case 26:
            break;
        default:
            Broken("error code outside the form set's codes");
    }
    for (const CForm& f : set.forms) {
        if (f.fields.usedCount < 0 || f.fields.usedCount > kFieldsPerForm) Broken("field count");
        for (const COptionList& o : f.optionLists.entries)
            if (!Terminated(o.options, sizeof o.options)) Broken("option text not terminated");
        if (f.outputStyle.mode < 1 || f.outputStyle.mode > 4) Broken("output mode");
    }
    for (const CForm* d : set.defaultForms)
        if (d != nullptr && (d < set.forms || d >= set.forms + kSides * kFormsPerSide))
            Broken("default form outside the set");
}

}  // namespace quil::fuzz

namespace quil::fuzz {

// A fresh reader object for every input, built in place in static storage: the object is
// large, and building it in the same memory each time keeps the fuzzer fast.
class CFreshReader {
  public:
    CFreshReader() : reader_(new (storage_) CReader()) {}
    ~CFreshReader() { reader_->~CReader(); }
    CFreshReader(const CFreshReader&) = delete;
    CFreshReader& operator=(const CFreshReader&) = delete;
    CReader* operator->() { return reader_; }
    CReader& operator*() { return *reader_; }

  private:
    alignas(CReader) static inline unsigned char storage_[sizeof(CReader)];
    CReader* reader_;
};

}  // namespace quil::fuzz
