// quil read: the form goes to the reader, the motor runs, sheets are read until the feeder is
// empty or the count is reached; every sheet is printed, written to CSV or JSON, and drawn.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/reader.h"
#include "protocol/error_codes.h"
#include "sim/deck.h"
#include "tools/quil/commands.h"
#include "tools/quil/picture.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

constexpr int kMaxSilentSheets = 3;  // a reader that fails this many reads in a row is gone

struct SheetRecord {
    int number = 0;
    bool ok = false;
    int code = 0;
    char letter = 0;      // 0 when the sheet matched no form
    std::string answers;  // the result text of the chosen type
    std::string fields;   // the field characters alone
    std::string image;    // the PNG written for it, if any
};

// One sheet as CReader::ReadSheet reads it; `decoded` tells whether its raster came and decoded.
// The code alone cannot tell: 7 is both a sheet of no form's row count and a blocked sheet the
// reader sent no raster for.
bool ReadOne(CReader& r, bool& decoded) {
    decoded = false;
    if (r.formSet.CountForms() == 0) return r.ReadSheet();
    decoded = r.FetchSheet();
    return decoded && r.MatchSheet();
}

SheetRecord TakeSheet(CReader& r, int number, bool ok, bool decoded, int type) {
    SheetRecord s;
    s.number = number;
    s.ok = ok;
    s.code = r.lastError;
    // A sheet without a raster left the last sheet's result behind: none of it is this one's.
    if (!decoded) return s;
    char text[CReader::kWorkSize + 3];
    int n = r.GetResult(text, 1);
    if (n >= 1) s.letter = text[0];
    n = r.GetResult(text, 0);
    if (n >= 0) s.fields.assign(text, static_cast<std::size_t>(n));
    n = r.GetResult(text, type);
    if (n >= 0) s.answers.assign(text, static_cast<std::size_t>(n));
    return s;
}

std::string Message(const SheetRecord& s) { return s.ok ? std::string() : ErrorText(s.code); }

std::string Letter(const SheetRecord& s) {
    return s.letter == 0 ? std::string() : EscapeBytes(std::string(1, s.letter));
}

// NUMBER LETTER STATUS ANSWERS; a failed sheet shows its message and code as its status.
void PrintLine(const SheetRecord& s) {
    std::string status = Tr("ok", "正常");
    if (!s.ok) status = Message(s) + " (" + Tr("code", "代码") + " " + std::to_string(s.code) + ")";
    std::printf("%4d  %s  %-6s %s\n", s.number, s.letter ? Letter(s).c_str() : "-", status.c_str(),
                EscapeBytes(s.answers).c_str());
}

void WriteCsv(std::FILE* f, const SheetRecord& s) {
    std::fprintf(f, "%d,%s,%d,%s,%s\n", s.number, CsvField(Letter(s)).c_str(), s.code,
                 CsvField(Message(s)).c_str(), CsvField(EscapeBytes(s.answers)).c_str());
}

std::string JsonSheet(const SheetRecord& s) {
    std::string out =
        "{\"sheet\":" + std::to_string(s.number) + ",\"ok\":" + (s.ok ? "true" : "false") +
        ",\"code\":" + std::to_string(s.code) + ",\"message\":" + JsonText(Message(s)) +
        ",\"letter\":" + JsonBytes(s.letter ? std::string(1, s.letter) : "") +
        ",\"answers\":" + JsonBytes(s.answers);
    if (!s.image.empty()) out += ",\"image\":" + JsonText(s.image);
    return out + "}";
}

struct Summary {
    int sheets = 0, good = 0;
    std::map<int, int> failures;
    double seconds = 0;
    int checked = 0, matched = 0;
};

void PrintSummary(std::FILE* out, const Summary& m, bool expect) {
    std::fprintf(out,
                 Tr("sheets: %d, read: %d, failed: %d\n", "答题卡：%d 张，成功：%d，失败：%d\n"),
                 m.sheets, m.good, m.sheets - m.good);
    for (const auto& [code, count] : m.failures)
        std::fprintf(out, "  %s (%s %d): %d\n", ErrorText(code).c_str(), Tr("code", "代码"), code,
                     count);
    if (m.seconds > 0 && m.sheets > 0)
        std::fprintf(out, Tr("sheets per hour: %.0f\n", "每小时张数：%.0f\n"),
                     m.sheets * 3600.0 / m.seconds);
    if (expect)
        std::fprintf(out, Tr("deck: %d of %d sheets matched\n", "卡片组：%d / %d 张答案一致\n"),
                     m.matched, m.checked);
}

// What the deck says the sheet should give: its answers, or the reader status it reports.
bool Matches(const sim::DeckEntry& e, const SheetRecord& s, const CReader& r) {
    if (e.kind == sim::DeckEntry::Kind::kStatus) return !s.ok && s.code == e.status;
    return s.ok && r.matchedForm != nullptr && r.matchedForm->letter == e.letter &&
           s.fields == e.answers;
}

// The deck's sheets in feeding order: false (with the reason printed) when it cannot be read.
bool LoadDeck(const std::string& path, sim::Deck& deck) {
    std::string why;
    if (sim::LoadDeckFile(path, deck, &why)) return true;
    std::fprintf(stderr, "quil: %s\n", EscapeBytes(why).c_str());
    return false;
}

// Counts the sheet against the deck entry fed in its place.
void CheckSheet(const sim::Deck& deck, const SheetRecord& s, const CReader& r, bool quiet,
                Summary& m) {
    if (static_cast<std::size_t>(s.number) > deck.entries.size()) return;
    const sim::DeckEntry& e = deck.entries[static_cast<std::size_t>(s.number) - 1];
    if (e.kind == sim::DeckEntry::Kind::kRaw) return;
    ++m.checked;
    if (Matches(e, s, r))
        ++m.matched;
    else if (!quiet)
        std::printf(Tr("      sheet %d differs from deck line %d\n",
                       "      第 %d 张与卡片组第 %d 行不一致\n"),
                    s.number, e.line);
}

class Progress {
  public:
    Progress() : shown(isatty(STDERR_FILENO) == 1) {}
    void Show(int number, int count) {
        if (!shown) return;
        if (count > 0)
            std::fprintf(stderr, Tr("\rreading sheet %d of %d ", "\r正在阅读第 %d / %d 张 "),
                         number, count);
        else
            std::fprintf(stderr, Tr("\rreading sheet %d ", "\r正在阅读第 %d 张 "), number);
        std::fflush(stderr);
    }
    void Done() {
        if (shown) std::fprintf(stderr, "\r\033[K");
    }

  private:
    bool shown;
};

}  // namespace

int RunRead(const ReadOptions& o) {
    sim::Deck deck;
    if (!o.expect.empty() && !LoadDeck(o.expect, deck)) return kExitUsage;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> csv(nullptr, std::fclose);
    if (!o.csv.empty()) {
        csv.reset(std::fopen(o.csv.c_str(), "w"));
        if (!csv) {
            std::fprintf(stderr, Tr("quil: cannot write %s\n", "quil：无法写入 %s\n"),
                         o.csv.c_str());
            return kExitFailed;
        }
        std::fprintf(csv.get(), "sheet,letter,code,message,answers\n");
    }
    if (!o.images.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.images, ec);
        if (ec) {
            std::fprintf(stderr, "quil: %s: %s\n", o.images.c_str(), ec.message().c_str());
            return kExitFailed;
        }
    }
    CReader& r = Reader();
    if (!Connect(r)) return kExitNoReader;
    if (!r.LoadForm(o.form.c_str())) {
        PrintLoadFailure(o.form, r.lastError);
        r.ClosePort(r.portHandle);
        return kExitFailed;
    }
    r.StartMotor();
    Summary m;
    Progress progress;
    std::vector<std::string> json;
    int silent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int number = 1; o.count == 0 || number <= o.count; ++number) {
        progress.Show(number, o.count);
        bool decoded = false;
        const bool ok = ReadOne(r, decoded);
        if (!ok && r.lastError == err::kNoSheet) break;
        SheetRecord s = TakeSheet(r, number, ok, decoded, o.type);
        ++m.sheets;
        if (ok)
            ++m.good;
        else
            ++m.failures[s.code];
        if (!o.images.empty() && decoded) {
            char name[32];
            std::snprintf(name, sizeof name, "sheet-%04d.png", number);
            std::string path = (std::filesystem::path(o.images) / name).string();
            std::string why;
            if (WriteSheetPicture(path, r.image, r.matchedForm, &why))
                s.image = path;
            else
                std::fprintf(stderr, "quil: %s\n", why.c_str());
        }
        progress.Done();
        if (!o.expect.empty()) CheckSheet(deck, s, r, o.json, m);
        if (o.json)
            json.push_back(JsonSheet(s));
        else
            PrintLine(s);
        if (csv) WriteCsv(csv.get(), s);
        silent = (!ok && s.code == err::kCommunication) ? silent + 1 : 0;
        if (silent >= kMaxSilentSheets) {
            std::fprintf(stderr, "%s\n",
                         Tr("quil: the reader stopped answering.", "quil：阅读机不再应答。"));
            break;
        }
    }
    progress.Done();
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.StopMotor();
    r.ClosePort(r.portHandle);
    if (o.json) {
        std::printf("{\"form\":%s,\"sheets\":[", JsonText(o.form).c_str());
        for (std::size_t i = 0; i < json.size(); ++i)
            std::printf("%s%s", i ? "," : "", json[i].c_str());
        std::printf("],\"summary\":{\"sheets\":%d,\"read\":%d,\"failed\":%d}}\n", m.sheets, m.good,
                    m.sheets - m.good);
    }
    PrintSummary(o.json ? stderr : stdout, m, !o.expect.empty());
    if (csv && std::fflush(csv.get()) != 0) return kExitFailed;
    if (silent >= kMaxSilentSheets) return kExitFailed;
    return !o.expect.empty() && m.matched != m.checked ? kExitFailed : kExitOk;
}

}  // namespace quil::cli
