/*
 * quil scan library: quil's printable answer sheets, and scans and photos of them read into the
 * reader's grid of 0..15 intensities, which quil_read_raster (quil_ext.h) then reads as a sheet.
 *
 * Plain C. Every struct starts with a `size` member that the caller sets to sizeof the struct
 * it passes; the library fills only what fits in that size. Every text buffer is passed with
 * its size and is always zero-terminated when the size is above 0. A refusal comes back with
 * its reason in plain English words in the caller's `reason` buffer.
 *
 * The objects (a laid-out sheet, an image file, a decoded page) are independent of each other
 * and of the driver library: one thread may use each at a time, several threads several.
 */
#ifndef QUIL_QUIL_SCAN_H
#define QUIL_QUIL_SCAN_H

#include <stdint.h>

#if defined(__GNUC__) && defined(QUIL_SCAN_BUILDING)
#define QUIL_SCAN_API __attribute__((visibility("default")))
#else
#define QUIL_SCAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ---------------------------------------------------------------------------- */

#define QUIL_SCAN_E_ARGUMENT (-1) /* a null pointer, a size too small, a value out of range */
#define QUIL_SCAN_E_FAILED (-2)   /* refused or failed: the reason is in the reason buffer */

/* The library's version as text, "MAJOR.MINOR.PATCH" (that of quil); a static string. */
QUIL_SCAN_API const char* quil_scan_version(void);

/* ---- A form laid out on paper ----------------------------------------------------------- */

/* Where the grid lies on paper, as a job's [print] section sets it. A 0 (or an empty paper)
   leaves the value to the layout's fit: A4, pitches that fit the paper, an 8 mm margin. */
typedef struct quil_scan_geometry {
    uint32_t size;      /* set by the caller: sizeof(quil_scan_geometry) */
    char paper[16];     /* "A4" or "letter" */
    double rowPitch;    /* mm from one row's centre to the next */
    double columnPitch; /* mm from one column's centre to the next */
    double margin;      /* mm from the paper's edge to a corner mark's outer edge */
    int32_t id;         /* 1: the sheets carry an ID as a QR code above the grid */
} quil_scan_geometry;

typedef struct quil_scan_sheet quil_scan_sheet;

typedef struct quil_scan_sheet_info {
    uint32_t size; /* set by the caller: sizeof(quil_scan_sheet_info) */
    char form;     /* the form's letter */
    int32_t rows;  /* the grid a page of this sheet gives */
    int32_t columns;
    int32_t fields;       /* the form's fields: characters of its result text */
    double width, height; /* the paper, mm */
} quil_scan_sheet_info;

/* The letters of the forms that the form file at `path` defines, in slot order, written into
   `letters` (zero-terminated; 27 bytes hold every letter). Returns their number, or
   QUIL_SCAN_E_FAILED with the reason, or QUIL_SCAN_E_ARGUMENT. */
QUIL_SCAN_API int quil_scan_forms(const char* path, char* letters, int size, char* reason,
                                  int reasonSize);

/* Lays out form `form` ('A'..'Z') of the form file at `path` on paper; `geometry` may be null
   for the defaults. Returns the sheet, or null with the reason (the file does not load, no such
   form, an unknown paper, a grid that does not fit). quil_scan_sheet_close frees it. */
QUIL_SCAN_API quil_scan_sheet* quil_scan_sheet_open(const char* path, char form,
                                                    const quil_scan_geometry* geometry,
                                                    char* reason, int reasonSize);
QUIL_SCAN_API void quil_scan_sheet_close(quil_scan_sheet* sheet);
/* Returns 0, or QUIL_SCAN_E_ARGUMENT. */
QUIL_SCAN_API int quil_scan_sheet_get(const quil_scan_sheet* sheet, quil_scan_sheet_info* info);

/* ---- Printing --------------------------------------------------------------------------- */

/* A name printed beside its fields: a job's column. */
typedef struct quil_scan_name {
    const char* name;      /* UTF-8 */
    const int32_t* fields; /* field numbers, from 1 */
    int32_t fieldCount;
} quil_scan_name;

typedef struct quil_scan_texts {
    uint32_t size;     /* set by the caller: sizeof(quil_scan_texts) */
    const char* title; /* UTF-8, or null */
    const quil_scan_name* names;
    int32_t nameCount;
    const char* id; /* the ID printed as a QR code (a sheet opened with geometry id 1), at most
                       64 bytes; "{sheet}" in it becomes each copy's number (0001, 0002, ...).
                       Null or empty: none */
} quil_scan_texts;

/* Writes `copies` (1..1000) pages of the sheet to the PDF file `path`; `texts` may be null.
   Returns 0, or QUIL_SCAN_E_FAILED with the reason (an ID too long for its QR code, or given
   for a sheet without room for one), or QUIL_SCAN_E_ARGUMENT. */
QUIL_SCAN_API int quil_scan_write_pdf(const quil_scan_sheet* sheet, const char* path,
                                      const quil_scan_texts* texts, int copies, char* reason,
                                      int reasonSize);

/* ---- Image files and their pages -------------------------------------------------------- */

typedef struct quil_scan_file quil_scan_file;
typedef struct quil_scan_page quil_scan_page;

/* Whether `path` ends in a picture's extension the library reads (.png, .jpg, .jpeg, .tif,
   .tiff, .pdf; any case): 1 or 0. */
QUIL_SCAN_API int quil_scan_is_image(const char* path);

/* Opens a PNG, JPEG, TIFF (every page) or PDF (every page) file. Returns the file, or null with
   the reason. quil_scan_file_close frees it. */
QUIL_SCAN_API quil_scan_file* quil_scan_file_open(const char* path, char* reason, int reasonSize);
QUIL_SCAN_API void quil_scan_file_close(quil_scan_file* file);
/* The number of pages of the file (at least 1), or QUIL_SCAN_E_ARGUMENT. */
QUIL_SCAN_API int quil_scan_file_pages(const quil_scan_file* file);

/* Decodes page `index` (from 0) of the file. Returns the page, or null with the reason (not a
   picture, unreadable, larger than 160 million pixels: refused before it is decoded).
   quil_scan_page_close frees it. */
QUIL_SCAN_API quil_scan_page* quil_scan_page_load(const quil_scan_file* file, int index,
                                                  char* reason, int reasonSize);
QUIL_SCAN_API void quil_scan_page_close(quil_scan_page* page);

/* ---- The grid of a page ----------------------------------------------------------------- */

typedef struct quil_scan_grid {
    uint32_t size; /* set by the caller: sizeof(quil_scan_grid) */
    int32_t read;  /* 1: read; 0: refused by the quality gate, for `reason` */
    int32_t rows;  /* the grid's size (the sheet's, whether read or not) */
    int32_t columns;
    int32_t turned;    /* 1: the page lay upside down */
    double cellPixels; /* the smaller side of a cell, in pixels */
    double edgePixels; /* how far a printed edge is spread, in pixels */
    int32_t paper;     /* the page's own white and black, 0..255 */
    int32_t print;
    char reason[256]; /* why the page was refused, UTF-8; empty when read */
    char id[72];      /* the ID read from the page's QR code (a sheet opened with geometry id 1),
                         zero-terminated; empty when none was read */
} quil_scan_grid;

/* Registers the page against `sheet` and samples every cell into 0..15 (higher is darker).
   Writes at most `size` bytes into `cells` (which may be null when size is 0): rows * columns
   intensities, row 1 first, each row from column 1 (quil_read_raster's order), and only when
   the page was read and they fit. Returns rows * columns, the size the cells need, whether the
   page was read or refused (grid->read says which); QUIL_SCAN_E_ARGUMENT for a null page,
   sheet or grid. */
QUIL_SCAN_API int quil_scan_page_grid(const quil_scan_page* page, const quil_scan_sheet* sheet,
                                      quil_scan_grid* grid, uint8_t* cells, int size);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_QUIL_SCAN_H */
