/* The reader search inside wine: with the pty peer behind a COM port, KQ_Installed finds a
 * "reader" through its \\.\COMn name, and KQ_Close closes it again. Run by serial_line.sh. */
#include <stdio.h>
#include <windows.h>

typedef int(__stdcall* IntOfInt)(int);
typedef int(__stdcall* IntOfVoid)(void);
typedef unsigned char(__stdcall* BoolOfVoid)(void);

int main(void) {
    HMODULE library = LoadLibraryA("quil.dll");
    IntOfInt installed;
    BoolOfVoid close;
    IntOfVoid lastError;
    int handle, failures = 0;
    if (library == NULL) {
        printf("FAIL: quil.dll not loaded\n");
        return 1;
    }
    installed = (IntOfInt)(void (*)(void))GetProcAddress(library, "KQ_Installed");
    close = (BoolOfVoid)(void (*)(void))GetProcAddress(library, "KQ_Close");
    lastError = (IntOfVoid)(void (*)(void))GetProcAddress(library, "KQ_GetLastError");
    if (installed == NULL || close == NULL || lastError == NULL) {
        printf("FAIL: exports missing\n");
        return 1;
    }
    handle = installed(0);
    if (handle == 0) {
        printf("FAIL: KQ_Installed found no reader\n");
        ++failures;
    } else {
        if (!close()) {
            printf("FAIL: KQ_Close did not close the connection\n");
            ++failures;
        }
        if (lastError() != 8) {
            printf("FAIL: last error %d after KQ_Close, expected 8\n", lastError());
            ++failures;
        }
    }
    FreeLibrary(library);
    printf("%s: %d failure(s)\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}
