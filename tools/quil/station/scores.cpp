#include "tools/quil/station/scores.h"

#include <algorithm>
#include <set>

#include "tools/quil/marking/scoring.h"

namespace quil::cli::station {

Scorer::Scorer() = default;
Scorer::~Scorer() = default;

bool Scorer::Load(const std::string& jobPath, const std::vector<std::string>& header,
                  std::string& error) {
    auto loaded = std::make_unique<marking::Rules>();
    bool found = false;
    if (!marking::LoadRulesIfAny(jobPath, *loaded, found, &error)) return false;
    if (!found) return true;
    for (const std::string& name : ScoreColumns())
        if (std::find(header.begin(), header.end(), name) != header.end()) {
            error = jobPath + ": the column name \"" + name +
                    "\" is taken by the score; give the column another name";
            return false;
        }
    rules = std::move(loaded);
    return true;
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
