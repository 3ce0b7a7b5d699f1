// The exported entry points: thin forwarders to the single reader object.
#include <cstring>

#include "api/errors.h"
#include "api/ext.h"
#include "api/omr.h"
#include "api/reader.h"
#include "quil/quil.h"

namespace {
// Constructed when the library is loaded, destroyed when it is unloaded.
quil::CReader g_reader;
// Holds the connected handle that the KQ_ functions set and clear, and is passed to the Omr
// functions as well, so both families work on one state.
quil::COmrState g_omr;
// The extension's functions read the same reader.
struct CBindExtension {
    // Declared after g_reader, so it is built later and destroyed earlier: the extension is
    // unbound before the reader goes away.
    CBindExtension() { quil::BindExtension(&g_reader); }
    ~CBindExtension() { quil::BindExtension(nullptr); }
} g_bindExtension;
}  // namespace

// Clears only the handle; the rest of g_omr is left alone.
void quil::ResetConnectedHandle() { g_omr.connectedHandle = 0; }

extern "C" {

// Keeps the handle as well as returning it, because KQ_Close takes no argument and closes the one
// stored here.
int QUIL_CALL KQ_Installed(int) {
    g_omr.connectedHandle = g_reader.Search();
    return g_omr.connectedHandle;
}

bool QUIL_CALL KQ_Close(void) {
    bool closed = g_reader.ClosePort(g_omr.connectedHandle);
    // Cleared even when ClosePort reports failure, so a second close passes 0.
    g_omr.connectedHandle = 0;
    return closed;
}
bool QUIL_CALL CloseCom(void) { return KQ_Close(); }

int QUIL_CALL KQ_GetDeviceName(int number, char* buffer) {
    if (buffer == nullptr) return 0;  // no buffer, no text
    // The extra byte copies the closing zero, so the buffer needs 17 bytes.
    if (number == quil::kDeviceNumber)
        std::memcpy(buffer, quil::kDeviceName, quil::kDeviceNameLength + 1);
    return static_cast<int>(std::strlen(buffer));
}
int QUIL_CALL KQ_GetDeviceNum(int) { return quil::kDeviceNumber; }
int QUIL_CALL KQ_GetType(void) { return quil::kDeviceNumber; }
int QUIL_CALL KQ_CheckAbility(int ability) { return ability == 101 || ability == 402 ? 1 : 0; }

int QUIL_CALL KQ_LoadForm(char* path, char* option) {
    if (!g_reader.LoadForm(path)) return -1;
    // The form is already loaded at this point: a non-empty option changes the return value to
    // -100, not the loading.
    return option != nullptr && option[0] != '\0' ? -100 : 0;
}
bool QUIL_CALL KQ_AddFormLine(char* line) { return g_reader.AddFormLine(line); }
void QUIL_CALL KQ_Clear(void) { g_reader.Clear(); }

// Success is 0 and failure -1 here, whereas KQ_SysCmd returns 1 for success and 0 for failure.
int QUIL_CALL KQ_Read(void) { return g_reader.ReadSheet() ? 0 : -1; }
int QUIL_CALL KQ_ReadNoWait(void) { return KQ_Read(); }
int QUIL_CALL KQ_IsReading(void) { return g_reader.ReadingState(); }
void QUIL_CALL KQ_StopRead(void) { g_reader.StopRead(); }
int QUIL_CALL KQ_GetResult(char* buffer, int type) { return g_reader.GetResult(buffer, type); }
int QUIL_CALL KQ_GetBarcodeString(int, int) { return -100; }

void QUIL_CALL KQ_StartMotor(void) { g_reader.StartMotor(); }
void QUIL_CALL KQ_StopMotor(void) { g_reader.StopMotor(); }
bool QUIL_CALL KQ_PassSheet(void) { return g_reader.PassSheet(); }

int QUIL_CALL KQ_GetLastError(void) { return g_reader.lastError; }
int QUIL_CALL KQ_GetErrMsg(int code, char* buffer) {
    return quil::ErrorMessageChinese(code, buffer);
}
int QUIL_CALL KQ_GetErrMsgEn(int code, char* buffer) {
    return quil::ErrorMessageEnglish(code, buffer);
}

int QUIL_CALL KQ_SysCmd(int command, void* data) { return g_reader.SysCmd(command, data) ? 1 : 0; }
int QUIL_CALL KQ_GetSerial(char* buffer) { return g_reader.ReadSerial(buffer); }
int QUIL_CALL KQ_ReadTotal(void) { return static_cast<int>(g_reader.ReadTotal()); }
void QUIL_CALL KQ_GetPara(int) {}
void QUIL_CALL KQ_SetPara(int) {}
int QUIL_CALL KQ_SaveConfig(void) { return 0; }

// The three Omr functions share g_reader with the KQ_ calls, so a form loaded or cleared by one
// family affects the other.
int QUIL_CALL OmrS(char* command) { return quil::OmrCommand(g_reader, g_omr, command); }
int QUIL_CALL OmrG(char* buffer) { return quil::OmrFetch(g_reader, g_omr, buffer); }
int QUIL_CALL OmrVer(char* buffer) { return quil::OmrVersion(g_reader, g_omr, buffer); }

}  // extern "C"
