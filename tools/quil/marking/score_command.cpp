// quil score: saved results scored against the job's key, offline.
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tools/quil/commands.h"
#include "tools/quil/marking/batch.h"
#include "tools/quil/marking/gradebook.h"
#include "tools/quil/output_file.h"
#include "tools/quil/progress.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

using namespace marking;

// Mean, spread and reliability of a set of sheets; in points when their maxima agree.
std::string Figures(const TestStats& t) {
    // The dash stands for a reliability that could not be worked out, so that it is not mistaken
    // for 0.
    const std::string alpha = t.kr20Known ? Number(t.kr20) : "—";
    // Points out of different maxima cannot be averaged meaningfully, so only the percentages are
    // given here.
    if (t.mixedMaxima)
        return "mean " + Number(t.meanPercent, 1) + "%, sd " + Number(t.sdPercent, 1) +
               "% (the sheets' maxima differ), " + kAlphaLabel + ": " + alpha;
    return "mean " + Number(t.mean) + " of " + Number(t.possible) + " (" +
           Number(t.meanPercent, 1) + "%), sd " + Number(t.sd) + ", median " + Number(t.median) +
           ", min " + Number(t.min) + ", max " + Number(t.max) + ", " + kAlphaLabel + ": " + alpha;
}

// A question scored under a version shows as "q7 (version B)", since the same column can have
// figures for several versions.
std::string ItemName(const ItemStats& it) {
    return it.version.empty() ? EscapeText(it.column)
                              : EscapeText(it.column) + " (version " + EscapeText(it.version) + ")";
}

// Prints the batch's figures first, then what needs attention sheet by sheet, and the size of the
// review list last. It only reads the batch, and Score calls it once the outputs are in place.
void PrintSummary(const Batch& b) {
    const TestStats& t = b.test;
    std::printf("sheets %zu, scored %d, not read %d\n", b.records.size(), t.count, b.failed);
    if (!b.mismatch.empty()) std::printf("taken with --form-mismatch-ok: %s\n", b.mismatch.c_str());
    // This case must come first: with no scored sheet there is no mean or spread to print, whether
    // or not the job has versions.
    if (t.count == 0)
        std::printf("no sheet was scored: the figures are undefined\n");
    else if (b.versions.empty())
        std::printf("%s\n", Figures(t).c_str());
    else {
        for (const VersionStats& v : b.versions)
            std::printf("version %s: %d sheets, %s\n", EscapeText(v.version).c_str(), v.test.count,
                        Figures(v.test).c_str());
        // The line over all versions keeps to percentages, as the versions may differ in their
        // points, and its reliability is the pooled one.
        std::printf("all versions: mean %s%%, sd %s%%, %s pooled within versions: %s\n",
                    Number(t.meanPercent, 1).c_str(), Number(t.sdPercent, 1).c_str(), kAlphaLabel,
                    t.kr20Known ? Number(t.kr20).c_str() : "—");
    }
    for (const SheetScore& s : b.scores)
        if (!s.scored)
            std::printf("sheet %d not scored: %s\n", s.sheet, EscapeText(s.problem).c_str());
    for (const auto& [id, sheets] : b.duplicates) {
        std::string list;
        // Sheets 4, 9 and 12 come out as "4, 9, 12", with no comma in front of the first.
        for (const int n : sheets) list += (list.empty() ? "" : ", ") + std::to_string(n);
        std::printf("duplicate id %s: sheets %s\n", EscapeBytes(id).c_str(), list.c_str());
    }
    for (const int n : b.badIds)
        std::printf("sheet %d: the id holds a blank or multiple mark\n", n);
    for (const std::string& note : FlagNotes(b)) std::printf("%s\n", note.c_str());
    for (const ItemStats& it : b.items)
        for (const std::string& f : it.flags)
            std::printf("%s: %s\n", ItemName(it).c_str(), EscapeText(f).c_str());
    for (const std::string& id : b.unknownIds)
        std::printf("id %s is not on the class list\n", EscapeText(id).c_str());
    for (const std::size_t k : b.absent)
        std::printf("absent: %s %s\n", EscapeText(b.roster.students[k].id).c_str(),
                    EscapeText(b.roster.students[k].name).c_str());
    std::printf("review: %zu fields\n", b.review.size());
}

// Loads and scores the batch, claims the outputs, writes them, commits them together and then
// prints the summary. `good` carries the first failure through these steps: once it is false the
// later ones are passed over, and `why` keeps its reason.
int Score(const ScoreOptions& o) {
    Batch b;
    std::string why;
    BatchOptions options;
    options.corrections = o.corrections;
    options.review = {o.doubt, o.reviewBlanks};
    options.formMismatchOk = o.formMismatchOk;
    options.keepSheets = false;
    Progress progress("scoring", "sheets", 0, o.quiet);
    // The callback holds `progress` by reference, so `progress` must outlive the LoadBatch call
    // that uses it.
    options.progress = [&](std::size_t done) { progress.Step(done); };
    const bool loaded = LoadBatch(o.job, o.results, options, b, &why);
    // The progress display is ended before the result is looked at, so that an error message does
    // not land in the middle of it.
    progress.Done();
    if (!loaded) {
        std::fprintf(stderr, "quil: %s\n", why.c_str());
        return kExitFailed;
    }
    // Every output is claimed first and put in place only when all of them are written.
    std::vector<std::string> inputs = {o.job, o.corrections, b.exam.roster};
    // The class list's path comes out of the job, so this list can be made only after the batch is
    // loaded.
    inputs.insert(inputs.end(), o.results.begin(), o.results.end());
    std::vector<std::string> skipped;  // ids the gradebook leaves out
    using Writer = std::function<bool(const Batch&, const std::string&, std::string*)>;
    // WriteGradebook takes one argument more than the other writers; the lambda supplies `skipped`
    // and gives it their shape.
    const auto gradebook = [&](const Batch& batch, const std::string& path, std::string* error) {
        return WriteGradebook(batch, path, skipped, error);
    };
    constexpr std::size_t kOutputs = 4;
    // An output and its file share one index in `outputs` and `files`. An empty path means the
    // output was not asked for: it is not claimed, and the writing loop passes it over because its
    // file is not open.
    const std::pair<const std::string*, Writer> outputs[kOutputs] = {{&o.csv, WriteScoresCsv},
                                                                     {&o.xlsx, WriteScoresXlsx},
                                                                     {&o.jsonl, WriteScoresJsonl},
                                                                     {&o.gradebook, gradebook}};
    // Locals are destroyed in reverse order, so the files, declared first, outlive the set that
    // claims them.
    OutputFile files[kOutputs];
    OutputSet claimed;
    bool good = true;
    for (std::size_t i = 0; i < kOutputs && good; ++i)
        if (!outputs[i].first->empty())
            good = claimed.Claim(files[i], *outputs[i].first,
                                 o.force ? Existing::kForce : Existing::kRefuse, inputs, why);
    for (std::size_t i = 0; i < kOutputs && good; ++i)
        if (files[i].IsOpen()) {
            // The writer is given the path from WritePath, not the final name.
            good = outputs[i].second(b, files[i].WritePath(), &why);
            // The message names the output, not its temporary file.
            if (!good) why = *outputs[i].first + ": " + why.substr(why.find(": ") + 2);
        }
    // The order of the operands matters: CommitAll is not called once a claim or a writer has
    // failed.
    good = good && claimed.CommitAll(why);
    // Ids left out are reported even when a later step failed, and on stderr, apart from the
    // summary on stdout.
    for (const std::string& id : skipped)
        std::fprintf(stderr, "quil: gradebook: id %s is on more than one sheet: left out\n",
                     EscapeText(id).c_str());
    if (!good) {
        std::fprintf(stderr, "quil: %s\n", EscapeText(why).c_str());
        return kExitFailed;
    }
    PrintSummary(b);
    return kExitOk;
}

}  // namespace

// The message goes straight to fprintf without building a string, since memory has just run out.
int OutOfMemory(const char* command) {
    std::fprintf(stderr,
                 "quil %s: out of memory: the system would not give the program more; nothing "
                 "was put in place\n",
                 command);
    return kExitFailed;
}

int RunScore(const ScoreOptions& o) {
    try {
        // Leaving Score by the exception destroys its batch and output files before the handler
        // runs.
        return Score(o);
    } catch (const std::bad_alloc&) {
        return OutOfMemory("score");
    }
}

}  // namespace quil::cli
