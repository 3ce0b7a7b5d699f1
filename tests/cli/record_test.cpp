// The program's one sheet record: its JSON Lines line read back by the marking room gives the
// same record, and `quil read` grades each sheet once whatever the run writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/reader.h"
#include "base/error_codes.h"
#include "quil/quil_ext.h"
#include "recognition/field_report.h"
#include "sim/deck.h"
#include "sim/reader_model.h"
#include "tools/quil/commands.h"
#include "tools/quil/job/verify.h"
#include "tools/quil/marking/results.h"
#include "tools/quil/station/outputs.h"

namespace quil::cli {
namespace {

namespace fs = std::filesystem;
using marking::Record;

const std::string kExamples = std::string(QUIL_SOURCE_DIR) + "/examples";
const std::string kDemoDeck = kExamples + "/decks/make-demo.deck";
const std::string kDemoForms = kExamples + "/decks/make-demo-forms.txt";
const std::string kDemoJob = kExamples + "/jobs/make-demo.job.toml";

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Every member of two records, the ones the JSON Lines line carries.
void ExpectSame(const Record& a, const Record& b) {
    EXPECT_EQ(a.sheet, b.sheet);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.form, b.form);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.message, b.message);
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.columns, b.columns);
    EXPECT_EQ(a.job, b.job);
    EXPECT_EQ(a.formSha256, b.formSha256);
    EXPECT_EQ(a.fieldCount, b.fieldCount);
    EXPECT_EQ(a.codes, b.codes);
    EXPECT_EQ(a.named, b.named);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.scored, b.scored);
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.max, b.max);
    EXPECT_EQ(a.percent, b.percent);
    ASSERT_EQ(a.fields.size(), b.fields.size());
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
        const marking::Field &f = a.fields[i], &g = b.fields[i];
        EXPECT_EQ(f.number, g.number);
        EXPECT_EQ(f.column, g.column);
        EXPECT_EQ(f.kind, g.kind);
        EXPECT_EQ(f.character, g.character);
        EXPECT_EQ(f.verdict, g.verdict);
        EXPECT_EQ(f.unbounded, g.unbounded);
        EXPECT_EQ(f.margin, g.margin);
        EXPECT_EQ(f.faint, g.faint);
        EXPECT_EQ(f.bound, g.bound);
        ASSERT_EQ(f.options.size(), g.options.size());
        for (std::size_t k = 0; k < f.options.size(); ++k) {
            const marking::Option &o = f.options[k], &p = g.options[k];
            EXPECT_EQ(o.row, p.row);
            EXPECT_EQ(o.column, p.column);
            EXPECT_EQ(o.label, p.label);
            EXPECT_EQ(o.intensity, p.intensity);
            EXPECT_EQ(o.marked, p.marked);
            EXPECT_EQ(o.bound, p.bound);
        }
    }
    EXPECT_EQ(a.raster.rows, b.raster.rows);
    EXPECT_EQ(a.raster.columns, b.raster.columns);
    EXPECT_EQ(a.raster.cells, b.raster.cells);
}

Record FullRecord() {
    Record r;
    r.sheet = 12;
    r.time = "2026-12-23T19:30:05Z";
    r.form = "A";
    r.ok = true;
    r.result = std::string(
        "05\0\xB7"
        "AC",
        6);  // a reader's bytes, a 0 and a byte above 0x7F
    r.job = "exam";
    r.formSha256 = std::string(64, 'a');
    r.fieldCount = 6;
    r.columns = {{"student", std::string("05\0\xB7", 4)}, {"q1", "A"}, {"m1", "A+C"}};
    r.codes = {{"m1", "C"}};
    r.named = true;
    r.name = "Zoë O'Neill";
    r.scored = true;
    r.score = 2.5;
    r.max = 4;
    r.percent = 62.5;
    marking::Field blank;
    blank.number = 1;
    blank.column = "student";
    blank.kind = 'B';
    blank.character = "0";
    blank.verdict = "blank";
    blank.unbounded = false;
    blank.margin = 1.25;
    blank.bound = 7.5;
    // The second option's cell lies outside the raster: the field report gives it -1.
    blank.options = {{3, 4, "0", 2, false, 7.5}, {3, 49, "1", -1, false, 7.5}};
    marking::Field multiple = blank;
    multiple.number = 6;
    multiple.column = "m1";
    multiple.kind = 'M';
    multiple.character = "C";
    multiple.verdict = "multiple";
    multiple.unbounded = true;
    multiple.margin = -1;
    multiple.faint = true;
    r.fields = {blank, multiple};
    r.raster.rows = 2;
    r.raster.columns = 3;
    r.raster.cells = {0, 1, 9, 10, 15, 4};
    return r;
}

TEST(SheetRecord, ItsJsonLinesLineReadsBackAsTheSameRecord) {
    Record refused;
    refused.sheet = 3;
    refused.time = "2026-12-23T19:31:00Z";
    refused.code = 3;
    refused.message = "Double page";
    refused.fieldCount = 0;
    for (const Record& r : {FullRecord(), refused}) {
        const std::string line = station::JsonlLine(r);
        Record back;
        std::string why;
        ASSERT_TRUE(marking::ParseRecord(line, back, &why, true)) << why << "\n" << line;
        ExpectSame(r, back);
        EXPECT_EQ(station::JsonlLine(back), line);
    }
    // A record without a class list or a score says nothing of them.
    const std::string plain = station::JsonlLine(refused);
    for (const char* key : {"\"name\"", "\"score\"", "\"fields\"", "\"raster\"", "\"columns\""})
        EXPECT_EQ(plain.find(key), std::string::npos) << key << " in " << plain;
}

// The reader keeps a record's room for the next line: nothing of one record is left in the
// next, whichever keys either has.
TEST(SheetRecord, ALineReadIntoARecordKeepsNothingOfTheOneBefore) {
    Record bare;
    bare.sheet = 4;
    bare.time = "2026-12-23T19:32:00Z";
    bare.columns = {{"q1", "B"}};
    Record back;
    std::string why;
    for (const Record& r : {FullRecord(), bare, FullRecord()}) {
        ASSERT_TRUE(marking::ParseRecord(station::JsonlLine(r), back, &why, true)) << why;
        ExpectSame(r, back);
        ASSERT_NE(back.Column("q1"), nullptr);
        EXPECT_EQ(*back.Column("q1"), r.columns[r.columns.size() == 1 ? 0 : 1].second);
        EXPECT_EQ(back.FieldOf("m1") != nullptr, !r.fields.empty());
    }
}

// The sheets of a deck, painted by the virtual reader's synthesis and read through the
// library's raster read, one after the other as the reader would feed them.
class DeckSource : public SheetSource {
  public:
    explicit DeckSource(const std::string& deckPath) : path(deckPath) {}

    bool Start(CReader& r, const CFormSet& forms, const CFormLoadReport& report) override {
        r.formSet.CopyFrom(forms);
        r.loadReport = report;
        sim::Deck deck;
        std::string why;
        const bool built = sim::LoadDeckFile(path, deck, &why) &&
                           sim::BuildSheets(deck, r.formSet, sim::DirectoryOf(path), sheets, &why);
        EXPECT_TRUE(built) << why;
        // The synthesis grades what it paints: the run's own gradings are counted from here.
        gradingsBefore = GradingCount();
        return built;
    }
    bool Next(CReader& r, bool& decoded) override {
        decoded = false;
        if (next >= sheets.size()) {
            r.lastError = err::kNoSheet;
            return false;
        }
        return Feed(r, next++, decoded);
    }
    std::string Refusal() const override { return std::string(); }
    std::string Advice(const std::string&) const override { return "feed it again"; }
    std::string CodeText(int code) const override { return std::to_string(code); }

    int decodedSheets = 0;
    uint64_t gradingsBefore = 0;

  protected:
    // Reads deck sheet `index` into the reader.
    bool Feed(CReader& r, std::size_t index, bool& decoded) {
        const sim::DeckSheet& sheet = sheets[index];
        if (sheet.status != 0) {
            r.lastError = sheet.status;
            return false;
        }
        // The reader stores the last row first; the raster read takes row 1 first.
        const sim::Raster& raster = sheet.block1;
        std::vector<uint8_t> cells;
        for (int row = 1; row <= raster.rows; ++row)
            for (int column = 1; column <= raster.columns; ++column)
                cells.push_back(raster.At(row, column));
        const int code = quil_read_raster(cells.data(), raster.rows, raster.columns);
        decoded = code >= 0;
        ++decodedSheets;
        return code == 0;
    }

  private:
    std::string path;
    std::vector<sim::DeckSheet> sheets;
    std::size_t next = 0;
};

class ReadRun : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quil-record-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }

    // quil read of the demo deck with `options`; returns the exit code.
    int Read(ReadOptions o, DeckSource& source) {
        o.source = &source;
        std::fflush(stdout);
        return RunRead(o);
    }

    fs::path dir;
};

TEST_F(ReadRun, EverySheetIsGradedOnceWhateverTheRunWrites) {
    struct Case {
        const char* what;
        std::string form;
        bool files, json;
        int type;
        bool images;
    };
    const Case cases[] = {
        {"a form file, JSON Lines", kDemoForms, true, false, 0, false},
        {"a job with a key and a class list, every file", kDemoJob, true, false, 1, false},
        {"a job, --json", kDemoJob, false, true, 3, false},
        {"a job, --images", kDemoJob, false, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadOptions o;
        o.form = c.form;
        o.json = c.json;
        o.type = c.type;
        o.force = true;
        if (c.files) {
            o.jsonl = (dir / "r.jsonl").string();
            o.csv = (dir / "r.csv").string();
            o.xlsx = (dir / "r.xlsx").string();
            o.refeed = (dir / "refeed.txt").string();
        }
        if (c.images) o.images = (dir / "pictures").string();
        DeckSource source(kDemoDeck);
        ASSERT_EQ(Read(o, source), kExitOk);
        EXPECT_EQ(source.decodedSheets, 29);
        EXPECT_EQ(GradingCount() - source.gradingsBefore,
                  static_cast<uint64_t>(source.decodedSheets));
    }
    // The scored run wrote its scores and the class list's names from the same record: the
    // name after the named columns, empty for a sheet whose id the list lacks (form B has no id
    // column).
    const std::string jsonl = Slurp(dir / "r.jsonl");
    EXPECT_NE(jsonl.find("\"name\":\"Ada Lovelace\",\"score\":"), std::string::npos);
    EXPECT_NE(jsonl.find("\"form\":\"B\""), std::string::npos);
    EXPECT_EQ(Count(jsonl, "\"name\":"), 30);
    EXPECT_EQ(Count(jsonl, "\"name\":\"\""), 4);  // the refused sheet and the three of form B
    const std::string csv = Slurp(dir / "r.csv");
    EXPECT_NE(csv.find("\"class\",\"name\",\"score\",\"max\",\"percent\"\r\n"), std::string::npos);
    EXPECT_NE(csv.find(",\"Ada Lovelace\",\"36\",\"55\",\"65.5\"\r\n"), std::string::npos);
}

TEST_F(ReadRun, AnOutputNamedLikeTheClassListIsRefused) {
    const fs::path list = dir / "make-demo.class.csv";
    fs::copy_file(kExamples + "/jobs/make-demo.class.csv", list);
    const std::string before = Slurp(list);
    std::string job = Slurp(kDemoJob);
    const std::string form = "form = \"../decks/make-demo-forms.txt\"";
    ASSERT_NE(job.find(form), std::string::npos);
    job.replace(job.find(form), form.size(), "form = \"" + kDemoForms + "\"");
    std::ofstream(dir / "demo.job.toml", std::ios::binary) << job;
    ReadOptions o;
    o.form = (dir / "demo.job.toml").string();
    o.csv = list.string();
    o.force = true;
    DeckSource source(kDemoDeck);
    EXPECT_EQ(Read(o, source), kExitFailed);
    EXPECT_EQ(Slurp(list), before);
}

// The resident set of this process in KiB, from /proc/self/status; 0 where it cannot be read.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// `count` sheets of one painted raster, with the resident set taken after the first thousand.
class RepeatSource : public DeckSource {
  public:
    RepeatSource(const std::string& deck, int count) : DeckSource(deck), count(count) {}
    bool Next(CReader& r, bool& decoded) override {
        decoded = false;
        if (fed == count) {
            r.lastError = err::kNoSheet;
            return false;
        }
        if (++fed == kSettled) settledKiB = ResidentKiB();
        return Feed(r, 0, decoded);
    }

    static constexpr int kSettled = 1000;
    long settledKiB = 0;

  private:
    int count, fed = 0;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;  // the sanitizer holds freed memory back for a while
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif
#else
constexpr bool kMemoryMeasured = true;
#endif

TEST_F(ReadRun, AWorkbookOfTenThousandSheetsKeepsNoSheetInMemory) {
    if (!kMemoryMeasured) GTEST_SKIP() << "the address sanitizer's quarantine keeps freed memory";
    ReadOptions o;
    o.form = kDemoJob;
    o.xlsx = (dir / "r.xlsx").string();
    o.csv = (dir / "r.csv").string();
    RepeatSource source(kDemoDeck, 10000);
    // The run prints a line a sheet: ten thousand of them say nothing here.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_TRUE(std::freopen("/dev/null", "w", stdout) != nullptr);
    const int exit = Read(o, source);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    ASSERT_EQ(exit, kExitOk);
    const long settled = source.settledKiB, end = ResidentKiB();
    ASSERT_GT(settled, 0);
    // A sheet's record with its fields and raster is some 40 KB: keeping each would add
    // hundreds of MB over the 9,000 sheets after the first thousand.
    EXPECT_LT(end - settled, 16 * 1024)
        << "KiB after 1,000 sheets: " << settled << ", after 10,000: " << end;
    EXPECT_EQ(Count(Slurp(dir / "r.csv"), "\r\n"), 10001);
    EXPECT_GT(fs::file_size(dir / "r.xlsx"), 10000u);
}

// A worksheet holds a fixed number of rows, and the library drops a row past the last
// without a word: the sheet after a full workbook is refused to every output instead, so that
// the operator feeds it again in another run.
TEST(StationOutputs, TheSheetAfterAFullWorkbookIsSavedNowhere) {
    const fs::path dir =
        fs::temp_directory_path() / ("quil_full_workbook_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string error;
    {
        station::Outputs out(
            {(dir / "r.csv").string(), (dir / "r.jsonl").string(), (dir / "r.xlsx").string(), ""},
            {"student", "q1", "m1"}, Existing::kRefuse);
        ASSERT_TRUE(out.Prepare({}, error)) << error;
        out.workbookRows = 2;
        Record r = FullRecord();
        for (const int sheet : {1, 2}) {
            r.sheet = sheet;
            ASSERT_TRUE(out.Write(r, error)) << error;
        }
        r.sheet = 3;
        EXPECT_FALSE(out.Write(r, error));
        EXPECT_EQ(error, (dir / "r.xlsx").string() +
                             ": the workbook is full (2 sheets): start another run for the rest");
        station::Summary summary;
        summary.sheets = summary.good = 2;
        ASSERT_TRUE(out.Finish(summary, error)) << error;
    }
    EXPECT_EQ(Count(Slurp(dir / "r.csv"), "\r\n"), 3);  // the header and two sheets
    EXPECT_EQ(Count(Slurp(dir / "r.jsonl"), "\n"), 2);
    EXPECT_GT(fs::file_size(dir / "r.xlsx"), 1000u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quil::cli
