// Reading a form file into a form set, line by line, with a report of where a load stopped.
// The reader object runs it before its download; tools run it alone, without a reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "form/form_records.h"
#include "form/form_set.h"

namespace quil {

// One line as the loaders hold it: at most 255 characters and a zero. A longer line keeps
// its first 255 characters and is marked over-long, so it can still be told apart from a
// remark and refused.
struct CLineBuffer {
    char text[kLineBufferSize];
    bool overlong;     // the line had more than 255 characters
    bool slashBeyond;  // a "/" stood in the part that was not kept
};

// What a load did, and where it stopped.
struct CFormLoadReport {
    bool opened = false;        // the file could be opened
    int32_t lineCount = 0;      // lines read from the file
    int32_t formLineCount = 0;  // form lines among them, the last one included
    int32_t stopLine =
        0;  // 1-based file line the load stopped at; 0 when it did not stop on a line
    bool stopRejected = false;  // that line was refused (false: an earlier code was still set)
    int32_t error = 0;          // the set's error when the load failed, 0 when it succeeded
    char stopText[kLineBufferSize] = {};  // the stop line, at most 255 characters
};

// The most bytes read from one form file: a real form file is a few kilobytes, and a larger
// one is refused as a file that cannot be read.
constexpr long kFormFileCap = 1L << 20;

// Where the line reader takes its bytes from: an open form file or a text in memory.
class CByteSource {
  public:
    virtual ~CByteSource() = default;
    // The next byte (0..255), or EOF at the end.
    virtual int Get() = 0;
};

// An open form file, closed when the owner goes. It opens only a regular file and never
// blocks on the open (a FIFO without a writer, a device); it reads at most kFormFileCap bytes.
class CFormFile : public CByteSource {
  public:
    explicit CFormFile(const char* path);
    ~CFormFile() override;
    CFormFile(const CFormFile&) = delete;
    CFormFile& operator=(const CFormFile&) = delete;

    bool IsOpen() const { return handle_ >= 0; }
    // The file held more than kFormFileCap bytes (or could not be read to its end).
    bool Failed() const { return failed_; }
    int Get() override;

  private:
    static constexpr int kChunk = 4096;
    bool Refill();
    long handle_ = -1;
    uint8_t chunk_[kChunk];
    int at_ = 0;
    int end_ = 0;
    long total_ = 0;
    bool failed_ = false;
};

// A form file's text already in memory.
class CTextSource : public CByteSource {
  public:
    CTextSource(const char* text, size_t length) : text_(text), length_(length) {}
    int Get() override { return at_ < length_ ? static_cast<unsigned char>(text_[at_++]) : -1; }

  private:
    const char* text_;
    size_t length_;
    size_t at_ = 0;
};

// Reads the next line (line feed or carriage return and line feed end it; the last line needs
// no line end). False at the end of the file.
bool ReadFileLine(std::FILE* file, CLineBuffer& line);
bool ReadSourceLine(CByteSource& source, CLineBuffer& line);

// Holds a text as a single form line: unchanged when it starts with a double quote,
// otherwise enclosed in double quotes. A null text holds as an empty line.
void HoldText(const char* text, CLineBuffer& line);

// True when the held line is a form line (for an over-long line: would have been one).
bool IsHeldFormLine(const CLineBuffer& line);

// Adds a held form line to the side: an over-long one is refused with code 6, the others go
// to AddLine. Answers whether the line was accepted.
bool AddHeldLine(CFormSet& set, int side, const CLineBuffer& line);

// The completion steps that loading a file runs, in their order, before validation.
void CompleteSide(CFormSet& set, int side);

// Reads the form file at `path` into the side: skips lines that are not form lines, stops at
// the first line after which the set's error is set, then completes and validates the side.
// A path that is null or cannot be opened (missing, no regular file, unreadable) fails with
// report.error 21 and touches nothing: the set keeps its forms and its error. A file of more
// than kFormFileCap bytes fails with 21 as well. Answers true when the side validated; the
// report says what happened and where the load stopped.
bool LoadFormFile(CFormSet& set, int side, const char* path, CFormLoadReport& report);
// The same over a file already open, or a text in memory.
bool LoadFormSource(CFormSet& set, int side, CByteSource& source, CFormLoadReport& report);

}  // namespace quil
