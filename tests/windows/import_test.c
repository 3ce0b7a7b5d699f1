/* Every export named through quil.h and bound through the import library: the link fails if
 * the library's names or their 32-bit decorations differ from the header. */
#include <stdio.h>
#include <string.h>

#include "quil/quil.h"

/* Links against the library's import names and then makes a few calls whose results are known
   without a reader. The address table forces every name to be resolved at link and load time,
   before main runs. The calls then show that arguments and return values pass correctly, and the
   number of failed checks decides the exit code. */
typedef void (*AnyFn)(void);

int main(void) {
    /* Taking each address makes the program import all 31 names. */
    const AnyFn all[] = {(AnyFn)KQ_Installed,
                         (AnyFn)KQ_Close,
                         (AnyFn)CloseCom,
                         (AnyFn)KQ_GetDeviceName,
                         (AnyFn)KQ_GetDeviceNum,
                         (AnyFn)KQ_GetType,
                         (AnyFn)KQ_CheckAbility,
                         (AnyFn)KQ_LoadForm,
                         (AnyFn)KQ_AddFormLine,
                         (AnyFn)KQ_Clear,
                         (AnyFn)KQ_Read,
                         (AnyFn)KQ_ReadNoWait,
                         (AnyFn)KQ_IsReading,
                         (AnyFn)KQ_StopRead,
                         (AnyFn)KQ_GetResult,
                         (AnyFn)KQ_GetBarcodeString,
                         (AnyFn)KQ_StartMotor,
                         (AnyFn)KQ_StopMotor,
                         (AnyFn)KQ_PassSheet,
                         (AnyFn)KQ_GetLastError,
                         (AnyFn)KQ_GetErrMsg,
                         (AnyFn)KQ_GetErrMsgEn,
                         (AnyFn)KQ_SysCmd,
                         (AnyFn)KQ_GetSerial,
                         (AnyFn)KQ_ReadTotal,
                         (AnyFn)KQ_GetPara,
                         (AnyFn)KQ_SetPara,
                         (AnyFn)KQ_SaveConfig,
                         (AnyFn)OmrS,
                         (AnyFn)OmrG,
                         (AnyFn)OmrVer};
    char name[32] = {0};
    char text[40];
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof all / sizeof all[0]; ++i)
        if (all[i] == NULL) ++failures;
    /* Guards the table itself: a name added or removed without changing this number counts as a
       failure. */
    if (sizeof all / sizeof all[0] != 31) ++failures;
    /* The number returned by one call is the input of the other. The name call must return 16, but
       only the first 8 bytes are compared. */
    if (KQ_GetDeviceName(KQ_GetDeviceNum(0), name) != 16 || memcmp(name, "ZORVANTI", 8) != 0)
        ++failures;
    if (KQ_GetType() != 2005 || KQ_CheckAbility(101) != 1 || KQ_GetBarcodeString(0, 0) != -100)
        ++failures;
    if (KQ_GetErrMsgEn(8, text) <= 0) ++failures;
    /* The error code is read straight after this call, before another call could change it.
       KQ_Close must then return false, since this program has opened no reader; it is not called
       at all if the error code is already nonzero. */
    KQ_SetPara(5);
    if (KQ_GetLastError() != 0 || KQ_Close()) ++failures;
    printf("%s: %d failure(s)\n", failures ? "FAILED" : "PASSED", failures);
    /* The exit code is 1 for any number of failures; the count appears only in the printed line. */
    return failures ? 1 : 0;
}
