/*
 * Adds a score and a student's name to a sheet's row from data loaded beforehand out of the
 * checked job. Without a key or a class list the matching half stays inactive, so callers may run
 * both on every row.
 */
#include "tools/quil/station/scores.h"

#include <set>

#include "tools/quil/job/verify.h"
#include "tools/quil/marking/roster.h"
#include "tools/quil/marking/scoring.h"

namespace quil::cli::station {

Scorer::Scorer() = default;
Scorer::~Scorer() = default;

void Scorer::Load(const job::Checked& job) {
    if (job.hasKey) rules = std::make_unique<marking::Rules>(job.rules);
}

void Scorer::Score(Record& row) const {
    // Cleared first, so that a refused or unscorable sheet keeps no earlier flag; the three
    // figures are set only together with it.
    row.scored = false;
    if (!rules || !row.ok) return;
    static const std::set<std::string> kNone;
    const marking::SheetScore s = marking::ScoreSheet(*rules, row, kNone);
    if (!s.scored) return;
    row.scored = true;
    row.score = s.score;
    row.max = s.max;
    row.percent = s.percent;
}

ClassList::ClassList() = default;
ClassList::~ClassList() = default;

bool ClassList::Load(const job::Checked& job, std::string& error) {
    if (job.job.exam.roster.empty()) return true;
    // Filled aside and moved in only after a good read, so a failed load never leaves a partial
    // list active.
    auto list = std::make_unique<marking::Roster>();
    if (!marking::LoadRoster(job.job.exam.roster, job.rules.idColumn, *list, &error)) return false;
    roster = std::move(list);
    idColumn = job.rules.idColumn;
    return true;
}

void ClassList::Name(Record& row) const {
    if (!roster) return;
    // Set even when no name is found: an unknown or missing id gives an empty name, which differs
    // from a run without a class list.
    row.named = true;
    row.name.clear();
    const std::string* id = idColumn.empty() ? nullptr : row.Column(idColumn);
    if (id == nullptr || id->empty()) return;
    if (const marking::Student* s = roster->Find(*id)) row.name = s->name;
}

}  // namespace quil::cli::station
