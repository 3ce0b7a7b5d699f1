/* Reading end to end inside wine: quil.dll finds the virtual reader through the serial port
 * search, loads a form, reads every sheet of the deck until "No sheet!" and compares each sheet
 * with what the native run of the same deck reported. Run by read_deck.sh.
 *
 * Usage: read_deck_test FORM NATIVE_CSV
 *
 * NATIVE_CSV is what `quil read FORM --csv FILE` wrote for the deck: a header line, then one
 * record per sheet, sheet, time, form, status, code, message and one column per field, every
 * cell quoted, a quote inside quotes doubled, the letter and fields with \\ for a
 * backslash and \xHH for a byte outside printable ASCII. A sheet read well must give the same
 * result text byte for byte; a failed one the same error code and English message. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef int(__stdcall* IntOfInt)(int);
typedef int(__stdcall* IntOfVoid)(void);
typedef int(__stdcall* IntOfIntText)(int, char*);
typedef int(__stdcall* IntOfTextText)(char*, char*);
typedef int(__stdcall* IntOfTextInt)(char*, int);
typedef unsigned char(__stdcall* BoolOfVoid)(void);
typedef void(__stdcall* VoidOfVoid)(void);

enum {
    kNoSheet = 16,
    kResultSize = 8192 + 3, /* the most KQ_GetResult writes */
    kMessageSize = 40,      /* the most KQ_GetErrMsgEn writes */
    kEscapedSize = 4 * kResultSize + 1,
    kLineSize = kEscapedSize + 256 /* a record: the escaped answers and the short fields */
};

typedef struct {
    int number;
    int code;
    char* letter;
    char* message;
    char* answers;
} Sheet;

static int failures;

/* The first columns of the native CSV's header. */
static const char kHeader[] = "\"sheet\",\"time\",\"form\",\"status\",\"code\",\"message\"";

/* The next field of a record at *p, quoted or bare, up to a comma or the end of the line: a
 * copy the caller frees, or NULL when the record is malformed. *p moves past the comma. */
static char* NextField(const char** p) {
    const char* s = *p;
    size_t length = strcspn(s, "\r\n") + 1;
    char* out = malloc(length);
    size_t n = 0;
    if (out == NULL) return NULL;
    if (*s == '"') {
        ++s;
        for (;;) {
            if (*s == '\0' || *s == '\r' || *s == '\n') {
                free(out);
                return NULL;
            }
            if (*s == '"') {
                if (s[1] != '"') break;
                ++s;
            }
            out[n++] = *s++;
        }
        ++s;
    } else {
        while (*s != ',' && *s != '\0' && *s != '\r' && *s != '\n') out[n++] = *s++;
    }
    out[n] = '\0';
    if (*s == ',')
        ++s;
    else if (*s != '\0' && *s != '\r' && *s != '\n') {
        free(out);
        return NULL;
    }
    *p = s;
    return out;
}

static void FreeSheet(Sheet* s) {
    free(s->letter);
    free(s->message);
    free(s->answers);
}

/* Appends src to the text at *dst, growing it; false when memory runs out. */
static int Append(char** dst, const char* src) {
    size_t have = strlen(*dst), add = strlen(src);
    char* grown = realloc(*dst, have + add + 1);
    if (grown == NULL) return 0;
    memcpy(grown + have, src, add + 1);
    *dst = grown;
    return 1;
}

/* One record of the native file; false when it is malformed. The record is sheet, time, form,
 * status, code, message, then one column per field; the answers are the form letter and the
 * field columns joined, as the result text of type 1 reads. */
static int ParseRecord(const char* line, Sheet* s) {
    const char* p = line;
    char *number, *time, *status, *code;
    int ok;
    memset(s, 0, sizeof *s);
    number = NextField(&p);
    time = number == NULL ? NULL : NextField(&p);
    s->letter = time == NULL ? NULL : NextField(&p);
    status = s->letter == NULL ? NULL : NextField(&p);
    code = status == NULL ? NULL : NextField(&p);
    s->message = code == NULL ? NULL : NextField(&p);
    ok = s->message != NULL;
    if (ok) {
        s->answers = malloc(1);
        ok = s->answers != NULL;
        if (ok) s->answers[0] = '\0';
        ok = ok && Append(&s->answers, s->letter);
    }
    while (ok && *p != '\0' && *p != '\r' && *p != '\n') {
        char* field = NextField(&p);
        ok = field != NULL && Append(&s->answers, field);
        free(field);
    }
    if (ok) {
        char* end;
        s->number = (int)strtol(number, &end, 10);
        ok = *number != '\0' && *end == '\0';
        s->code = (int)strtol(code, &end, 10);
        ok = ok && *code != '\0' && *end == '\0';
    }
    free(number);
    free(time);
    free(status);
    free(code);
    if (!ok) FreeSheet(s);
    return ok;
}

/* The records of the native run, in sheet order; NULL (with the reason printed) on a bad file. */
static Sheet* LoadNative(const char* path, int* count) {
    FILE* f = fopen(path, "rb");
    char* line = malloc(kLineSize);
    Sheet* sheets = NULL;
    int n = 0, good = 1;
    *count = 0;
    if (f == NULL || line == NULL) {
        printf("FAIL: cannot read %s\n", path);
        if (f != NULL) fclose(f);
        free(line);
        return NULL;
    }
    if (fgets(line, kLineSize, f) == NULL || strncmp(line, kHeader, strlen(kHeader)) != 0) {
        printf("FAIL: %s is not the CSV of a reading\n", path);
        good = 0;
    }
    while (good && fgets(line, kLineSize, f) != NULL) {
        Sheet* grown;
        if (strchr(line, '\n') == NULL && !feof(f)) {
            printf("FAIL: %s: record %d too long\n", path, n + 1);
            good = 0;
            break;
        }
        grown = realloc(sheets, (size_t)(n + 1) * sizeof *sheets);
        if (grown == NULL) {
            good = 0;
            break;
        }
        sheets = grown;
        if (!ParseRecord(line, &sheets[n])) {
            printf("FAIL: %s: record %d malformed\n", path, n + 1);
            good = 0;
            break;
        }
        if (sheets[n].number != n + 1) {
            FreeSheet(&sheets[n]);
            printf("FAIL: %s: record %d out of order\n", path, n + 1);
            good = 0;
            break;
        }
        ++n;
    }
    fclose(f);
    free(line);
    if (!good || n == 0) {
        int i;
        if (good) printf("FAIL: %s holds no sheet\n", path);
        for (i = 0; i < n; ++i) FreeSheet(&sheets[i]);
        free(sheets);
        return NULL;
    }
    *count = n;
    return sheets;
}

/* The bytes as the native file writes them: \\, \xHH outside printable ASCII. */
static void EscapeBytes(const unsigned char* bytes, int n, char* out) {
    int i;
    for (i = 0; i < n; ++i) {
        if (bytes[i] == '\\') {
            *out++ = '\\';
            *out++ = '\\';
        } else if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
            *out++ = (char)bytes[i];
        } else {
            sprintf(out, "\\x%02X", bytes[i]);
            out += 4;
        }
    }
    *out = '\0';
}

static FARPROC Find(HMODULE library, const char* name) {
    FARPROC p = GetProcAddress(library, name);
    if (p == NULL) {
        printf("FAIL: %s not exported\n", name);
        ++failures;
    }
    return p;
}

#define FIND(type, name) ((type)(void (*)(void))Find(library, name))

/* The read times of the sheets read well, beside the least a sheet can take: the pauses the
 * library must make before its last request byte (3 + 3 + 10 + 3 ms). The virtual reader here
 * is not paced, so its frame adds next to no line time to that bound. */
enum { kMaxTimed = 64 };
static int CompareDoubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}
static void PrintSheetTimes(double* ms, int n) {
    if (n == 0) return;
    qsort(ms, (size_t)n, sizeof ms[0], CompareDoubles);
    printf("per sheet: min %.2f ms, median %.2f ms, max %.2f ms; bound 19.00 ms (pauses)\n", ms[0],
           ms[n / 2], ms[n - 1]);
}

int main(int argc, char** argv) {
    HMODULE library;
    IntOfInt installed;
    IntOfTextText loadForm;
    VoidOfVoid startMotor, stopMotor;
    IntOfVoid readSheet, lastError;
    IntOfTextInt getResult;
    IntOfIntText errorMessage;
    BoolOfVoid closeReader;
    Sheet* native;
    char* result;
    char* escaped;
    char option[1] = {0};
    char message[kMessageSize + 16];
    int count, number, same = 0, i;
    DWORD start;
    LARGE_INTEGER ticks;
    double sheetMs[kMaxTimed];
    int timed = 0;

    if (argc != 3) {
        printf("usage: read_deck_test FORM NATIVE_CSV\n");
        return 2;
    }
    native = LoadNative(argv[2], &count);
    if (native == NULL) return 1;
    library = LoadLibraryA("quil.dll");
    if (library == NULL) {
        printf("FAIL: quil.dll not loaded\n");
        return 1;
    }
    installed = FIND(IntOfInt, "KQ_Installed");
    loadForm = FIND(IntOfTextText, "KQ_LoadForm");
    startMotor = FIND(VoidOfVoid, "KQ_StartMotor");
    stopMotor = FIND(VoidOfVoid, "KQ_StopMotor");
    readSheet = FIND(IntOfVoid, "KQ_Read");
    lastError = FIND(IntOfVoid, "KQ_GetLastError");
    getResult = FIND(IntOfTextInt, "KQ_GetResult");
    errorMessage = FIND(IntOfIntText, "KQ_GetErrMsgEn");
    closeReader = FIND(BoolOfVoid, "KQ_Close");
    result = malloc(kResultSize + 16);
    escaped = malloc(kEscapedSize);
    if (failures || result == NULL || escaped == NULL) return 1;

    start = GetTickCount();
    if (installed(0) == 0) {
        printf("FAIL: KQ_Installed found no reader (error %d)\n", lastError());
        return 1;
    }
    printf("search: %lu ms\n", (unsigned long)(GetTickCount() - start));
    if (loadForm(argv[1], option) != 0) {
        printf("FAIL: KQ_LoadForm %s: error %d\n", argv[1], lastError());
        closeReader();
        return 1;
    }
    QueryPerformanceFrequency(&ticks);
    startMotor();
    /* One read past the native count: the feeder must be empty by then. */
    for (number = 1;; ++number) {
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        int read = readSheet();
        QueryPerformanceCounter(&after);
        int code = lastError();
        if (read == 0 && timed < kMaxTimed)
            sheetMs[timed++] = (double)(after.QuadPart - before.QuadPart) * 1000.0 / ticks.QuadPart;
        const Sheet* want;
        if (read != 0 && code == kNoSheet) break;
        if (number > count) {
            printf("FAIL: sheet %d: the native run ended after %d sheets (read %d, error %d)\n",
                   number, count, read, code);
            ++failures;
            break;
        }
        want = &native[number - 1];
        if (read == 0 && code != 0) {
            printf("FAIL: sheet %d: read, but the last error is %d\n", number, code);
            ++failures;
        } else if (code != want->code) {
            printf("FAIL: sheet %d: error %d, the native run %d\n", number, code, want->code);
            ++failures;
        } else if (code == 0) {
            int n = getResult(result, 1);
            if (n < 1 || n > kResultSize) {
                printf("FAIL: sheet %d: KQ_GetResult gave %d\n", number, n);
                ++failures;
                continue;
            }
            EscapeBytes((const unsigned char*)result, n, escaped);
            if (strcmp(escaped, want->answers) != 0) {
                printf("FAIL: sheet %d:\n  quil.dll   %s\n  native run %s\n", number, escaped,
                       want->answers);
                ++failures;
            } else {
                ++same;
            }
        } else {
            memset(message, 0, sizeof message);
            errorMessage(code, message);
            if (strcmp(message, want->message) != 0) {
                printf("FAIL: sheet %d: message \"%s\", the native run \"%s\"\n", number, message,
                       want->message);
                ++failures;
            } else {
                ++same;
            }
        }
    }
    if (number - 1 < count) {
        printf("FAIL: the feeder was empty after %d sheets, the native run read %d\n", number - 1,
               count);
        ++failures;
    }
    stopMotor();
    if (!closeReader()) {
        printf("FAIL: KQ_Close did not close the connection\n");
        ++failures;
    }
    FreeLibrary(library);
    printf("sheets: %d, as the native run: %d\n", count, same);
    PrintSheetTimes(sheetMs, timed);
    for (i = 0; i < count; ++i) FreeSheet(&native[i]);
    free(native);
    free(result);
    free(escaped);
    printf("%s: %d failure(s)\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}
