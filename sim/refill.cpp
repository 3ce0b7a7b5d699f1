/*
 * Feeds extra deck sheets to a running reader: a missing file counts as nothing to do, and parsing
 * and painting both finish before the first AddSheet, so a bad file adds no sheets at all.
 */
#include "sim/refill.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "sim/deck.h"

namespace quil::sim {

std::string RefillPath(const std::string& deckPath) { return deckPath + ".more"; }

int Refill(const std::string& path, const CFormSet& forms, VirtualReader& reader,
           std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    Deck deck;
    std::vector<DeckSheet> sheets;
    if (!LoadDeckFile(path, deck, error) ||
        !BuildSheets(deck, forms, DirectoryOf(path), sheets, error))
        return -1;
    for (const DeckSheet& s : sheets) reader.AddSheet(s);
    std::remove(path.c_str());
    return static_cast<int>(sheets.size());
}

}  // namespace quil::sim
