/* A Visual C++ style program: compiled for the MSVC ABI, linked with lld-link against quil.lib
 * (made from quil.def by llvm-dlltool) and nothing else but a kernel32 import library, no C
 * runtime. The link fails if quil.lib lacks a name of quil.h or carries a wrong 32-bit
 * decoration; the run proves that the imports bind to quil.dll and that calls come back with
 * the stack intact. */
#include "quil/quil.h"

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

typedef void (*AnyFn)(void);

/* Every name of quil.h. */
/* clang-format off */
#define QUIL_EXPORTS(X) \
    X(KQ_Installed) X(KQ_Close) X(CloseCom) X(KQ_GetDeviceName) X(KQ_GetDeviceNum) \
    X(KQ_GetType) X(KQ_CheckAbility) X(KQ_LoadForm) X(KQ_AddFormLine) X(KQ_Clear) \
    X(KQ_Read) X(KQ_ReadNoWait) X(KQ_IsReading) X(KQ_StopRead) X(KQ_GetResult) \
    X(KQ_GetBarcodeString) X(KQ_StartMotor) X(KQ_StopMotor) X(KQ_PassSheet) \
    X(KQ_GetLastError) X(KQ_GetErrMsg) X(KQ_GetErrMsgEn) X(KQ_SysCmd) \
    X(KQ_GetSerial) X(KQ_ReadTotal) X(KQ_GetPara) X(KQ_SetPara) X(KQ_SaveConfig) \
    X(OmrS) X(OmrG) X(OmrVer)
/* clang-format on */

static void Say(const char* text) {
    unsigned long size = 0;
    unsigned long written = 0;
    while (text[size] != 0) ++size;
    WriteFile(GetStdHandle((unsigned long)-11), text, size, &written, 0);
}

static int Same(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

/* Taking each address through a volatile makes the program import every name. */
static unsigned int Imported(void) {
    AnyFn volatile function;
    unsigned int count = 0;
#define QUIL_TAKE(name)     \
    function = (AnyFn)name; \
    if (function != 0) ++count;
    QUIL_EXPORTS(QUIL_TAKE)
#undef QUIL_TAKE
    return count;
}

void __cdecl start(void) {
    char message[40];
    unsigned int failures = 0;
    if (Imported() != 31) {
        Say("FAIL not every import bound\n");
        ++failures;
    }
    if (KQ_GetDeviceNum(0) != 2005) {
        Say("FAIL KQ_GetDeviceNum is not 2005\n");
        ++failures;
    }
    message[0] = 0;
    KQ_GetErrMsgEn(16, message);
    if (!Same(message, "No sheet!")) {
        Say("FAIL KQ_GetErrMsgEn(16): ");
        Say(message);
        Say("\n");
        ++failures;
    }
    if (failures == 0) Say("PASS 31 imports through quil.lib bound to quil.dll\n");
    ExitProcess(failures);
}
