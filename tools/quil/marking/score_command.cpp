// quil score: saved results scored against the job's key, offline.
#include <cstdio>
#include <string>

#include "tools/quil/commands.h"
#include "tools/quil/marking/batch.h"
#include "tools/quil/marking/gradebook.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

using namespace marking;

void PrintSummary(const Batch& b) {
    const TestStats& t = b.test;
    std::printf("sheets %zu, scored %d, not read %d\n", b.records.size(), t.count, b.failed);
    if (t.count > 0)
        std::printf("mean %s of %s, sd %s, median %s, min %s, max %s, KR-20 %s\n",
                    Number(t.mean).c_str(), Number(t.possible).c_str(), Number(t.sd).c_str(),
                    Number(t.median).c_str(), Number(t.min).c_str(), Number(t.max).c_str(),
                    t.kr20Known ? Number(t.kr20).c_str() : "-");
    for (const SheetScore& s : b.scores)
        if (!s.scored) std::printf("sheet %d not scored: %s\n", s.sheet, s.problem.c_str());
    for (const auto& [id, sheets] : b.duplicates) {
        std::string list;
        for (const int n : sheets) list += (list.empty() ? "" : ", ") + std::to_string(n);
        std::printf("duplicate id %s: sheets %s\n", EscapeBytes(id).c_str(), list.c_str());
    }
    for (const int n : b.badIds)
        std::printf("sheet %d: the id holds a blank or multiple mark\n", n);
    for (const ItemStats& it : b.items)
        for (const std::string& f : it.flags) std::printf("%s: %s\n", it.column.c_str(), f.c_str());
    for (const std::string& id : b.unknownIds)
        std::printf("id %s is not on the class list\n", EscapeBytes(id).c_str());
    for (const std::size_t k : b.absent)
        std::printf("absent: %s %s\n", b.roster.students[k].id.c_str(),
                    b.roster.students[k].name.c_str());
    std::printf("review: %zu fields\n", b.review.size());
}

}  // namespace

int RunScore(const ScoreOptions& o) {
    Batch b;
    std::string why;
    if (!LoadBatch(o.job, o.results, o.corrections, o.doubt, b, &why)) {
        std::fprintf(stderr, "quil: %s\n", why.c_str());
        return kExitFailed;
    }
    bool good = true;
    if (!o.csv.empty()) good = WriteScoresCsv(b, o.csv, &why) && good;
    if (good && !o.xlsx.empty()) good = WriteScoresXlsx(b, o.xlsx, &why);
    if (good && !o.jsonl.empty()) good = WriteScoresJsonl(b, o.jsonl, &why);
    std::vector<std::string> skipped;
    if (good && !o.gradebook.empty()) good = WriteGradebook(b, o.gradebook, skipped, &why);
    for (const std::string& id : skipped)
        std::fprintf(stderr, "quil: gradebook: id %s is on more than one sheet: left out\n",
                     EscapeBytes(id).c_str());
    if (!good) {
        std::fprintf(stderr, "quil: %s\n", why.c_str());
        return kExitFailed;
    }
    PrintSummary(b);
    return kExitOk;
}

}  // namespace quil::cli
