// The single reader object: owns one of everything and glues the rooms together.
#pragma once

#include <cstdint>

#include "form/form_file.h"
#include "form/form_set.h"
#include "port/com.h"
#include "port/search.h"
#include "port/usb.h"
#include "protocol/line.h"
#include "recognition/sheet_image.h"
#include "recognition/sheet_result.h"

namespace quil {

class CReader {
  public:
    static constexpr int kWorkSize = 8192;
    static constexpr int kPairTableSize = 8192;

    CReader();
    ~CReader();
    CReader(const CReader&) = delete;
    CReader& operator=(const CReader&) = delete;

    // Connection (reader_search.cpp).
    int32_t Search();
    bool ClosePort(int32_t h);

    // Single-frame commands (reader.cpp).
    void StartMotor();
    void StopMotor();
    bool PassSheet();
    int32_t ReadingState();
    void StopRead();
    bool ClearExchange();
    bool ItemCountExchange(int32_t& n);
    bool Action05();
    // Clear exchange; on acknowledgement every form of both sides is cleared.
    void Clear();

    // Forms (reader_forms.cpp).
    bool LoadForm(const char* path);
    // LoadForm over a file its caller has opened; a file that is not open fails with 21.
    bool LoadFormFrom(CFormFile& file);
    // LoadForm without the download: the file's forms replace the set's, with no reader (to
    // read grids from outside it, ReadRaster); the last error is 0 when they load.
    bool UseFormFile(const char* path);
    // The part of LoadFormFrom before the download.
    bool TakeFormsFrom(CFormFile& file);
    bool AddFormLine(const char* text);
    bool TakeFormLine(const char* text);
    bool DownloadForm();
    // Replaces the reader's forms with a set its caller loaded (LoadFormFile) or checked
    // (CheckFormFile) once, with that load's report, and downloads it as LoadForm does. A set
    // whose load failed is not taken: the report's code becomes the last error.
    bool UseFormSet(const CFormSet& loaded, const CFormLoadReport& report);

    // Reading and results (reader_read.cpp).
    bool ReadSheet();
    int GetResult(char* buffer, int type);
    // The parts of ReadSheet after the form count: fetch and decode the frame; match the
    // sheet and check its test lines.
    bool FetchSheet();
    bool MatchSheet();
    // ReadSheet over a grid from outside (a scanned sheet) in place of the reader's frame
    // (ext_raster.cpp): 0, the error a read would leave in lastError, or QUIL_E_ARGUMENT
    // (nothing changed) for a grid no sheet frame could carry.
    int ReadRaster(const uint8_t* grid, int rowCount, int columnCount);
    // The form letter of the result text, after the 'A' substitution and the swap.
    char ResultLetter() const;
    // The last sheet as one value, graded once: made on the first call after a read or a
    // change of the forms, then handed out as it is.
    const CSheetResult& Sheet();

    // Identity (reader_identity.cpp).
    int ReadSerial(char* text);
    bool WriteSerial(const uint8_t* serial);
    bool WriteUserBlock(const uint8_t* block);
    bool ReadUserBlock(uint8_t* out);
    bool ReadVersion(char* text);
    int32_t ReadTotal();

    // System commands 3 to 27 (reader_syscmd.cpp).
    int SysCmd(int code, void* buffer);

    int32_t portHandle;
    int32_t lastError;
    uint8_t work[kWorkSize];
    CPort* port;
    CCom com;
    CUsb usb;
    CFormSet formSet;
    CSheetImage image;
    // The value Sheet() hands out, and whether it still stands for the forms and the image.
    CSheetResult sheet;
    bool sheetCurrent;
    uint8_t pairTables[4][kPairTableSize];
    int32_t pairCount;
    int32_t itemCount;
    // The port in use with what its last failed exchange left on it.
    CLine Line() { return CLine(port, &lineState); }
    CLineState lineState;
    // The serial candidates the last search could not open, with the system's reasons.
    CRefusedPorts refusedPorts;
    // What the last LoadForm read and where it stopped (line number and text of the line).
    CFormLoadReport loadReport;
};

}  // namespace quil
