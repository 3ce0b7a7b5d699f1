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

namespace quil::cli::station {

class Scorer {
  public:
    Scorer();
    ~Scorer();

    // Reads the key of the job file, when it has one; `header` holds the run's column names,
    // which must leave the score columns free. False with the reason.
    bool Load(const std::string& jobPath, const std::vector<std::string>& header,
              std::string& error);
    bool Active() const { return rules != nullptr; }
    // Sets the row's score when the sheet was read and its key is known.
    void Score(Row& row) const;

  private:
    std::unique_ptr<marking::Rules> rules;
};

}  // namespace quil::cli::station
