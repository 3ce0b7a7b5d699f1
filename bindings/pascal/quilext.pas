{ quil for Delphi and Free Pascal: the extension API of quil_ext.h (the field report, the raster,
  the load report, messages and form checks). Each record starts with `size`: set it to
  SizeOf(the record) before the call. Results: a count or length >= 0, or a negative QUIL_E_ code. }
unit quilext;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$PACKRECORDS C}
{$ENDIF}

interface

uses quil;

const
  QUIL_MAX_OPTIONS = 119;
  QUIL_E_ARGUMENT = -1;
  QUIL_E_NO_SHEET = -2;
  QUIL_E_RANGE = -3;
  QUIL_E_NO_REPORT = -4;
  QUIL_LANG_EN = 0;
  QUIL_LANG_ZH = 1;

type
  TQuilSheet = record
    size: Cardinal;
    form: AnsiChar;
    status: Byte;
    fields: Integer;
    rows: Integer;
    columns: Integer;
    singleMean: Double;
    multiMean: Double;
    markLevel: Integer;
    singleTolerance: Integer;
    multiTolerance: Integer;
  end;

  TQuilOption = record
    row: Integer;
    column: Integer;
    intensity: Integer;
    labelChar: AnsiChar;
    marked: Byte;
    member: Byte;
    reserved: Byte;
    bound: Double;
  end;

  TQuilField = record
    size: Cardinal;
    number: Integer;
    entry: Integer;
    kind: AnsiChar;
    character: AnsiChar;
    verdict: Byte;
    faint: Byte;
    members: Integer;
    margin: Double;
    optionCount: Integer;
    options: array[0..QUIL_MAX_OPTIONS - 1] of TQuilOption;
  end;

  TQuilLoadReport = record
    size: Cardinal;
    code: Integer;
    lineNumber: Integer;
    line: array[0..255] of AnsiChar;
  end;

  TQuilFinding = record
    size: Cardinal;
    severity: Integer;
    code: Integer;
    lineNumber: Integer;
    column: Integer;
    form: AnsiChar;
    message: array[0..255] of AnsiChar;
    line: array[0..255] of AnsiChar;
  end;

function quil_version: PAnsiChar; stdcall; external QuilLib;
function quil_version_number: Integer; stdcall; external QuilLib;
function quil_sheet_info(var sheet: TQuilSheet): Integer; stdcall; external QuilLib;
function quil_field_report(number: Integer; var field: TQuilField): Integer; stdcall; external QuilLib;
function quil_raster(cells: PByte; size: Integer; rows: PInteger; columns: PInteger): Integer; stdcall; external QuilLib;
function quil_result(resultType: Integer; buffer: PAnsiChar; size: Integer): Integer; stdcall; external QuilLib;
function quil_load_report_get(var report: TQuilLoadReport): Integer; stdcall; external QuilLib;
function quil_error_message(code: Integer; lang: Integer; buffer: PAnsiChar; size: Integer): Integer; stdcall; external QuilLib;
function quil_check_form(path: PAnsiChar): Integer; stdcall; external QuilLib;
function quil_check_finding(index: Integer; var finding: TQuilFinding): Integer; stdcall; external QuilLib;
function quil_read_raster(cells: PByte; rows: Integer; columns: Integer): Integer; stdcall; external QuilLib;
function quil_use_forms(path: PAnsiChar): Integer; stdcall; external QuilLib;

implementation

end.
