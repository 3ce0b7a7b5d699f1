/* Loads quil.dll as an application does, finds every export by its plain name and calls it
 * through a pointer of its standard-call type. On 32-bit x86 the stack pointer is compared
 * before and after each call: a callee that did not remove its own arguments shows at once. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "quil/quil_ext.h"

/* Each type is named after its result and its parameters. With __stdcall on 32-bit x86 the callee
   removes its arguments, so the parameter list must match the export exactly: IntOfInt stands for
   4 bytes, IntOfIntText for 8. On 64-bit targets the keyword changes nothing and the same calls
   still build. */
typedef int(__stdcall* IntOfInt)(int);
typedef int(__stdcall* IntOfVoid)(void);
typedef int(__stdcall* IntOfIntInt)(int, int);
typedef int(__stdcall* IntOfIntText)(int, char*);
typedef int(__stdcall* IntOfText)(char*);
typedef int(__stdcall* IntOfTextText)(char*, char*);
typedef int(__stdcall* IntOfTextInt)(char*, int);
typedef int(__stdcall* IntOfIntData)(int, void*);
/* The result is one byte. Reading it as int would bring the undefined upper bytes of the return
   register into the comparison with 0. */
typedef unsigned char(__stdcall* BoolOfVoid)(void);
typedef unsigned char(__stdcall* BoolOfText)(char*);
typedef void(__stdcall* VoidOfVoid)(void);
typedef void(__stdcall* VoidOfInt)(int);

/* Set by main before the first test function runs. Pointers obtained through it are valid only
   until FreeLibrary, so no test may keep one for later. */
static HMODULE library;
/* Grows through Find, CHECKED, EXPECT and main and is never reset; main turns it into the exit
   code. */
static int failures;

#if defined(__i386__)
/* The doubled percent sign is a literal one in extended assembly. Without volatile the compiler
   could merge the reads before and after the call into one, and the comparison would prove
   nothing. */
#define STACK_POINTER(v) __asm__ volatile("movl %%esp, %0" : "=r"(v))
#else
/* Both reads give 0 here, so CHECKED only repeats the call and can't report a moved stack. */
#define STACK_POINTER(v) ((v) = 0)
#endif

/* Runs `call` `times` times; the stack pointer must be the same after every call. */
#define CHECKED(name, times, call)                                                               \
    do {                                                                                         \
        int i_;                                                                                  \
        for (i_ = 0; i_ < (times); ++i_) {                                                       \
            uintptr_t before_, after_;                                                           \
            STACK_POINTER(before_);                                                              \
            call;                                                                                \
            STACK_POINTER(after_);                                                               \
            if (before_ != after_) {                                                             \
                printf("FAIL %s: stack pointer moved by %ld\n", name, (long)(after_ - before_)); \
                ++failures;                                                                      \
                break;                                                                           \
            }                                                                                    \
        }                                                                                        \
    } while (0)

/* Counts a failure and carries on, so one wrong answer doesn't hide the later ones. The do-while
   makes it a single statement, which lets it stand after an unbraced if or inside CHECKED. */
#define EXPECT(name, cond)                        \
    do {                                          \
        if (!(cond)) {                            \
            printf("FAIL %s: %s\n", name, #cond); \
            ++failures;                           \
        }                                         \
    } while (0)

/* Returns NULL for a missing name after counting it. Callers look up their whole set before
   testing the pointers, so a single run reports each missing export and not just the first. */
static FARPROC Find(const char* name) {
    FARPROC p = GetProcAddress(library, name);
    if (p == NULL) {
        printf("FAIL %s: not exported\n", name);
        ++failures;
    }
    return p;
}

/* The step through void (*)(void) keeps compilers from warning about a cast between unlike
   function types. */
#define FIND(type, name) ((type)(void (*)(void))Find(name))

/* Passes per call. CHECKED leaves its loop at the first moved stack; otherwise the value compared
   afterwards comes from the last pass, so it also shows that repetition didn't change the answer. */
enum { kLoop = 1000 };

/* Must run before WithoutReader: the first check here wants a last error of 0, and KQ_StartMotor
   there leaves 8. */
static void Device(void) {
    IntOfIntText getName = FIND(IntOfIntText, "KQ_GetDeviceName");
    IntOfInt getNum = FIND(IntOfInt, "KQ_GetDeviceNum");
    IntOfVoid getType = FIND(IntOfVoid, "KQ_GetType");
    IntOfInt ability = FIND(IntOfInt, "KQ_CheckAbility");
    IntOfIntInt barcode = FIND(IntOfIntInt, "KQ_GetBarcodeString");
    IntOfVoid save = FIND(IntOfVoid, "KQ_SaveConfig");
    VoidOfInt getPara = FIND(VoidOfInt, "KQ_GetPara");
    VoidOfInt setPara = FIND(VoidOfInt, "KQ_SetPara");
    IntOfVoid lastError = FIND(IntOfVoid, "KQ_GetLastError");
    char name[32];
    int r = 0;
    /* Calling a null pointer would end the whole run. Find has already counted what is missing, so
       returning loses no failure. */
    if (!getName || !getNum || !getType || !ability || !barcode || !save || !getPara || !setPara ||
        !lastError)
        return;

    CHECKED("KQ_GetLastError", kLoop, r = lastError());
    EXPECT("KQ_GetLastError", r == 0);
    memset(name, 0, sizeof name);
    CHECKED("KQ_GetDeviceName", kLoop, r = getName(2005, name));
    /* Only the first 12 of the 16 reported bytes are compared, hence memcmp; strcmp would also
       demand a terminator right after them. */
    EXPECT("KQ_GetDeviceName", r == 16 && memcmp(name, "ZORVANTIQUIL", 12) == 0);
    /* The buffer is filled beforehand to show that type 2004 leaves the text alone: the result 3
       equals the length of "abc", which must still be there. */
    strcpy(name, "abc");
    CHECKED("KQ_GetDeviceName", kLoop, r = getName(2004, name));
    EXPECT("KQ_GetDeviceName", r == 3 && strcmp(name, "abc") == 0);
    /* The argument 7 has no special role here; the answer must be the same 2005 that KQ_GetType
       gives. */
    CHECKED("KQ_GetDeviceNum", kLoop, r = getNum(7));
    EXPECT("KQ_GetDeviceNum", r == 2005);
    CHECKED("KQ_GetType", kLoop, r = getType());
    EXPECT("KQ_GetType", r == 2005);
    CHECKED("KQ_CheckAbility", kLoop, r = ability(402));
    EXPECT("KQ_CheckAbility", r == 1);
    CHECKED("KQ_CheckAbility", kLoop, r = ability(102));
    EXPECT("KQ_CheckAbility", r == 0);
    CHECKED("KQ_GetBarcodeString", kLoop, r = barcode(1, 2));
    EXPECT("KQ_GetBarcodeString", r == -100);
    CHECKED("KQ_SaveConfig", kLoop, r = save());
    EXPECT("KQ_SaveConfig", r == 0);
    CHECKED("KQ_GetPara", kLoop, getPara(5));
    CHECKED("KQ_SetPara", kLoop, setPara(5));
    /* KQ_GetPara and KQ_SetPara return nothing, so the last error is the one thing left to check.
       A 0 also shows that the calls before them, such as the -100 from KQ_GetBarcodeString, left
       no error behind. */
    CHECKED("KQ_GetLastError", 1, r = lastError());
    EXPECT("KQ_GetPara", r == 0);
}

/* Asks for the text of code 8, the one WithoutReader meets. The English result must equal strlen,
   so it excludes the terminator; below 40 it fits a 40-byte buffer with its terminator. */
static void Errors(void) {
    IntOfIntText zh = FIND(IntOfIntText, "KQ_GetErrMsg");
    IntOfIntText en = FIND(IntOfIntText, "KQ_GetErrMsgEn");
    char text[64];
    int r = 0;
    if (!zh || !en) return;
    CHECKED("KQ_GetErrMsg", kLoop, r = zh(8, text));
    /* Only the range of the length is checked for this text, not its bytes. */
    EXPECT("KQ_GetErrMsg", r > 0 && r < 40);
    CHECKED("KQ_GetErrMsgEn", kLoop, r = en(8, text));
    EXPECT("KQ_GetErrMsgEn", r > 0 && r < 40 && (int)strlen(text) == r);
}

/* Entry points that talk to the reader: without one they fail at once with code 8. */
static void WithoutReader(void) {
    IntOfInt installed = FIND(IntOfInt, "KQ_Installed");
    BoolOfVoid close = FIND(BoolOfVoid, "KQ_Close");
    BoolOfVoid closeCom = FIND(BoolOfVoid, "CloseCom");
    IntOfTextText loadForm = FIND(IntOfTextText, "KQ_LoadForm");
    BoolOfText addLine = FIND(BoolOfText, "KQ_AddFormLine");
    VoidOfVoid clear = FIND(VoidOfVoid, "KQ_Clear");
    IntOfVoid read = FIND(IntOfVoid, "KQ_Read");
    IntOfVoid readNoWait = FIND(IntOfVoid, "KQ_ReadNoWait");
    IntOfVoid isReading = FIND(IntOfVoid, "KQ_IsReading");
    VoidOfVoid stopRead = FIND(VoidOfVoid, "KQ_StopRead");
    IntOfTextInt result = FIND(IntOfTextInt, "KQ_GetResult");
    VoidOfVoid start = FIND(VoidOfVoid, "KQ_StartMotor");
    VoidOfVoid stop = FIND(VoidOfVoid, "KQ_StopMotor");
    BoolOfVoid pass = FIND(BoolOfVoid, "KQ_PassSheet");
    IntOfIntData sysCmd = FIND(IntOfIntData, "KQ_SysCmd");
    IntOfText serial = FIND(IntOfText, "KQ_GetSerial");
    IntOfVoid total = FIND(IntOfVoid, "KQ_ReadTotal");
    IntOfVoid lastError = FIND(IntOfVoid, "KQ_GetLastError");
    /* Static keeps more than 8 KB off the stack. KQ_GetResult, KQ_SysCmd and KQ_GetSerial share
       it, as its content is never compared. */
    static char buffer[8192 + 3];
    /* Writable arrays, because the parameters are char* and a string literal must not be modified. */
    char path[] = "no such form file.txt";
    char option[] = "";
    char line[] = "";
    int r = 0;
    unsigned char b = 0;
    if (!installed || !close || !closeCom || !loadForm || !addLine || !clear || !read ||
        !readNoWait || !isReading || !stopRead || !result || !start || !stop || !pass || !sysCmd ||
        !serial || !total || !lastError)
        return;

    /* Closing a port that was never opened must answer 0 each time. The failure value differs by
       function: KQ_SysCmd and KQ_ReadTotal also give 0, whereas KQ_Read and KQ_GetSerial give -1. */
    CHECKED("KQ_Close", kLoop, b = close());
    EXPECT("KQ_Close", b == 0);
    CHECKED("CloseCom", kLoop, b = closeCom());
    EXPECT("CloseCom", b == 0);
    CHECKED("KQ_Clear", kLoop, clear());
    CHECKED("KQ_StartMotor", kLoop, start());
    /* KQ_StartMotor has no result, so its failure is read from the last error, before another call
       can replace it. */
    CHECKED("KQ_GetLastError", 1, r = lastError());
    EXPECT("KQ_StartMotor", r == 8);
    CHECKED("KQ_StopMotor", kLoop, stop());
    CHECKED("KQ_PassSheet", kLoop, b = pass());
    EXPECT("KQ_PassSheet", b == 0);
    CHECKED("KQ_IsReading", kLoop, r = isReading());
    EXPECT("KQ_IsReading", r == -1);
    CHECKED("KQ_StopRead", kLoop, stopRead());
    CHECKED("KQ_Read", kLoop, r = read());
    EXPECT("KQ_Read", r == -1);
    CHECKED("KQ_ReadNoWait", kLoop, r = readNoWait());
    EXPECT("KQ_ReadNoWait", r == -1);
    CHECKED("KQ_GetResult", kLoop, r = result(buffer, 1));
    EXPECT("KQ_GetResult", r == -1);
    CHECKED("KQ_SysCmd", kLoop, r = sysCmd(2, buffer));
    EXPECT("KQ_SysCmd", r == 0);
    CHECKED("KQ_GetSerial", kLoop, r = serial(buffer));
    EXPECT("KQ_GetSerial", r == -1);
    CHECKED("KQ_ReadTotal", kLoop, r = total());
    EXPECT("KQ_ReadTotal", r == 0);
    CHECKED("KQ_LoadForm", kLoop, r = loadForm(path, option));
    EXPECT("KQ_LoadForm", r == -1);
    CHECKED("KQ_AddFormLine", kLoop, b = addLine(line));
    EXPECT("KQ_AddFormLine", b == 0);
    /* A search tries every serial name and USB; once is enough. */
    CHECKED("KQ_Installed", 1, r = installed(0));
    /* The search result isn't asserted, since a reader may really be attached. If one was found it
       is closed again, so that later functions don't run with an open port. */
    if (r != 0) CHECKED("KQ_Close", 1, close());
}

/* The command-string interface searches lazily; once each. */
static void CommandStrings(void) {
    IntOfText omrS = FIND(IntOfText, "OmrS");
    IntOfText omrG = FIND(IntOfText, "OmrG");
    IntOfText omrVer = FIND(IntOfText, "OmrVer");
    static char reply[2048];
    char command[] = "GetErr";
    int r = 0;
    if (!omrS || !omrG || !omrVer) return;
    /* Only the stack is checked for these three; their results depend on what the search finds and
       are not compared. */
    CHECKED("OmrS", 1, r = omrS(command));
    CHECKED("OmrG", 1, r = omrG(reply));
    CHECKED("OmrVer", 1, r = omrVer(reply));
    (void)r;
}

/* Equal addresses prove that two names lead to the same function. */
static void SharedEntries(void) {
    static const char* const pairs[][2] = {
        {"CloseCom", "KQ_Close"}, {"KQ_ReadNoWait", "KQ_Read"}, {"KQ_SetPara", "KQ_GetPara"}};
    size_t i;
    for (i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
        FARPROC a = Find(pairs[i][0]), b = Find(pairs[i][1]);
        /* The NULL test is needed because two missing names would compare equal. */
        EXPECT(pairs[i][0], a != NULL && a == b);
    }
    /* Decorated and internal names are not exported. */
    EXPECT("_KQ_Installed@4", GetProcAddress(library, "_KQ_Installed@4") == NULL);
    /* The number after the @ is the size of the arguments, 4 for one int. GetProcAddress is called
       directly because Find would count the wanted absence as a failure. */
    EXPECT("KQ_Installed@4", GetProcAddress(library, "KQ_Installed@4") == NULL);
    EXPECT("DllMain", GetProcAddress(library, "DllMain") == NULL);
}

/* The extension's functions: the same convention, and sane answers without a sheet. */
static void Extension(void) {
    /* Types local to this function; IntOfIntData repeats the file-level type and hides it here. */
    typedef const char*(__stdcall * TextOfVoid)(void);
    typedef int(__stdcall * IntOfData)(void*);
    typedef int(__stdcall * IntOfIntData)(int, void*);
    typedef int(__stdcall * RasterOf)(uint8_t*, int, int*, int*);
    typedef int(__stdcall * ResultOf)(int, char*, int);
    typedef int(__stdcall * MessageOf)(int, int, char*, int);
    TextOfVoid version = FIND(TextOfVoid, "quil_version");
    IntOfVoid versionNumber = FIND(IntOfVoid, "quil_version_number");
    IntOfData sheetInfo = FIND(IntOfData, "quil_sheet_info");
    IntOfIntData fieldReport = FIND(IntOfIntData, "quil_field_report");
    RasterOf raster = FIND(RasterOf, "quil_raster");
    ResultOf result = FIND(ResultOf, "quil_result");
    IntOfData loadReport = FIND(IntOfData, "quil_load_report_get");
    MessageOf message = FIND(MessageOf, "quil_error_message");
    static quil_field field;
    quil_sheet sheet;
    quil_load_report report;
    char text[64];
    int r = 0;
    if (!version || !versionNumber || !sheetInfo || !fieldReport || !raster || !result ||
        !loadReport || !message)
        return;
    /* Each struct has its size filled in before its address is passed on; the other members of
       sheet and report are left unset. */
    sheet.size = sizeof sheet;
    field.size = sizeof field;
    report.size = sizeof report;
    /* EXPECT runs inside the loop, between the two stack reads, so a wrong version text is counted
       on each pass, up to 1000 times. */
    CHECKED("quil_version", kLoop, EXPECT("quil_version", version()[0] >= '0'));
    CHECKED("quil_version_number", kLoop, r = versionNumber());
    EXPECT("quil_version_number", r >= 100);
    CHECKED("quil_sheet_info", kLoop, r = sheetInfo(&sheet));
    EXPECT("quil_sheet_info", r == QUIL_E_NO_SHEET);
    CHECKED("quil_field_report", kLoop, r = fieldReport(1, &field));
    EXPECT("quil_field_report", r == QUIL_E_NO_SHEET);
    /* The missing sheet must be reported even with null pointers and a size of 0. */
    CHECKED("quil_raster", kLoop, r = raster(NULL, 0, NULL, NULL));
    EXPECT("quil_raster", r == QUIL_E_NO_SHEET);
    CHECKED("quil_result", kLoop, r = result(0, text, sizeof text));
    EXPECT("quil_result", r == QUIL_E_NO_SHEET);
    /* Expected although WithoutReader has already tried KQ_LoadForm: those attempts must leave no
       report. */
    CHECKED("quil_load_report_get", kLoop, r = loadReport(&report));
    EXPECT("quil_load_report_get", r == QUIL_E_NO_REPORT);
    /* The result counts characters without the terminator: "No sheet!" has 9. */
    CHECKED("quil_error_message", kLoop, r = message(16, QUIL_LANG_EN, text, sizeof text));
    EXPECT("quil_error_message", r == 9 && strcmp(text, "No sheet!") == 0);
    /* The result counts bytes, not characters: two Chinese characters of 3 UTF-8 bytes each and
       the exclamation mark make 7. */
    CHECKED("quil_error_message", kLoop, r = message(16, QUIL_LANG_ZH, text, sizeof text));
    EXPECT("quil_error_message zh", r == 7 && strcmp(text, "\xE6\x97\xA0\xE7\xBA\xB8!") == 0);
    /* Four parameters of 4 bytes each give the 16 in the decorated name. */
    EXPECT("_quil_raster@16", GetProcAddress(library, "_quil_raster@16") == NULL);
    EXPECT("quil_raster@16", GetProcAddress(library, "quil_raster@16") == NULL);
}

/* Device goes first because it needs the untouched last error, and FreeLibrary comes after the
   last use of any export. A library that can't be loaded ends the run at once, as nothing else
   could be tested. */
int main(void) {
    library = LoadLibraryA("quil.dll");
    if (library == NULL) {
        printf("FAIL: quil.dll not loaded (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    Device();
    Errors();
    WithoutReader();
    CommandStrings();
    SharedEntries();
    Extension();
    /* Unloading is part of the test: a refusal counts like any other failure. */
    if (!FreeLibrary(library)) {
        printf("FAIL: quil.dll not unloaded\n");
        ++failures;
    }
    printf("%s: %d failure(s)\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}
