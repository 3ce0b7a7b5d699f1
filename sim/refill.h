// Refilling the feeder while the virtual reader runs: on SIGUSR1 the sheets of DECK.more (deck
// lines in the deck format) go behind those still in the feeder, and the file is removed.
#pragma once

#include <string>

#include "form/form_set.h"
#include "sim/reader_model.h"

namespace quil::sim {

// The refill file of a deck: its path with ".more" added.
std::string RefillPath(const std::string& deckPath);

// Adds the sheets of the refill file to the reader's feeder and removes the file. Returns the
// number of sheets added, 0 when there is no file, -1 (with the reason) when it cannot be read
// or painted; the file is then left for the operator to mend.
int Refill(const std::string& path, const CFormSet& forms, VirtualReader& reader,
           std::string* error);

}  // namespace quil::sim
