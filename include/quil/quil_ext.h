/*
 * quil extension API: what the 31 functions of quil.h cannot say.
 *
 * Plain C, the same calling convention as quil.h (standard calling convention on Windows,
 * undecorated names). The extension reads the same single reader object as quil.h and never
 * changes what those functions do: no quil_ function stores a last error code, but for
 * quil_read_raster, which reads a sheet as KQ_Read does, and quil_use_forms, which loads forms
 * as KQ_LoadForm does.
 *
 * Every buffer is passed with its size. Every struct starts with a `size` member that the
 * caller sets to sizeof the struct it passes; the library fills only what fits in that size,
 * so a program built against an older, shorter struct keeps working.
 *
 * Results: a count or length (>= 0) on success, or one of the negative QUIL_E_ codes.
 *
 * Each function says the version it came with ("since"); a program that needs a later one can
 * test QUIL_VERSION_NUMBER at compile time and quil_version_number() at run time.
 */
#ifndef QUIL_QUIL_EXT_H
#define QUIL_QUIL_EXT_H

#include "quil/quil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ---------------------------------------------------------------------------- */

#define QUIL_E_ARGUMENT (-1)  /* a null pointer, a size too small for the struct's first members */
#define QUIL_E_NO_SHEET (-2)  /* no sheet has been read and matched to a form */
#define QUIL_E_RANGE (-3)     /* a field number, index or code outside what exists */
#define QUIL_E_NO_REPORT (-4) /* no form file has been loaded (or checked) yet */

/* ---- Version ---------------------------------------------------------------------------- */

/* The version of this header; the library built with it answers the same. */
#define QUIL_VERSION_MAJOR 0
#define QUIL_VERSION_MINOR 2
#define QUIL_VERSION_PATCH 0
#define QUIL_VERSION_NUMBER \
    (QUIL_VERSION_MAJOR * 10000 + QUIL_VERSION_MINOR * 100 + QUIL_VERSION_PATCH)

/* The library's version as text, "MAJOR.MINOR.PATCH"; a static string. Since 0.1.0. */
QUIL_API const char* QUIL_CALL quil_version(void);
/* The version as a number: MAJOR * 10000 + MINOR * 100 + PATCH. Since 0.1.0. */
QUIL_API int QUIL_CALL quil_version_number(void);

/* ---- The last sheet --------------------------------------------------------------------- */

#define QUIL_MAX_OPTIONS 119 /* options of one field, joined members included */

/* Field verdicts. */
#define QUIL_FIELD_BLANK 0    /* no option marked */
#define QUIL_FIELD_SINGLE 1   /* exactly one option marked */
#define QUIL_FIELD_MULTIPLE 2 /* two or more options marked */

typedef struct quil_sheet {
    uint32_t size;     /* set by the caller: sizeof(quil_sheet) */
    char form;         /* the matched form's letter, 'A'..'Z' */
    uint8_t status;    /* the status byte KQ_GetResult type 2 puts first */
    int32_t fields;    /* field count: characters of the result text after its prefix */
    int32_t rows;      /* raster rows */
    int32_t columns;   /* raster columns */
    double singleMean; /* the sheet means the grading used */
    double multiMean;
    int32_t markLevel; /* the matched form's levels */
    int32_t singleTolerance;
    int32_t multiTolerance;
} quil_sheet;

typedef struct quil_option {
    int32_t row; /* the option's cell, from 1 */
    int32_t column;
    int32_t intensity; /* 0..15, higher is darker; -1 outside the image */
    char label;        /* the option's label character; ' ' for a blank label (never marked) */
    uint8_t marked;    /* 1 when graded as marked (after the blank-label rule) */
    uint8_t member;    /* index of the joined field's member it belongs to; 0 in a block */
    uint8_t reserved;
    double bound; /* the intensity this option had to reach to be marked:
                     max(markLevel, min(0.75 * A, P - T)) of its member */
} quil_option;

typedef struct quil_field {
    uint32_t size;       /* set by the caller: sizeof(quil_field) */
    int32_t number;      /* from 1: the position of its character after the result prefix */
    int32_t entry;       /* index of its F line in the form's field table, from 0 */
    char kind;           /* S, M, B, s, m or b (of the closing entry for a joined field) */
    char character;      /* its result character; may be the byte 0 */
    uint8_t verdict;     /* QUIL_FIELD_BLANK, _SINGLE or _MULTIPLE */
    uint8_t faint;       /* 1: some option is marked only by being near the field's peak */
    int32_t members;     /* 1 for a field of a block; the member count of a joined field */
    double margin;       /* smallest |intensity - bound| over options with a non-blank label;
                            HUGE_VAL (+infinity) when there is none */
    int32_t optionCount; /* options in `options` */
    quil_option options[QUIL_MAX_OPTIONS];
} quil_field;

/* The last read sheet. Returns 0, or QUIL_E_NO_SHEET / QUIL_E_ARGUMENT. Since 0.1.0. */
QUIL_API int QUIL_CALL quil_sheet_info(quil_sheet* sheet);
/* The report of field `number` (1 .. fields) of the last sheet. Returns 0, or QUIL_E_NO_SHEET,
   QUIL_E_RANGE, QUIL_E_ARGUMENT. Since 0.1.0. */
QUIL_API int QUIL_CALL quil_field_report(int number, quil_field* field);
/* The last sheet's raster, row by row from row 1, one intensity (0..15) per byte. Writes at
   most `size` bytes into `cells` (which may be null when size is 0) and returns rows * columns,
   the size it needs; *rows and *columns (each may be null) receive the dimensions. Since 0.1.0. */
QUIL_API int QUIL_CALL quil_raster(uint8_t* cells, int size, int* rows, int* columns);
/* The result text of the last sheet as KQ_GetResult(buffer, type) gives it. Writes at most
   `size` bytes, a terminating 0 included when it fits, and returns the length of the text
   (without the terminator); when that is >= size the text was cut. Since 0.1.0. */
QUIL_API int QUIL_CALL quil_result(int type, char* buffer, int size);

/* Reads a sheet from a grid that came from outside the reader (a scanned page, say) exactly as
   KQ_Read reads the reader's frame: matched to a loaded form, its test lines checked, graded.
   `cells` holds rows * columns intensities (0..15, higher is darker), row 1 first, each row
   from column 1: the order quil_raster gives. Afterwards KQ_GetResult, KQ_GetLastError and every
   quil_ function describe this sheet. Returns 0 (read and matched), the positive error code
   KQ_GetLastError now gives (1 no form loaded, 4 no form fits, 5 test lines, 7 row count), or
   QUIL_E_ARGUMENT with nothing changed: a null `cells`, rows outside 1..127, columns outside
   1..254, more than 6154 cells or a cell above 15. QUIL_E_NO_SHEET when no reader is bound. */
QUIL_API int QUIL_CALL quil_read_raster(const uint8_t* cells, int rows, int columns);

/* Loads the form file at `path` as KQ_LoadForm does, but sends nothing to a reader: the forms
   replace those of the form set, for quil_read_raster, with no reader connected or found.
   Afterwards quil_load_report_get and KQ_GetLastError describe the load, as after KQ_LoadForm.
   Returns 0 (loaded), the positive error code KQ_GetLastError now gives (21 the file cannot be
   read, or the code of the line that stopped the load), QUIL_E_ARGUMENT for a null path, or
   QUIL_E_NO_SHEET when no reader is bound. Since 0.2.0. */
QUIL_API int QUIL_CALL quil_use_forms(const char* path);

/* ---- The last form load ----------------------------------------------------------------- */

typedef struct quil_load_report {
    uint32_t size;      /* set by the caller: sizeof(quil_load_report) */
    int32_t code;       /* 0: loaded whole; otherwise the error code that stopped the load */
    int32_t lineNumber; /* the line (from 1) where the load stopped; 0 when it did not stop
                           at a line (loaded whole, file not opened, completion failed) */
    char line[256];     /* that line's text, zero-terminated; empty when lineNumber is 0 */
} quil_load_report;

/* The report of the last KQ_LoadForm. Returns 0, or QUIL_E_NO_REPORT / QUIL_E_ARGUMENT.
   Since 0.1.0. */
QUIL_API int QUIL_CALL quil_load_report_get(quil_load_report* report);

/* ---- Messages --------------------------------------------------------------------------- */

#define QUIL_LANG_EN 0
#define QUIL_LANG_ZH 1

/* The message of error code `code` in UTF-8 (English or Chinese). Writes at most `size`
   bytes, always zero-terminated when size > 0, and returns the message's length in bytes.
   Since 0.1.0. */
QUIL_API int QUIL_CALL quil_error_message(int code, int lang, char* buffer, int size);

/* ---- Form checks ------------------------------------------------------------------------ */

#define QUIL_FINDING_WARNING 0 /* the form loads, but something is probably not what was meant */
#define QUIL_FINDING_REFUSAL 1 /* the library refuses the form (the load stops here) */

typedef struct quil_finding {
    uint32_t size;      /* set by the caller: sizeof(quil_finding) */
    int32_t severity;   /* QUIL_FINDING_WARNING or QUIL_FINDING_REFUSAL */
    int32_t code;       /* the library's error code for a refusal; 0 for a warning */
    int32_t lineNumber; /* from 1; 0 when the finding is about the file or a form as a whole */
    int32_t column;     /* from 1; 0 when it is about the whole line */
    char form;          /* the form letter it concerns, or 0 */
    char message[256];  /* what is wrong and what to write instead, UTF-8 */
    char line[256];     /* the line's text; empty when lineNumber is 0 */
} quil_finding;

/* Checks the form file at `path` without a reader and without touching the forms loaded into
   the reader. Returns the number of findings (0: clean), or QUIL_E_ARGUMENT. The findings stay
   until the next check; at most QUIL_MAX_FINDINGS are kept. Since 0.1.0. */
#define QUIL_MAX_FINDINGS 256
QUIL_API int QUIL_CALL quil_check_form(const char* path);
/* Finding `index` (from 0) of the last check. Returns 0, or QUIL_E_NO_REPORT, QUIL_E_RANGE,
   QUIL_E_ARGUMENT. Since 0.1.0. */
QUIL_API int QUIL_CALL quil_check_finding(int index, quil_finding* finding);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_QUIL_EXT_H */
