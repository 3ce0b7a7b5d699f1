{ quil for Delphi and Free Pascal: the declarations of quil.dll (libquil.so on Linux).

  Every function uses the standard calling convention (stdcall) on 32-bit Windows; on 64-bit
  Windows and Linux there is one convention and stdcall changes nothing. Names are undecorated.
  The C bool results are one byte: ByteBool. Buffers are supplied by the caller (PAnsiChar to
  an array it sized); a result text may hold the byte 0, so use the returned length. Chinese
  messages of KQ_GetErrMsg are GBK, those of quil_error_message UTF-8. }
unit quil;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$PACKRECORDS C}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  QuilLib = 'quil.dll';
{$ELSE}
  QuilLib = 'quil';
{$ENDIF}
  QUIL_RESULT_BUFFER = 8192 + 3;
  QUIL_MESSAGE_BUFFER = 40;
  QUIL_SERIAL_BUFFER = 17;
  QUIL_REPLY_BUFFER = 2048;

{ The 31 exports of quil.h }
function KQ_Installed(ignored: Integer): Integer; stdcall; external QuilLib;
function KQ_Close: ByteBool; stdcall; external QuilLib;
function CloseCom: ByteBool; stdcall; external QuilLib;
function KQ_GetDeviceName(number: Integer; buffer: PAnsiChar): Integer; stdcall; external QuilLib;
function KQ_GetDeviceNum(ignored: Integer): Integer; stdcall; external QuilLib;
function KQ_GetType: Integer; stdcall; external QuilLib;
function KQ_CheckAbility(ability: Integer): Integer; stdcall; external QuilLib;
function KQ_LoadForm(path: PAnsiChar; option: PAnsiChar): Integer; stdcall; external QuilLib;
function KQ_AddFormLine(line: PAnsiChar): ByteBool; stdcall; external QuilLib;
procedure KQ_Clear; stdcall; external QuilLib;
function KQ_Read: Integer; stdcall; external QuilLib;
function KQ_ReadNoWait: Integer; stdcall; external QuilLib;
function KQ_IsReading: Integer; stdcall; external QuilLib;
procedure KQ_StopRead; stdcall; external QuilLib;
function KQ_GetResult(buffer: PAnsiChar; resultType: Integer): Integer; stdcall; external QuilLib;
function KQ_GetBarcodeString(a: Integer; b: Integer): Integer; stdcall; external QuilLib;
procedure KQ_StartMotor; stdcall; external QuilLib;
procedure KQ_StopMotor; stdcall; external QuilLib;
function KQ_PassSheet: ByteBool; stdcall; external QuilLib;
function KQ_GetLastError: Integer; stdcall; external QuilLib;
function KQ_GetErrMsg(code: Integer; buffer: PAnsiChar): Integer; stdcall; external QuilLib;
function KQ_GetErrMsgEn(code: Integer; buffer: PAnsiChar): Integer; stdcall; external QuilLib;
function KQ_SysCmd(command: Integer; data: Pointer): Integer; stdcall; external QuilLib;
function KQ_GetSerial(buffer: PAnsiChar): Integer; stdcall; external QuilLib;
function KQ_ReadTotal: Integer; stdcall; external QuilLib;
procedure KQ_GetPara(ignored: Integer); stdcall; external QuilLib;
procedure KQ_SetPara(ignored: Integer); stdcall; external QuilLib;
function KQ_SaveConfig: Integer; stdcall; external QuilLib;
function OmrS(command: PAnsiChar): Integer; stdcall; external QuilLib;
function OmrG(buffer: PAnsiChar): Integer; stdcall; external QuilLib;
function OmrVer(buffer: PAnsiChar): Integer; stdcall; external QuilLib;

implementation

end.
