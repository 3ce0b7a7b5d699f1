// Decks: the sheets a run of the virtual reader feeds, one per line, with the reader's
// settings and faults. The format is described in docs/virtual-reader.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "form/form_set.h"
#include "sim/faults.h"
#include "sim/reader_model.h"
#include "sim/synthesis.h"

namespace quil::sim {

struct DeckEntry {
    enum class Kind { kSheet, kRaw, kStatus } kind = Kind::kSheet;
    int line = 0;
    char letter = 'A';
    std::string answers;  // one character per field
    std::string rawPath;  // as written; relative to the deck's directory
    int status = 0;
    bool faintAll = false, eraseAll = false;
    std::vector<int> faintFields, eraseFields;
    int columns = 0;
    int block2Rows = 0, block2Columns = 0;  // the frame's second raster block, blank
    bool hasSeed = false;
    uint32_t seed = 0;
    std::vector<Fault> faults;
};

struct Deck {
    std::string formPath;  // as written; relative to the deck's directory
    uint32_t seed = 1;
    std::vector<Fault> faults;
    int items = -1;  // -1: the reader's default
    std::string serial;
    int firmwareMajor = -1, firmwareMinor = -1;
    std::vector<DeckEntry> entries;
};

// Parses deck text; `error` names the line of the first fault.
bool ParseDeck(const std::string& text, Deck& deck, std::string* error);
bool LoadDeckFile(const std::string& path, Deck& deck, std::string* error);

// Reads a quoted answer string with its escapes (\" \\ \xHH \0 \t), or takes a bare token.
bool ParseAnswers(const std::string& token, std::string& out, std::string* error);

// Paints the deck's sheets from the forms; raw raster paths are taken relative to `baseDir`.
bool BuildSheets(const Deck& deck, const CFormSet& forms, const std::string& baseDir,
                 std::vector<DeckSheet>& out, std::string* error);

// Gives the reader the deck's settings, faults and sheets.
void ApplyDeck(const Deck& deck, const std::vector<DeckSheet>& sheets, VirtualReader& reader);

// The directory part of a path ("." when there is none) and a path joined to it unless it is
// absolute.
std::string DirectoryOf(const std::string& path);
std::string Resolve(const std::string& baseDir, const std::string& path);

}  // namespace quil::sim
