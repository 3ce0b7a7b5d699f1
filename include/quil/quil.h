/*
 * quil: driver library for the QUIL family of optical mark readers.
 *
 * The one public header. Every exported name, its argument and result types and its calling
 * convention. One reader per process: all functions work on the library's single reader object
 * and must be called from one thread at a time.
 *
 * Failures are reported by a failure value (-1, 0 or false, as each function states) and the
 * reason is kept in the last error code, read with KQ_GetLastError and turned into text with
 * KQ_GetErrMsg (Chinese, GBK) or KQ_GetErrMsgEn (English).
 *
 * Buffers are supplied by the caller without a length; each function states the most it writes.
 */
#ifndef QUIL_QUIL_H
#define QUIL_QUIL_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#define QUIL_CALL __stdcall
#if defined(QUIL_BUILDING)
#define QUIL_API
#else
#define QUIL_API __declspec(dllimport)
#endif
#else
#define QUIL_CALL
#if defined(QUIL_BUILDING)
#define QUIL_API __attribute__((visibility("default")))
#else
#define QUIL_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Connection ------------------------------------------------------------------------- */

/* Searches for a reader: every serial candidate in ascending order at 115200,n,8,1, then the
 * first FTDI USB device, each probed with FA 04. Closes the connection in use first.
 * Returns the handle of the connection found (never 0), or 0 when no reader answered.
 * On POSIX the serial candidates are the existing /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*;
 * the environment variable QUIL_SERIAL_PORTS (names separated by ':' on POSIX, ';' on
 * Windows) replaces them. The argument is ignored. */
QUIL_API int QUIL_CALL KQ_Installed(int ignored);

/* Closes the connection found by the last search. True when the port in use was closed; the
 * last error code then reads 8. Same entry as CloseCom. */
QUIL_API bool QUIL_CALL KQ_Close(void);
QUIL_API bool QUIL_CALL CloseCom(void);

/* ---- Device ----------------------------------------------------------------------------- */

/* With number 2005 writes the 16-byte device name (GBK) and a zero: at most 17 bytes.
 * Returns the length of the text in the buffer after the call; 0 for a null buffer. */
QUIL_API int QUIL_CALL KQ_GetDeviceName(int number, char* buffer);
/* Always 2005. */
QUIL_API int QUIL_CALL KQ_GetDeviceNum(int ignored);
/* Always 2005. */
QUIL_API int QUIL_CALL KQ_GetType(void);
/* 1 for the ability codes 101 and 402, 0 for every other code. */
QUIL_API int QUIL_CALL KQ_CheckAbility(int ability);

/* ---- Forms ------------------------------------------------------------------------------ */

/* Loads a form file into side A, completes and validates it and downloads the form block.
 * Returns -1 when loading failed (last error code: the rejected line's code, 1 or 8; 21 for
 * a file that cannot be opened, is no regular file or holds more than 1 MiB, which leaves
 * the forms held and the reader untouched), otherwise -100 when the option text is not empty
 * and 0 when it is empty. */
QUIL_API int QUIL_CALL KQ_LoadForm(char* path, char* option);
/* Adds one form line (with or without its enclosing double quotes), validates side A and
 * downloads. False when the line is refused, side A does not validate or the download fails. */
QUIL_API bool QUIL_CALL KQ_AddFormLine(char* line);
/* Clear exchange; when the reader acknowledges it, every form is cleared. */
QUIL_API void QUIL_CALL KQ_Clear(void);

/* ---- Reading ---------------------------------------------------------------------------- */

/* Reads one sheet: 0 when it was read, decoded and matched to a form whose test lines it
 * passed; -1 on any failure (reason in the last error code). KQ_ReadNoWait is the same entry. */
QUIL_API int QUIL_CALL KQ_Read(void);
QUIL_API int QUIL_CALL KQ_ReadNoWait(void);
/* The reader's 16-bit reading state, -1 on failure. */
QUIL_API int QUIL_CALL KQ_IsReading(void);
/* Asks the reader to stop reading. */
QUIL_API void QUIL_CALL KQ_StopRead(void);
/* Result text of the last sheet. Type 1: form letter then the field characters; 2: status
 * byte then the field characters; 3: letter, status, field characters; other: the field
 * characters alone. A zero byte follows. Returns the length written (a field character may
 * itself be 0), -1 on failure; a null buffer gets nothing, -1 and code 6.
 * Writes at most 8192 + 3 bytes. */
QUIL_API int QUIL_CALL KQ_GetResult(char* buffer, int type);
/* Not supported: always -100. */
QUIL_API int QUIL_CALL KQ_GetBarcodeString(int a, int b);

/* ---- Motor ------------------------------------------------------------------------------ */

QUIL_API void QUIL_CALL KQ_StartMotor(void);
QUIL_API void QUIL_CALL KQ_StopMotor(void);
/* Passes one sheet; true when the reader acknowledged. */
QUIL_API bool QUIL_CALL KQ_PassSheet(void);

/* ---- Errors ----------------------------------------------------------------------------- */

/* The last error code; 0 means no error. */
QUIL_API int QUIL_CALL KQ_GetLastError(void);
/* Chinese (GBK) message of a code into a buffer of 40 bytes. Returns its length, or -1 for a
 * code without a message (the buffer then holds the unknown-code prefix and the number) and
 * for a null buffer (nothing is written). */
QUIL_API int QUIL_CALL KQ_GetErrMsg(int code, char* buffer);
/* English message, as KQ_GetErrMsg. */
QUIL_API int QUIL_CALL KQ_GetErrMsgEn(int code, char* buffer);

/* ---- Service ---------------------------------------------------------------------------- */

/* System command 3 to 27 on a caller buffer laid out as the command states.
 * 1 on success, 0 on failure and for any other number. */
QUIL_API int QUIL_CALL KQ_SysCmd(int command, void* data);
/* Reader serial text into a buffer of 17 bytes; its length, -1 on failure. */
QUIL_API int QUIL_CALL KQ_GetSerial(char* buffer);
/* The reader's 32-bit total counter; 0 on failure. */
QUIL_API int QUIL_CALL KQ_ReadTotal(void);
/* Do nothing. KQ_SetPara is the same entry. */
QUIL_API void QUIL_CALL KQ_GetPara(int ignored);
QUIL_API void QUIL_CALL KQ_SetPara(int ignored);
/* Does nothing; always 0. */
QUIL_API int QUIL_CALL KQ_SaveConfig(void);

/* ---- Command-string interface ----------------------------------------------------------- */

/* Acts on one writable command string; the reply goes to a 2048-byte reply buffer. A read
 * ("/", "R/") or a load ("S ...") also writes its whole reply over the command string, so
 * the string must hold at least 3 bytes, and after a failed read the error number and its
 * zero: at most 12 bytes ("-2147483648"); "OK", "01" and "21" take 3. */
QUIL_API int QUIL_CALL OmrS(char* command);
/* Copies the reply (at most 2048 bytes with its zero) and empties the reply buffer. */
QUIL_API int QUIL_CALL OmrG(char* buffer);
/* Serial text (at most 17 bytes) or "88888888". */
QUIL_API int QUIL_CALL OmrVer(char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_QUIL_H */
