#include "form/form_file.h"

#include <cstring>
#include <limits>

#include "base/error_codes.h"
#include "form/form_line.h"

namespace quil {

// The one byte reader over either platform's Refill: at most kFormFileCap bytes a file.
int CFormFile::Get() {
    if (at_ >= end_ && !Refill()) return -1;
    if (++total_ > kFormFileCap) {
        failed_ = true;
        at_ = end_;
        return -1;
    }
    return chunk_[at_++];
}

namespace {

// Appends one character, keeping at most 255; the rest only marks the line over-long.
class CLineWriter {
  public:
    explicit CLineWriter(CLineBuffer& line) : line_(line) {
        line_.text[0] = '\0';
        line_.overlong = false;
        line_.slashBeyond = false;
    }
    void Put(char c) {
        if (length_ < kMaxLineText) {
            line_.text[length_++] = c;
            line_.text[length_] = '\0';
            return;
        }
        line_.overlong = true;
        if (c == '/') line_.slashBeyond = true;
    }

  private:
    CLineBuffer& line_;
    int length_ = 0;
};

void CountUp(int32_t& n) {
    if (n < std::numeric_limits<int32_t>::max()) ++n;
}

void NoteStop(const CFormSet& set, const CLineBuffer& line, bool accepted,
              CFormLoadReport& report) {
    report.stopLine = report.lineCount;
    report.stopRejected = !accepted;
    report.error = set.error;
    std::memcpy(report.stopText, line.text, sizeof report.stopText);
}

// Adds the form lines of the file; true when the load stopped on a line.
bool AddFileLines(CFormSet& set, int side, CByteSource& source, CFormLoadReport& report) {
    CLineBuffer line;
    while (ReadSourceLine(source, line)) {
        CountUp(report.lineCount);
        if (!IsHeldFormLine(line)) continue;
        CountUp(report.formLineCount);
        bool accepted = AddHeldLine(set, side, line);
        if (set.error > 0) {
            NoteStop(set, line, accepted, report);
            return true;
        }
    }
    return false;
}

}  // namespace

// One line from any byte supplier `next` (EOF at the end).
template <typename Next>
bool ReadLineFrom(Next next, CLineBuffer& line) {
    CLineWriter out(line);
    bool any = false;
    bool pendingReturn = false;
    for (int c = next(); c != EOF; c = next()) {
        any = true;
        if (c == '\n') return true;
        if (pendingReturn) out.Put('\r');
        pendingReturn = c == '\r';
        if (!pendingReturn) out.Put(static_cast<char>(c));
    }
    // A carriage return that ends the last line belongs to its line end as well.
    return any;
}

bool ReadFileLine(std::FILE* file, CLineBuffer& line) {
    return ReadLineFrom([file] { return std::getc(file); }, line);
}

bool ReadSourceLine(CByteSource& source, CLineBuffer& line) {
    return ReadLineFrom([&source] { return source.Get(); }, line);
}

void HoldText(const char* text, CLineBuffer& line) {
    CLineWriter out(line);
    if (text == nullptr) return;
    bool enclose = text[0] != '"';
    if (enclose) out.Put('"');
    for (const char* p = text; *p != '\0'; ++p) out.Put(*p);
    if (enclose) out.Put('"');
}

bool IsHeldFormLine(const CLineBuffer& line) {
    return line.overlong ? IsFormLineHead(line.text, line.slashBeyond) : IsFormLine(line.text);
}

bool AddHeldLine(CFormSet& set, int side, const CLineBuffer& line) {
    if (!line.overlong) return set.AddLine(side, line.text);
    set.RefuseLine(side, err::kParameter);
    return false;
}

void CompleteSide(CFormSet& set, int side) {
    set.ResolveDefaultForm(side);
    set.AddDefaultTLine(side);
    set.InheritOptionLists(side);
    set.InheritLevels(side);
    set.InheritLayout(side);
    set.InheritTestLines(side);
}

bool LoadFormSource(CFormSet& set, int side, CByteSource& source, CFormLoadReport& report) {
    report = CFormLoadReport{};
    report.opened = true;
    if (AddFileLines(set, side, source, report)) return false;
    CompleteSide(set, side);
    if (set.Validate(side)) return true;
    report.error = set.error;
    return false;
}

bool LoadFormFile(CFormSet& set, int side, const char* path, CFormLoadReport& report) {
    CFormFile file(path);
    if (!file.IsOpen()) {
        report = CFormLoadReport{};
        report.error = err::kFormFileOpen;
        return false;
    }
    const bool loaded = LoadFormSource(set, side, file, report);
    if (!file.Failed()) return loaded;
    report.error = err::kFormFileOpen;  // the lines past the cap were never read
    return false;
}

}  // namespace quil
