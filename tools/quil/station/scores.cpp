#include "tools/quil/station/scores.h"

#include <set>

#include "tools/quil/job/verify.h"
#include "tools/quil/marking/scoring.h"

namespace quil::cli::station {

Scorer::Scorer() = default;
Scorer::~Scorer() = default;

void Scorer::Load(const job::Checked& job) {
    if (job.hasKey) rules = std::make_unique<marking::Rules>(job.rules);
}

void Scorer::Score(Row& row) const {
    row.scored = false;
    if (!rules || !row.ok) return;
    // The record as the JSON Lines carry it, without the raster, which scoring does not read.
    Row plain = row;
    plain.rasterJson.clear();
    marking::Record record;
    if (!marking::ParseRecord(JsonlLine(plain), record, nullptr)) return;
    static const std::set<std::string> kNone;
    const marking::SheetScore s = marking::ScoreSheet(*rules, record, kNone);
    if (!s.scored) return;
    row.scored = true;
    row.score = s.score;
    row.max = s.max;
    row.percent = s.percent;
}

}  // namespace quil::cli::station
