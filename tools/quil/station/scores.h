// Scoring as the sheets are read: a job file with an answer key gives every row its score,
// maximum and percent, computed by the marking room from the row's own JSON Lines record, so
// that `quil read` and a later `quil score` of its results agree to the point.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/quil/station/outputs.h"

namespace quil::cli::marking {
struct Rules;
}
namespace quil::cli::job {
struct Checked;
}

namespace quil::cli::station {

class Scorer {
  public:
    Scorer();
    ~Scorer();

    // Takes the key of the checked job, when it has one.
    void Load(const job::Checked& job);
    bool Active() const { return rules != nullptr; }
    // Sets the row's score when the sheet was read and its key is known.
    void Score(Row& row) const;

  private:
    std::unique_ptr<marking::Rules> rules;
};

}  // namespace quil::cli::station
