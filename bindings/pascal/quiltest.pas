{ Calls the declarations of quil.pas (and quilext.pas when the script defines QUIL_EXT) against
  the library and the virtual reader. Usage: quiltest FORM FIRST THIRD }
program quiltest;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses quil, quilext;

var
  failures: Integer = 0;
  buffer: array[0..QUIL_RESULT_BUFFER - 1] of AnsiChar;
  reply: array[0..QUIL_REPLY_BUFFER - 1] of AnsiChar;
  command: array[0..63] of AnsiChar;
  length: Integer;
  form: AnsiString;
{$IFDEF QUIL_EXT}
  sheet: TQuilSheet;
  field: TQuilField;
  rows, columns: Integer;
{$ENDIF}

procedure Check(ok: Boolean; const what: string);
begin
  if ok then WriteLn('ok   ', what) else begin WriteLn('FAIL ', what); Inc(failures); end;
end;

function Text(count: Integer): AnsiString;
begin
  SetString(Result, PAnsiChar(@buffer[0]), count);
end;

begin
  form := ParamStr(1);
  Check(KQ_GetDeviceName(2005, @buffer[0]) = 16, 'device name');
  Check(KQ_GetErrMsgEn(3, @buffer[0]) = 11, 'English message');
  Check(Text(11) = 'Double page', 'English message text');
  Check(not KQ_Close, 'close before a search is false');
  Check(KQ_Installed(0) <> 0, 'search finds the virtual reader');
  length := KQ_GetSerial(@buffer[0]);
  Check(Text(length) = 'QS000001', 'serial number');
  Check(KQ_LoadForm(PAnsiChar(form), '') = 0, 'load form');
  Check(not KQ_AddFormLine('not a form line'), 'a refused form line is false');
  KQ_StartMotor;
  Check(KQ_Read = 0, 'read the first sheet');
  length := KQ_GetResult(@buffer[0], 3);
  Check((length = System.Length(ParamStr(2)) + 2) and (buffer[1] = #0), 'result type 3 with its status byte 0');
  Check(Copy(Text(length), 3, length) = ParamStr(2), 'result characters');
  Check(KQ_PassSheet, 'pass a sheet is true');
  Check(KQ_ReadNoWait = 0, 'read the third sheet');
  length := KQ_GetResult(@buffer[0], 0);
  Check(Text(length) = ParamStr(3), 'result type 0');
  FillChar(command, SizeOf(command), 0);
  command[0] := '0'; command[1] := '0'; command[2] := '1';
  Check((OmrS(@command[0]) = 1) and (OmrG(@reply[0]) = 0) and (reply[0] = 'A') and (reply[1] = #0), 'command string 001');
{$IFDEF QUIL_EXT}
  Check(quil_version <> nil, 'extension: version');
  sheet.size := SizeOf(sheet);
  Check((quil_sheet_info(sheet) = 0) and (sheet.form = 'A') and (sheet.fields = System.Length(ParamStr(3))), 'extension: sheet info');
  field.size := SizeOf(field);
  Check((quil_field_report(1, field) = 0) and (field.character = ParamStr(3)[1]), 'extension: field report');
  Check(quil_raster(nil, 0, @rows, @columns) = rows * columns, 'extension: raster size');
{$ENDIF}
  WriteLn('sizes sheet=', SizeOf(TQuilSheet), ' option=', SizeOf(TQuilOption), ' field=', SizeOf(TQuilField),
    ' load_report=', SizeOf(TQuilLoadReport), ' finding=', SizeOf(TQuilFinding));
  KQ_StopMotor;
  Check(KQ_Close and (KQ_GetLastError = 8), 'close is true and leaves code 8');
  Check(not CloseCom, 'a second close is false');
  if failures = 0 then Halt(0) else Halt(1);
end.
